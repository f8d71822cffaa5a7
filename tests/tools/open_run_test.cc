/*
 * Tests for the open tool's Plan and Open and for the run tool's Run and environ. OpenTest puts a
 * shell script named open into a private bin folder and builds a MacOpener that looks there, so
 * Open starts the script. The script logs its arguments, and Logged polls for that log and then
 * deletes it. Plan is checked for the command and shown text of each kind and for every refusal.
 * Run is checked for exit status, merged and capped output, time limits, cancellation and its
 * working folder, and environ for how tool folders are placed in PATH.
 */
#include <signal.h>

#include <thread>

#include <gmock/gmock.h>

#include "fixture.h"
#include "platform/opener.h"
#include "tools/open.h"
#include "tools/run.h"

namespace orvane::tools {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class OpenTest : public ToolsTest {
 protected:
  OpenTest() {
    bin = home + "/bin";
    fs::create_directories(bin);
    log = home + "/open.log";
    // A stand-in for "open" that records its arguments, one per line. The record appears
    // whole (written aside, then renamed), since the test reads it while the opener may
    // still be running.
    testing::Spit(bin + "/open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                     log + ".part' && mv '" + log + ".part' '" + log + "'\n");
    // owner_all makes the script executable so the opener can start it from bin.
    fs::permissions(bin + "/open", fs::perms::owner_all);
    opener = platform::MacOpener(bin);
  }

  std::string Logged() {
    // Waits up to 300 × 10 ms, about 3 s, because Open returns without waiting for the script.
    // Removing the log makes the next call wait for a fresh record.
    for (int i = 0; i < 300 && testing::Slurp(log).empty(); ++i) std::this_thread::sleep_for(10ms);
    std::string s = testing::Slurp(log);
    fs::remove(log);
    return s;
  }

  std::string bin, log;
  std::unique_ptr<platform::Opener> opener;
};

TEST_F(OpenTest, PlansEachKind) {
  testing::Spit(a + "/Report.PDF", "");
  struct Case {
    std::string kind, target;
    std::vector<std::string> command;
    std::string shown;
  } cases[] = {
      {"app", " Safari ", {"open", "-a", "Safari"}, "Safari"},
      {"app", "Microsoft Word", {"open", "-a", "Microsoft Word"}, "Microsoft Word"},
      {"app", "Übersicht", {"open", "-a", "Übersicht"}, "Übersicht"},
      {"url",
       "HTTPS://example.com/a b?q=1#f",
       {"open", "https://example.com/a%20b?q=1#f"},
       "https://example.com/a%20b?q=1#f"},
      {"url", "http://[::1]:8080/", {"open", "http://[::1]:8080/"}, "http://[::1]:8080/"},
      // The query stands as given; escapes in the path stay as they are.
      {"url",
       "https://a.com/x%2Fy?q=café&r=a%2Fb|c",
       {"open", "https://a.com/x%2Fy?q=café&r=a%2Fb|c"},
       "https://a.com/x%2Fy?q=café&r=a%2Fb|c"},
      {"file", "Report.PDF", {"open", a + "/Report.PDF"}, a + "/Report.PDF"},
  };
  // The cases show that app names are trimmed of spaces, a URL scheme is lowered and a space in
  // the path becomes %20, a bracketed IPv6 host with a port is kept, and a file name resolves
  // inside a.
  for (const auto& c : cases) {
    auto p = Plan(c.kind, c.target, folders, opener.get());
    ASSERT_TRUE(p) << c.target << ": " << p.error().text();
    EXPECT_EQ(p->command, c.command);
    EXPECT_EQ(p->shown, c.shown);
  }
  // The same Plan call gives gtk-launch for apps and xdg-open for web addresses with the Linux
  // opener.
  auto linux_plan = Plan("app", "firefox", folders, platform::LinuxOpener().get());
  EXPECT_THAT(linux_plan->command, ElementsAre("gtk-launch", "firefox"));
  EXPECT_THAT(Plan("url", "https://x.org", folders, platform::LinuxOpener().get())->command,
              ElementsAre("xdg-open", "https://x.org"));
}

TEST_F(OpenTest, RefusesWhatCouldStartAProgram) {
  testing::Spit(a + "/run.command", "");
  testing::Spit(a + "/run.sh", "");
  fs::create_directories(a + "/docs.pdf");
  Link(outside + "/secret.txt", a + "/s.txt");
  const std::string app = "give the app's name, not a path";
  const std::string url = "only https and http web addresses can be opened";
  const std::string file = "only documents, images, audio and video can be opened, not programs or scripts";
  struct Case {
    std::string kind, target, error;
  } cases[] = {
      {"app", "/Applications/Safari.app", app},
      {"app", "../Safari", app},
      {"app", "-n", app},
      {"app", "", app},
      {"app", std::string(61, 'a'), app},
      {"app", "Safari\nx", app},
      {"app", "\xff", app},
      {"url", "javascript:alert(1)", url},
      {"url", "file:///etc/passwd", url},
      {"url", "https://user@example.com/", url},
      {"url", "https://user:pw@example.com/", url},
      {"url", "https:///path", url},
      {"url", "https:example.com", url},
      {"url", "https://exa mple.com/", url},
      {"url", "https://example.com:80x/", url},
      {"url", "https://example.com/\x01", url},
      {"url", "https://example.com/" + std::string(2048, 'a'), url},
      {"url", "ftp://example.com", url},
      {"url", "https://a.com/%zz", url},
      {"url", "https://a.com/%4", url},
      {"url", "https://a.com/a%", url},
      {"url", "https://a.com/#%g1", url},
      {"url", "https://a%zz.com/", url},
      {"file", "run.command", file},
      {"file", "run.sh", file},
      {"file", "docs.pdf", file},
      {"file", "s.txt", "outside the allowed folders"},
      {"file", " ", "empty path"},
      {"URL", "https://example.com", "kind must be url, file or app"},
      {"", "x", "kind must be url, file or app"},
  };
  // The refused apps are paths, names starting with a dash, an empty name, 61 characters, a line
  // break and a lone non-text byte. Refused URLs cover other schemes, user info, a missing host,
  // spaces, a bad port, a control byte, overlong addresses and malformed percent escapes in the
  // path, host or fragment. Refused files are script extensions, a folder, a link to the outside
  // and a blank name, and the kind is case-sensitive.
  for (const auto& c : cases) {
    auto p = Plan(c.kind, c.target, folders, opener.get());
    ASSERT_FALSE(p) << c.kind << " " << c.target;
    EXPECT_EQ(p.error().text(), c.error) << c.kind << " " << c.target;
  }
  EXPECT_TRUE(Plan("url", "https://example.com/" + std::string(2028, 'a'), folders, opener.get()));
}

TEST_F(OpenTest, OpenStartsTheOpenerAndDoesNotWait) {
  auto o = Open("app", "Safari", folders, opener.get());
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(*o, (Opened{"app", "Safari"}));
  // The script sees only the arguments after the program name, one per line.
  EXPECT_EQ(Logged(), "-a\nSafari\n");
  ASSERT_TRUE(Open("url", "HTTP://Example.com", folders, opener.get()));
  // The scheme is lowered but the host keeps its case.
  EXPECT_EQ(Logged(), "http://Example.com\n");
  EXPECT_EQ(EncodeJson(ToJson(Opened{"url", "http://x"})), R"({"kind":"url","target":"http://x"})");
  // No opener on the search path.
  auto none = platform::MacOpener(home + "/empty");
  // When no open program exists where the opener looks, the failure surfaces as one general
  // message.
  EXPECT_EQ(Open("app", "Safari", folders, none.get()).error().text(), "could not open it on this computer");
}

class RunTest : public ToolsTest {
 protected:
  // Every Run gets a 10 s limit and a fixed environment; the KEEP case checks that this
  // environment reaches the command.
  RunOptions options{.limit = 10s, .env = std::vector<std::string>{"PATH=/usr/bin:/bin", "KEEP=1"}};
};

TEST_F(RunTest, AnswersExitStatusAndOutput) {
  struct Case {
    std::string command;
    int exit_code;
    std::string output;
  } cases[] = {
      {"echo out; echo err >&2; echo out2", 0, "out\nerr\nout2\n"},
      {"exit 3", 3, ""},
      {"kill -9 $$", -1, ""},
      {"pwd", 0, a + "\n"},
      {"echo $KEEP; cat", 0, "1\n"},
  };
  // stderr is merged into output in the order written. A kill by signal gives -1, and the working
  // folder is a, the first allowed folder. cat returns at once, so the command's input is empty
  // rather than the test's.
  for (const auto& c : cases) {
    auto r = tools::Run(c.command, folders, options);
    ASSERT_TRUE(r) << c.command << ": " << r.error().text();
    EXPECT_EQ(r->exit_code, c.exit_code) << c.command;
    EXPECT_EQ(r->output, c.output) << c.command;
    EXPECT_FALSE(r->truncated);
    EXPECT_FALSE(r->timed_out);
  }
  // A plain exit serializes only exitCode and output; false truncated and timed_out are left out.
  EXPECT_EQ(EncodeJson(ToJson(*tools::Run("exit 3", folders, options))), R"({"exitCode":3,"output":""})");
  // Without an allowed folder the command runs in the program's own working folder.
  EXPECT_EQ(tools::Run("pwd", {}, options)->output, fs::current_path().string() + "\n");
}

TEST_F(RunTest, RefusesEmptyAndLongCommands) {
  // Commands that are blank after trimming, or 4001 characters long, get the same refusal.
  for (std::string c : {std::string(""), std::string(" \n "), std::string(4001, 'x')}) {
    EXPECT_EQ(tools::Run(c, folders, options).error().text(), "give one command of at most 4000 characters");
  }
  std::string exact = "echo " + std::string(3995, 'x');
  // "echo " plus 3995 x is exactly 4000 characters. The spaces around it are trimmed before the
  // length check, and the output is 3995 x plus a newline, 3996 bytes.
  EXPECT_EQ(tools::Run("  " + exact + "  ", folders, options)->output.size(), 3996u);
}

TEST_F(RunTest, KeepsTheLastSixtyFourKilobytes) {
  auto r = tools::Run("head -c 100000 /dev/zero | tr '\\0' a; printf END", folders, options);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output.size(), kMaxOutput);
  // 100000 a's followed by END exceed kMaxOutput. The end is kept, so END survives and the length
  // is exactly kMaxOutput.
  EXPECT_TRUE(r->output.ends_with("aaEND"));
  EXPECT_TRUE(r->truncated);
  // With both flags true, all four fields appear.
  EXPECT_EQ(EncodeJson(ToJson(RunResult{-1, "x", true, true})),
            R"({"exitCode":-1,"output":"x","truncated":true,"timedOut":true})");
}

TEST_F(RunTest, LimitKillsTheCommandAndItsBackgroundChild) {
  options.limit = 300ms;
  std::string pidfile = home + "/bg.pid";
  // The shell starts sleep 60 in the background, records its pid and waits. After the 300 ms
  // limit, both the shell and that child must be killed.
  auto r = tools::Run("sleep 60 & echo $! > " + pidfile + "; echo started; wait", folders, options);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_code, -1);
  // Output written before the kill is kept.
  EXPECT_EQ(r->output, "started\n");
  pid_t bg = std::stoi(testing::Slurp(pidfile));
  bool gone = false;
  // Polls the child's /proc stat for up to 3 s. A missing file, or state Z for a dead child not
  // yet reaped, counts as gone.
  for (int i = 0; i < 300 && !gone; ++i) {
    std::string stat = testing::Slurp("/proc/" + std::to_string(bg) + "/stat");
    gone = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(RunTest, ContextEndStopsTheCommand) {
  options.ctx = Context::Background().WithCancel();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    options.ctx.Cancel();
  });
  // The context is cancelled after 100 ms. sleep 30 ends with -1 while timed_out stays false,
  // which tells cancellation apart from the limit.
  auto r = tools::Run("sleep 30", folders, options);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_FALSE(r->timed_out);
}

TEST(Environ, PutsToolFoldersFirstOnce) {
  testing::TempDir dir;
  std::string t1 = (dir.path() / "t1").string(), t2 = (dir.path() / "t2").string();
  fs::create_directories(t1);
  fs::create_directories(t2);
  // The third folder does not exist and never appears in any result.
  std::string_view tools[] = {t1, t2, "/no/such/tool/dir"};
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  } cases[] = {
      {{"A=1", "PATH=/usr/bin:/bin", "B=2"}, {"A=1", "B=2", "PATH=" + t1 + ":" + t2 + ":/usr/bin:/bin"}},
      {{"PATH=" + t1 + ":/bin"}, {"PATH=" + t2 + ":" + t1 + ":/bin"}},
      {{"PATH=" + t2 + ":" + t1}, {"PATH=" + t2 + ":" + t1}},
      {{"PATH=/x", "PATH=/y"}, {"PATH=" + t1 + ":" + t2 + ":/y"}},
      {{"PATH="}, {"PATH=" + t1 + ":" + t2 + ":/usr/bin:/bin:/usr/sbin:/sbin"}},
      {{"HOME=/h"}, {"HOME=/h", "PATH=" + t1 + ":" + t2 + ":/usr/bin:/bin:/usr/sbin:/sbin"}},
      {{"PATHX=1"}, {"PATHX=1", "PATH=" + t1 + ":" + t2 + ":/usr/bin:/bin:/usr/sbin:/sbin"}},
  };
  // The cases show that missing tool folders go in front in order while PATH moves to the end, and
  // tool folders already in PATH stay where they are. With two PATH entries only the last one
  // counts. An empty or absent PATH gets the /usr/bin:/bin:/usr/sbin:/sbin default, and PATHX is
  // not taken for PATH.
  for (const auto& c : cases) EXPECT_EQ(environ(c.in, tools), c.out);
  // The standard list: none of those folders exist on this machine or they are kept once.
  auto env = environ(std::vector<std::string>{"PATH=/opt/homebrew/bin:/usr/bin"});
  EXPECT_TRUE(env.back().starts_with("PATH="));
  // find and rfind agree both when the folder is absent and when it appears once.
  EXPECT_EQ(env.back().find("/opt/homebrew/bin"), env.back().rfind("/opt/homebrew/bin"));
}

}  // namespace
}  // namespace orvane::tools
