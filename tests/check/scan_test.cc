/*
 * Tests the file check's scan, which runs the platform's tools on a file or folder inside the
 * allowed folders and gathers their trimmed output into a ScanResult. On macOS the fake codesign
 * and spctl scripts from the fixture stand in for the real tools, and the call log shows their
 * arguments. On Linux the real clamscan runs against a one-signature database made with sigtool,
 * while fake clamscan scripts cover hangs and failures. Each scan goes through ScanWith, so the
 * allowed folders and the chosen System are set in one place.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/process.h"
#include "check/check.h"
#include "check/internal/tool.h"
#include "fixture.h"

namespace orvane::check {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The macOS result always carries this note, and its JSON repeats it verbatim. ClamAV results
// leave the note empty, and their JSON then has no note key.
constexpr char kMacNote[] =
    "macOS has no scan command; its built-in protection checks files when they are opened.";

class ScanTest : public CheckTest {
 protected:
  // Only docs is allowed, so a file directly under root counts as outside.
  ScanTest() { folders = {docs}; }

  Result<ScanResult> ScanWith(std::shared_ptr<const System> system, const std::string& path) {
    return Scan(Context::Background(), path, folders, {.system = std::move(system)});
  }

  // Whether the process ends (is gone, or a zombie waiting to be reaped) within a generous
  // bound: a killed process takes a moment to die on a loaded machine.
  static bool Ended(int pid) {
    // 2000 tries of 10 ms each give a bound of about 20 seconds.
    for (int i = 0; i < 2000; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      // An unreadable stat file means the process is gone.
      if (!std::getline(stat, line)) return true;
      // The state letter follows the last ')', two characters on. It is found from the right
      // because the command name inside the parentheses may itself hold a ')'.
      size_t close = line.rfind(')');
      if (close != std::string::npos && line.substr(close + 2, 1) == "Z") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Long enough for a slow machine to start the fake tool and let it write what it started.
  static constexpr std::chrono::milliseconds kHangLimit{2000};

  tools::Folders folders;
};

TEST_F(ScanTest, MacAsksTheSignatureAndGatekeeperTools) {
  // With the arguments logged below, $5 is the file for both tools, so each fake names the scanned
  // path.
  Tool("codesign", R"(echo "$5: code object is not signed at all" >&2; exit 1)");
  Tool("spctl", R"(echo "$5: rejected"; echo "source=no usable signature"; exit 3)");
  std::string file = Add("notes.txt", "hello");
  auto result = ScanWith(Mac(), file);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // A nonzero exit from either tool is not taken as a threat. Each tool's text is kept under its
  // own label, and spctl's two lines stay as written.
  EXPECT_EQ(*result, (ScanResult{.path = file,
                                 .scanner = "macOS checks",
                                 .threat = false,
                                 .output = "Signature: " + file +
                                           ": code object is not signed at all\n"
                                           "Gatekeeper: " +
                                           file + ": rejected\nsource=no usable signature",
                                 .note = kMacNote}));
  EXPECT_THAT(Calls(), ElementsAre("codesign --verify --deep --strict --verbose=2 " + file,
                                   "spctl --assess --type open -vv " + file));
  // The JSON keys come in this order, and downloadedFrom is left out because no source was found.
  EXPECT_EQ(EncodeJson(ToJson(*result)),
            R"({"path":")" + file + R"(","scanner":"macOS checks","threat":false,"output":)" +
                EncodeJson(Json(result->output)) + R"(,"note":")" + kMacNote + R"("})");
}

TEST_F(ScanTest, MacGatekeeperTypeFollowsTheKindOfFile) {
  Tool("codesign", "exit 0");
  Tool("spctl", "exit 0");
  struct Case {
    std::string name;
    bool folder;
    std::string type;
  };
  // The .app suffix matches in any case and gives execute, .pkg gives install, and anything else
  // gives open. That includes a plain folder without the suffix.
  for (const Case& c : std::vector<Case>{{"Foo.app", true, "execute"},
                                         {"Bar.APP", true, "execute"},
                                         {"setup.pkg", false, "install"},
                                         {"disk.dmg", false, "open"},
                                         {"Plain", true, "open"}}) {
    std::string path = docs + "/" + c.name;
    if (c.folder) {
      fs::create_directory(path);
    } else {
      testing::Spit(path, "x");
    }
    // Clearing the log lets each case see only its own two calls.
    fs::remove(bin + "/calls");
    auto result = ScanWith(Mac(), path);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().text();
    // Tools that print nothing still leave their labels, unlike the missing tools in the next
    // test.
    EXPECT_EQ(result->output, "Signature: \nGatekeeper: ") << c.name;
    // The first call is codesign, whatever its arguments.
    EXPECT_THAT(Calls(),
                ElementsAre(::testing::_, "spctl --assess --type " + c.type + " -vv " + path))
        << c.name;
  }
}

TEST_F(ScanTest, MacWithoutTheToolsGivesNoLinesButTheDownloadSource) {
  // No fake tools exist here, so both tools are absent from the search path.
  std::string file = Add("setup.pkg", "xar!");
  Mark(file, "user.com.apple.quarantine", "0081;5f0c;Safari;ABC");
  auto result = ScanWith(Mac(), file);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // With neither tool found, not even the labels appear, and the JSON drops the empty output key.
  EXPECT_EQ(result->output, "");
  // The download source is the third semicolon field of the quarantine attribute.
  EXPECT_EQ(result->downloaded_from, "Safari");
  EXPECT_EQ(EncodeJson(ToJson(*result)),
            R"({"path":")" + file + R"(","scanner":"macOS checks","threat":false,"note":")" +
                kMacNote + R"(","downloadedFrom":"Safari"})");
}

// A hanging tool is ended at its limit together with what it started; its output so far
// stays.
TEST_F(ScanTest, HangingToolIsKilledWithItsChildren) {
  // The script never exits by itself: its background child sleeps and the script waits for it. The
  // child's pid is saved so the test can check afterwards that the child was ended too.
  Tool("codesign", "sleep 1000 & echo $! > '" + bin + "/child'; echo started; wait");
  Tool("spctl", "echo assessed");
  std::string file = Add("a.txt");
  auto start = std::chrono::steady_clock::now();
  auto result = ScanWith(Mac(kHangLimit), file);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // The bound is far under the child's 1000 seconds, so only the 2-second limit can have ended the
  // scan.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // Text written before the kill is kept, and the next tool still runs.
  EXPECT_EQ(result->output, "Signature: started\nGatekeeper: assessed");
  int child = std::stoi(testing::Slurp(bin + "/child"));
  EXPECT_TRUE(Ended(child)) << child;
}

TEST_F(ScanTest, MegabytesOfOutputKeepTheirLastBytes) {
  Tool("codesign", "head -c 5000000 /dev/zero | tr '\\0' 'a'; echo; echo END; printf '  \\n\\n'");
  Tool("spctl", "head -c 3000000 /dev/zero | tr '\\0' ' '; echo tail");
  std::string file = Add("a.txt");
  auto result = ScanWith(Mac(), file);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // Each tool keeps at most its last 4096 bytes after trimming. The codesign text trims to five
  // million a's, then a newline and END. Its last 4096 bytes are the 4 bytes of "\nEND" after 4092
  // a's. spctl's three million spaces trim away to leave tail.
  std::string want = "Signature: " + std::string(4096 - 4, 'a') + "\nEND\nGatekeeper: tail";
  EXPECT_EQ(result->output, want);
}

TEST(TrimmedTail, KeepsWhatTrimmingThenCuttingTheWholeWouldGive) {
  struct Case {
    std::vector<std::string> writes;
    std::string want;
  };
  const std::string spaces(10, ' ');
  // With a limit of 4, the writes are joined, trimmed at both ends, and then cut to their last 4
  // bytes. For example, "ab", ten spaces and "c" trim to themselves and cut to three spaces and c.
  // A lone "x" followed by 5001 newlines and "yz\n" ends as two newlines and yz.
  for (const Case& c : std::vector<Case>{
           {{"  hello  "}, "ello"},
           {{"  hi  "}, "hi"},
           {{" ", "\n", "a", " ", "b", "\t\n"}, "a b"},
           {{spaces, spaces, "abc"}, "abc"},
           {{"abcdefgh"}, "efgh"},
           {{"ab", spaces, "c"}, "   c"},
           {{"abc", spaces}, "abc"},
           {{"x\n", std::string(5000, '\n'), "yz", "\n"}, "\n\nyz"},
           {{"", "", ""}, ""},
           {{" \t\r\v\f\n"}, ""},
       }) {
    TrimmedTail tail(4);
    for (const auto& w : c.writes) tail.Write(w);
    EXPECT_EQ(tail.Text(), c.want);
  }
}

// Three refusals come before any tool runs, which the empty call log at the end confirms.
TEST_F(ScanTest, RefusesWhatLiesOutsideIsGoneOrIsNoFile) {
  Tool("codesign", "exit 0");
  Tool("spctl", "exit 0");
  std::string outside = root + "/outside.txt";
  testing::Spit(outside, "x");
  auto result = ScanWith(Mac(), outside);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(tools::ErrOutside)) << result.error().text();

  result = ScanWith(Mac(), docs + "/missing.txt");
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().text(), HasSubstr("no such file"));

  std::string fifo = docs + "/pipe.txt";
  // A named pipe exists but is neither a regular file nor a folder.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  result = ScanWith(Mac(), fifo);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "scan " + fifo + ": not a file or folder");
  EXPECT_TRUE(Calls().empty());
}

// A signature database of the test's own: the MD5 hash signature of one file.
class ClamTest : public ScanTest {
 protected:
  // Only bad's MD5 signature goes into the database, so any ClamAV finding can come from this file
  // alone.
  ClamTest() {
    bad = Add("bad.bin", "a file the test's own database names\n");
    clean = Add("clean.txt", "nothing to see\n");
    database = root + "/db";
    fs::create_directories(database);
    std::string signature;
    auto run = RunProcess(Context::Background(),
                          {.args = {"sigtool", "--md5", bad},
                           .out = [&](std::string_view d) { signature.append(d); }});
    // The database must hold the hash line that sigtool printed. A missing sigtool makes every
    // ClamAV test fail here first.
    EXPECT_TRUE(run.has_value() && run->exit_code == 0) << "sigtool from clamav is needed";
    testing::Spit(database + "/test.hdb", signature);
  }

  // No search path is given, so the fake scripts in bin are not used and the real clamscan runs.
  std::shared_ptr<const System> Clam() const { return LinuxSystem({.database = database}); }

  std::string bad, clean, database;
};

TEST_F(ClamTest, FindsTheFileItsDatabaseNamesAndPassesAClean) {
  Mark(bad, "user.xdg.origin.url", "https://example.org/bad.bin");
  auto found = ScanWith(Clam(), bad);
  ASSERT_TRUE(found.has_value()) << found.error().text();
  EXPECT_EQ(found->scanner, "ClamAV");
  EXPECT_TRUE(found->threat);
  // ClamAV names the finding after the signed file and adds .UNOFFICIAL because the database is
  // not an official one.
  EXPECT_EQ(found->output, bad + ": bad.bin.UNOFFICIAL FOUND");
  EXPECT_EQ(found->downloaded_from, "https://example.org/bad.bin");
  EXPECT_EQ(found->note, "");

  auto passed = ScanWith(Clam(), clean);
  ASSERT_TRUE(passed.has_value()) << passed.error().text();
  // The JSON keeps threat even when it is false, but drops the empty note and downloadedFrom.
  EXPECT_EQ(*passed, (ScanResult{.path = clean, .scanner = "ClamAV", .output = clean + ": OK"}));
  EXPECT_EQ(EncodeJson(ToJson(*passed)), R"({"path":")" + clean +
                                             R"(","scanner":"ClamAV","threat":false,"output":")" +
                                             clean + R"(: OK"})");
}

TEST_F(ClamTest, AFolderIsScannedWithEverythingInIt) {
  fs::create_directories(docs + "/deep/er");
  // The copy sits two levels down, so finding it shows that the scan reaches nested folders.
  fs::copy_file(bad, docs + "/deep/er/copy.bin");
  auto found = ScanWith(Clam(), docs + "/deep");
  ASSERT_TRUE(found.has_value()) << found.error().text();
  EXPECT_TRUE(found->threat);
  EXPECT_THAT(found->output, HasSubstr("copy.bin: bad.bin.UNOFFICIAL FOUND"));
}

TEST_F(ClamTest, NoScannerWithoutTheProgramOrADatabase) {
  fs::create_directories(root + "/empty-db");
  testing::Spit(root + "/empty-db/freshclam.dat", "state, not signatures");
  // The first system searches only bin, which has no clamscan. The second has a folder holding
  // only a freshclam state file and no signatures. The third names a folder that does not exist.
  for (auto system : {LinuxSystem({.search_path = bin, .database = database}),
                      LinuxSystem({.database = root + "/empty-db"}),
                      LinuxSystem({.database = root + "/no-such-db"})}) {
    auto result = ScanWith(system, clean);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().Is(ErrNoScanner)) << result.error().text();
    EXPECT_EQ(result.error().text(), "no antivirus scanner is installed on this computer");
  }
}

TEST_F(ClamTest, AScannerThatHangsIsKilledWithItsChildren) {
  // The script waits forever on its sleeping child, as in the macOS hang test. Unlike there, a
  // hanging scanner fails the scan instead of keeping partial output.
  Tool("clamscan", "sleep 1000 & echo $! > '" + bin + "/child'; wait");
  auto result = ScanWith(
      LinuxSystem(
          {.search_path = bin, .database = database, .tool_limit = kHangLimit}),
      clean);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "the virus scanner did not finish in time");
  EXPECT_TRUE(Ended(std::stoi(testing::Slurp(bin + "/child"))));
}

TEST_F(ClamTest, AScannerThatFailsSaysWhy) {
  Tool("clamscan",
       "head -c 2000000 /dev/zero | tr '\\0' 'x'; echo; echo 'ERROR: Can not open file'; exit 2");
  auto result = ScanWith(LinuxSystem({.search_path = bin, .database = database}), clean);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "the virus scanner failed: ERROR: Can not open file");
  Tool("clamscan", "exit 40");
  result = ScanWith(LinuxSystem({.search_path = bin, .database = database}), clean);
  ASSERT_FALSE(result.has_value());
  // With no output at all, the error falls back to the exit status.
  EXPECT_EQ(result.error().text(), "the virus scanner failed: exit status 40");
  // Its arguments: the database and the file, nothing from a shell.
  EXPECT_THAT(Calls().back(), "clamscan --no-summary --database=" + database + " " + clean);
}

}  // namespace
}  // namespace orvane::check
