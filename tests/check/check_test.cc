/*
 * Checks the suspicious-file check. Files goes over index entries and judges each one by its name:
 * a document extension hiding a program extension, direction-changing characters, or a program
 * extension. It also judges content (program bytes inside a document, macro members inside an
 * Office archive) and the application bundle a file sits in. On macOS it asks codesign or pkgutil
 * about signatures and reads download attributes. The FilesTest fixture adds files with an age,
 * sets attributes, installs fake tools whose calls are recorded, and builds Mac or Linux systems.
 * Findings come out newest first, and limits cover their count, signature checks, content-reading
 * time, attribute sizes and archive size.
 */
#include "check/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "check/internal/rules.h"
#include "fixture.h"

namespace orvane::check {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The seven bytes that open an ELF file; the check reads such content as a program.
const std::string kElf = std::string(
    "\x7F"
    "ELF\x02\x01\x01",
    7);
// The folder of sample binary property lists, supplied at build time.
const std::string kPlists = ORVANE_CHECK_PLISTS;

// What a finding says, without its size and time.
struct Seen {
  std::string name;  // below docs
  std::vector<std::string> reasons;
  std::string downloaded_from;
  bool operator==(const Seen&) const = default;
  // Lets gmock print a readable finding when a comparison fails.
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    os << s.name << " [";
    for (const auto& r : s.reasons) os << r << "; ";
    return os << "] " << s.downloaded_from;
  }
};

class FilesTest : public CheckTest {
 protected:
  std::vector<Seen> SeenIn(const Report& report) const {
    std::vector<Seen> seen;
    for (const Finding& f : report.findings) {
      // Cutting docs.size()+1 characters drops docs and the slash after it; for example,
      // docs+"/a/b.sh" becomes "a/b.sh".
      seen.push_back({f.path.substr(docs.size() + 1), f.reasons, f.downloaded_from});
    }
    return seen;
  }
  Report Check(std::shared_ptr<const System> system, std::string_view only = "") {
    // entries holds everything Add has created so far.
    return Files(Context::Background(), entries, only, {.system = std::move(system)});
  }

  // codesign and pkgutil accept only what is named "trusted".
  void SigningTools() {
    // "$*" is all the arguments, so any path containing "trusted" exits 0 and every other path
    // fails with an unsigned message.
    Tool("codesign", R"(case "$*" in *trusted*) exit 0;; esac
echo "code object is not signed at all" >&2; exit 1)");
    Tool("pkgutil", R"(case "$*" in *trusted*) echo "Status: signed"; exit 0;; esac
echo "Status: no signature"; exit 1)");
  }
};

// One file of each kind the check knows, and look-alikes that must not be reported, on macOS.
TEST_F(FilesTest, EachKindOfSuspiciousFileOnMac) {
  SigningTools();
  // The third argument of Add is how old the file is: later files here are older and come later in
  // the findings.
  int age = 1;
  // Fifty files inside one application: one finding, the bundle, with its newest file.
  std::string newest = Add("Foo.app/Contents/MacOS/Foo", "#!/bin/sh\n", age++);
  // The script and these 49 resources all lie inside Foo.app, and together they give a single
  // finding.
  for (int i = 0; i < 49; ++i)
    Add("Foo.app/Contents/Resources/r" + std::to_string(i) + ".txt", "x", age++);
  // U+202E reverses the display order of what follows it.
  Add("\u202E"
      "fdp.exe",
      "", age++);
  Add("invoice.pdf.exe", "", age++);
  Add("Scan.JPG.Scr", "", age++);
  Add("FATTURA.PDF.MS\u0130", "", age++);  // lowered as everywhere: "msi", not ASCII only
  // A .txt after .pdf is not a disguise, and plain text content raises nothing.
  Add("report.pdf.txt", "plain", age++);
  std::string setup = Add("setup.pkg", "xar!", age++);
  // The fields are separated by semicolons. The where-froms list set next supplies the download
  // address, which the expected finding shows in place of the agent named here.
  Mark(setup, "user.com.apple.quarantine", "0083;5f0c;Chrome;ABC");
  Mark(setup, "user.com.apple.metadata:kMDItemWhereFroms",
       testing::Slurp(kPlists + "/download_and_page.bplist"));
  // Because its name contains "trusted", the fake pkgutil accepts it, and only kProgram remains.
  Add("trusted.pkg", "xar!", age++);
  std::string run = Add("run.command", "echo hi", age++);
  Mark(run, "user.com.apple.quarantine", "0081;5f0c;Safari;ABC");
  // Program extensions are matched in any case.
  Add("TOOL.SH", "", age++);
  Add("evil.docx", "MZ\x90", age++);
  // A vbaProject.bin member inside a .docx counts as hidden macros; clean.docx, which has none,
  // raises nothing.
  Add("hidden.docx", Zip({{"word/document.xml", "<w/>"}, {"word/vbaProject.bin", "vba"}}), age++);
  Add("clean.docx", Zip({{"word/document.xml", "<w/>"}}), age++);
  Add("macro.docm", "MZ", age++);
  Add("photo.jpg", kElf, age++);
  Add("notes.txt", "#!/bin/sh\nrm -rf ~\n", age++);
  Add("universal.pdf", "\xCA\xFE\xBA\xBE", age++);
  // None of these is reported: "M" is too short to be a program; readme.md, tool.exe and
  // archive.zip are not reported on this system.
  Add("hello.txt", "hello", age++);
  Add("m.txt", "M", age++);
  Add("readme.md", "MZ", age++);
  Add("tool.exe", "MZ", age++);
  Add("archive.zip", "PK\x03\x04", age++);

  Report report = Check(Mac());
  // Every entry counts as checked and none is left unread.
  EXPECT_EQ(report.checked, static_cast<int>(entries.size()));
  EXPECT_EQ(report.not_checked, 0);
  EXPECT_THAT(
      SeenIn(report),
      ElementsAre(
          Seen{"Foo.app", {reason::kApp, reason::kUnsigned}, ""},
          Seen{"\u202E"
               "fdp.exe",
               {reason::kHiddenCharacters},
               ""},
          Seen{"invoice.pdf.exe", {"a disguised name: it looks like a .pdf but is a .exe"}, ""},
          Seen{"Scan.JPG.Scr", {"a disguised name: it looks like a .jpg but is a .scr"}, ""},
          Seen{"FATTURA.PDF.MS\u0130", {"a disguised name: it looks like a .pdf but is a .msi"},
               ""},
          Seen{"setup.pkg",
               {reason::kProgram, reason::kUnsigned, reason::kDownloaded},
               "https://dl.example.com/setup.pkg"},
          Seen{"trusted.pkg", {reason::kProgram}, ""},
          Seen{"run.command", {reason::kProgram, reason::kUnsigned, reason::kDownloaded}, "Safari"},
          Seen{"TOOL.SH", {reason::kProgram, reason::kUnsigned}, ""},
          Seen{"evil.docx", {"named like a .docx but contains a program"}, ""},
          Seen{"hidden.docx", {reason::kHiddenMacros}, ""},
          Seen{"macro.docm", {reason::kMacros}, ""},
          Seen{"photo.jpg", {"named like a .jpg but contains a program"}, ""},
          Seen{"notes.txt", {"named like a .txt but contains a program"}, ""},
          Seen{"universal.pdf", {"named like a .pdf but contains a program"}, ""}));

  // The bundle is reported with its newest file's size and time.
  const Finding& app = report.findings.front();
  EXPECT_EQ(app.path, docs + "/Foo.app");
  // 10 is the byte count of "#!/bin/sh\n": the newest file's size, not the bundle's total.
  EXPECT_EQ(app.size, 10);
  EXPECT_EQ(app.modified, index::Stamp(EntryOf(newest).modified));

  // Signatures are checked in finding order: codesign for the bundle and the scripts, pkgutil for
  // .pkg files. Files flagged only by name or content are not sent to a tool.
  EXPECT_THAT(Calls(), ElementsAre("codesign --verify --strict " + docs + "/Foo.app",
                                   "pkgutil --check-signature " + setup,
                                   "pkgutil --check-signature " + docs + "/trusted.pkg",
                                   "codesign --verify --strict " + run,
                                   "codesign --verify --strict " + docs + "/TOOL.SH"));
}

// Linux, for real: its own program table, ELF and shebang programs inside documents, and the
// browsers' download attribute; no publisher signatures to ask about.
TEST_F(FilesTest, EachKindOfSuspiciousFileOnLinux) {
  // No fake tools are installed, and no finding gets kUnsigned.
  int age = 1;
  Add("tool.sh", "echo", age++);
  Add("Game.AppImage", kElf, age++);
  std::string setup = Add("setup.run", "#!/bin/sh", age++);
  Mark(setup, "user.xdg.origin.url", "https://example.org/setup.run");
  Add("invoice.pdf.exe", "", age++);
  Add("photo.png", kElf, age++);
  Add("list.csv", "#!/usr/bin/env python3\n", age++);
  Add("hidden.xlsx", Zip({{"xl/vbaProject.bin", "vba"}}), age++);
  std::string page = Add("page.pdf", "%PDF-1.7", age++);
  // A download mark alone adds no finding: page.pdf is otherwise unremarkable.
  Mark(page, "user.xdg.origin.url", "https://example.org/page.pdf");
  // On Linux, .pkg and .exe with empty content raise nothing.
  Add("setup.pkg", "", age++);
  Add("tool.exe", "", age++);

  Report report = Check(LinuxSystem({.search_path = bin}));
  EXPECT_THAT(
      SeenIn(report),
      ElementsAre(
          Seen{"tool.sh", {reason::kProgram}, ""}, Seen{"Game.AppImage", {reason::kProgram}, ""},
          Seen{"setup.run",
               {reason::kProgram, reason::kDownloaded},
               "https://example.org/setup.run"},
          Seen{"invoice.pdf.exe", {"a disguised name: it looks like a .pdf but is a .exe"}, ""},
          Seen{"photo.png", {"named like a .png but contains a program"}, ""},
          Seen{"list.csv", {"named like a .csv but contains a program"}, ""},
          Seen{"hidden.xlsx", {reason::kHiddenMacros}, ""}));
}

// The tree as the index lists it: the check runs over the index's own entries.
TEST_F(FilesTest, RunsOverTheIndexEntries) {
  Add("a/tool.sh");
  Add("a/photo.jpg", kElf);
  // Content that does not read as a program, matching its name.
  Add("a/fine.jpg", "\xFF\xD8\xFF");
  // A real index is built over docs, so the entries come from Scan rather than from the fixture.
  auto idx = index::Index::Open(root + "/index");
  ASSERT_TRUE(idx.has_value());
  ASSERT_TRUE((*idx)->Scan(Context::Background(), {docs}).has_value());
  Report report = Files(Context::Background(), (*idx)->Entries(), "", {.system = Mac()});
  EXPECT_EQ(report.checked, 3);
  EXPECT_THAT(SeenIn(report),
              ::testing::UnorderedElementsAre(
                  Seen{"a/tool.sh", {reason::kProgram}, ""},
                  Seen{"a/photo.jpg", {"named like a .jpg but contains a program"}, ""}));
}

TEST_F(FilesTest, LimitedToAFolderAndWhatLiesInside) {
  Add("A/B/c.sh");
  Add("A/B/d/e.sh");
  Add("A/Bc.sh");
  Add("A/x.sh");
  // "A/Bc.sh" starts with the same characters as the limit but is not inside it, so the limit is
  // matched by whole path parts.
  Report report = Check(Mac(), docs + "/A/B");
  EXPECT_EQ(report.checked, 2);
  EXPECT_THAT(SeenIn(report), ElementsAre(Seen{"A/B/c.sh", {reason::kProgram}, ""},
                                          Seen{"A/B/d/e.sh", {reason::kProgram}, ""}));
  // A file given as the limit covers just itself.
  EXPECT_EQ(Check(Mac(), docs + "/A/x.sh").checked, 1);
}

TEST(Bundles, NearestApplicationFolderInAnyCase) {
  struct Case {
    std::string path, bundle;
  };
  // The innermost folder ending in ".app" in any case wins. "Foo.apps" or a plain "app" folder
  // does not count, and the path itself is not inside itself.
  for (const Case& c : std::vector<Case>{
           {"/u/Foo.app/Contents/MacOS/Foo", "/u/Foo.app"},
           {"/u/Outer.app/Contents/Helpers/Inner.APP/Contents/x",
            "/u/Outer.app/Contents/Helpers/Inner.APP"},
           {"/u/Foo.App/x", "/u/Foo.App"},
           {"/u/Foo.app", ""},  // a file named like a bundle is not inside one
           {"/u/Foo.apps/x", ""},
           {"/u/app/x", ""},
           {"/Foo.app/x", "/Foo.app"},
           {"Foo.app/x", "Foo.app"},
       }) {
    EXPECT_EQ(BundleOf(c.path), c.bundle) << c.path;
  }
}

TEST(Names, RulesOnTheNameAlone) {
  struct Case {
    std::string name;
    bool hides;
    std::string disguised;
  };
  // Only a document extension directly before a program extension is disguised; an empty stem as
  // in ".pdf.exe" still counts. Invalid UTF-8 earlier in the name does not stop the rule. Only
  // direction embeddings, overrides and isolates hide an extension.
  for (const Case& c : std::vector<Case>{
           {"invoice.pdf.exe", false, "a disguised name: it looks like a .pdf but is a .exe"},
           {".pdf.exe", false, "a disguised name: it looks like a .pdf but is a .exe"},
           {"a.b.zip.js", false, "a disguised name: it looks like a .zip but is a .js"},
           {"pdf.exe", false, ""},
           {"report.pdf.txt", false, ""},
           {"a..exe", false, ""},
           {"a.exe.pdf", false, ""},
           {"a.pdf.", false, ""},
           {"x\u202Efdp.exe", true, ""},
           {"\u202Afile", true, ""},
           {"\u2066x\u2069", true, ""},
           {"\u200Fx", false, ""},  // a mark, not a direction change
           {"caff\xC3\xA8.pdf", false, ""},
           {"bad\xE2\x80.pdf.exe", false, "a disguised name: it looks like a .pdf but is a .exe"},
       }) {
    EXPECT_EQ(HidesExtension(c.name), c.hides) << c.name;
    EXPECT_EQ(DisguisedName(c.name).value_or(""), c.disguised) << c.name;
  }
}

TEST(Names, ControlCharactersDoNotHideTheRules) {
  // A line break in a name is still a name: the rules apply to what follows it.
  std::vector<index::Entry> entries = {{.path = "/nowhere/a\nb.pdf.exe"},
                                       {.path = "/nowhere/\x01\x7F.sh"}};
  Report report = Files(Context::Background(), entries, "", {.system = LinuxSystem()});
  ASSERT_EQ(report.findings.size(), 2u);
  EXPECT_THAT(report.findings[0].reasons,
              ElementsAre("a disguised name: it looks like a .pdf but is a .exe"));
  EXPECT_THAT(report.findings[1].reasons, ElementsAre(reason::kProgram));
}

TEST_F(FilesTest, NewestFirstAtMostAHundredAndThirtySignatureChecks) {
  SigningTools();
  // The age 1000-i makes s149 the newest, so it comes first.
  for (int i = 0; i < 150; ++i) Add("s" + std::to_string(i) + ".sh", "", 1000 - i);
  Report report = Check(Mac());
  EXPECT_EQ(report.checked, 150);
  // 150 programs are checked, but the report holds only kMaxFindings of them.
  ASSERT_EQ(report.findings.size(), kMaxFindings);
  for (size_t i = 0; i < report.findings.size(); ++i) {
    EXPECT_EQ(report.findings[i].path, docs + "/s" + std::to_string(149 - i) + ".sh");
    std::vector<std::string> want = {reason::kProgram};
    // Only the kMaxSignatureChecks newest are asked about; the rest get no answer and so no
    // kUnsigned.
    if (i < kMaxSignatureChecks) want.push_back(reason::kUnsigned);
    EXPECT_EQ(report.findings[i].reasons, want) << i;
  }
  EXPECT_EQ(Calls().size(), static_cast<size_t>(kMaxSignatureChecks));
}

// A clock whose every reading is a second later than the one before.
class SteppingClock : public Clock {
 public:
  // Each Now() adds one second before returning. Schedule and Cancel do nothing, since only
  // readings are needed here.
  SystemTime Now() override { return now_ += std::chrono::seconds(1); }
  AlarmId Schedule(Duration, std::function<void()>) override { return 0; }
  bool Cancel(AlarmId) override { return false; }

 private:
  // A fixed start, so readings never depend on the real clock.
  SystemTime now_{std::chrono::seconds(1773480413)};
};

TEST_F(FilesTest, ContentBeyondTheTimeBudgetIsCountedNotRead) {
  for (int i = 0; i < 10; ++i) Add("p" + std::to_string(i) + ".txt", "MZ", 100 - i);
  Add("tool.sh", "", 500);  // names are judged whatever the time
  // With readings a second apart, only three content reads fit in the 3.5 s budget; the other
  // seven are counted in not_checked.
  Report report = Files(Context::Background(std::make_shared<SteppingClock>()), entries, "",
                        {.system = Mac(), .content_budget = std::chrono::milliseconds(3500)});
  // Checked counts every file, whether its content was read or not.
  EXPECT_EQ(report.checked, 11);
  EXPECT_EQ(report.not_checked, 7);
  // The newest files had their content read.
  EXPECT_THAT(SeenIn(report),
              ElementsAre(Seen{"p9.txt", {"named like a .txt but contains a program"}, ""},
                          Seen{"p8.txt", {"named like a .txt but contains a program"}, ""},
                          Seen{"p7.txt", {"named like a .txt but contains a program"}, ""},
                          Seen{"tool.sh", {reason::kProgram}, ""}));
}

TEST_F(FilesTest, AnEndedContextReadsNoContent) {
  Add("p.txt", "MZ");
  Add("q.docx", "MZ");
  Add("tool.sh");
  Context ctx = Context::Background().WithCancel();
  // Ended before Files runs: neither MZ file is read, but name rules still find tool.sh.
  ctx.Cancel();
  Report report = Files(ctx, entries, "", {.system = LinuxSystem({.search_path = bin})});
  EXPECT_EQ(report.not_checked, 2);
  EXPECT_THAT(SeenIn(report), ElementsAre(Seen{"tool.sh", {reason::kProgram}, ""}));
}

// Files that vanished, changed kind or cannot be read after the index saw them are not
// suspicious by content, and nothing waits on them.
TEST_F(FilesTest, FilesThatAreGoneOrNoLongerFiles) {
  // Each entry is recorded by Add first and then replaced on disk, so the entry no longer matches
  // what is there.
  std::string fifo = Add("pipe.txt");
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string folder = Add("folder.docx");
  fs::remove(folder);
  fs::create_directory(folder);
  std::string link = Add("link.txt");
  fs::remove(link);
  testing::Spit(docs + "/target", kElf);
  // The link points at program content, yet no finding comes from it.
  fs::create_symlink(docs + "/target", link);
  std::string gone = Add("gone.txt", "MZ");
  fs::remove(gone);
  std::string gone_program = Add("gone.sh");
  fs::remove(gone_program);
  std::string locked = Add("locked.pdf", "MZ");
  // Without any permissions, a process not run as root cannot read it.
  fs::permissions(locked, fs::perms::none);
  std::string device = docs + "/device.jpg";
  // If the device cannot be made without privilege, it is simply left out of the entries.
  if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0)
    entries.push_back(EntryOf(device));

  Report report = Check(LinuxSystem({.search_path = bin}));
  // A vanished program is still reported by its name.
  std::vector<Seen> want = {Seen{"gone.sh", {reason::kProgram}, ""}};
  // Only a test not run as root sees the locked file as unreadable.
  if (::geteuid() == 0)
    want.push_back({"locked.pdf", {"named like a .pdf but contains a program"}, ""});
  EXPECT_THAT(SeenIn(report), ::testing::UnorderedElementsAreArray(want));
}

// Office files are examined by their archive's list of members only: a bomb of a member that
// inflates to far more than the file is never inflated.
TEST_F(FilesTest, ZipBombsDressedAsOfficeFiles) {
  // 64 MiB of zeros compresses to very little, so the archive stays small while its members would
  // inflate hugely.
  std::string zeros(64 << 20, '\0');
  Add("bomb.docx", Zip({{"word/document.xml", zeros}, {"word/vbaProject.bin", zeros}}), 1);
  // A .pptx without a macro member raises nothing.
  Add("quiet-bomb.pptx", Zip({{"ppt/slides/slide1.xml", zeros}}), 2);
  // Over 50 MiB in the file itself: not opened at all.
  std::string big(51 << 20, 'x');
  // Stored uncompressed, so the file itself is over 50 MiB and is skipped despite its macro
  // member.
  Add("big.xlsx", Zip({{"xl/media/big.bin", big}, {"xl/vbaProject.bin", "vba"}}, ZIP_CM_STORE), 3);
  std::string cut = Zip({{"word/vbaProject.bin", "vba"}});
  // Half an archive has no readable member list and raises nothing.
  Add("cut.docx", cut.substr(0, cut.size() / 2), 4);
  Add("empty.docx", "", 5);
  // Member names are matched in any case.
  Add("VBAPROJECT.docx", Zip({{"Word/VBAPROJECT.BIN", "vba"}}), 6);

  Report report = Check(Mac());
  EXPECT_THAT(SeenIn(report), ElementsAre(Seen{"bomb.docx", {reason::kHiddenMacros}, ""},
                                          Seen{"VBAPROJECT.docx", {reason::kHiddenMacros}, ""}));
}

// Attributes as the system would hand them over: the value when it fits the limit asked for.
// (Values this long do not fit this file system's attributes; the platform tests cover the
// reading of real ones at their limit.)
struct Attributes {
  // Keyed by path and attribute name.
  std::map<std::pair<std::string, std::string>, std::string> values;
  AttributeReader Reader() const {
    return [this](const std::string& path, const std::string& name,
                  size_t limit) -> std::optional<std::string> {
      auto it = values.find({path, name});
      // A value longer than the limit asked for reads as absent, so cases can go one byte over a
      // limit.
      if (it == values.end() || it->second.size() > limit) return std::nullopt;
      return it->second;
    };
  }
};

// A where-froms list of one string of "w", `size` bytes long in all (at least 300).
std::string OneStringPlist(size_t size) {
  // 45 bytes of overhead: 8 magic, 1 marker, 1 length-size byte, 2 length bytes, 1 offset, and a
  // 32-byte trailer. For example, size 16384 gives a string of 16339.
  size_t length = size - 45;  // magic, marker with a 2-byte length, one offset, trailer
  // Writes v into `bytes` bytes, most significant byte first.
  auto big_endian = [](uint64_t v, int bytes) {
    std::string out(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xFF);
    return out;
  };
  // The trailer gives 1-byte offsets and references, one object, object 0 on top, and the offset
  // table just after the string.
  return "bplist00\x5F\x11" + big_endian(length, 2) + std::string(length, 'w') + "\x08" +
         std::string(6, '\0') + "\x01\x01" + big_endian(1, 8) + big_endian(0, 8) +
         big_endian(12 + length, 8);
}

TEST_F(FilesTest, DownloadMarksWithinTheirLimits) {
  struct Case {
    std::string name, quarantine, where_froms;
    bool marked;
    std::string from;
  };
  std::string plist = testing::Slurp(kPlists + "/one_string.bplist");
  // A quarantine value of up to 1024 bytes is read ("0081;5f0c;" plus 1014); 1025 is not, and
  // without quarantine nothing is marked. The source is the where-froms address when a list of at
  // most 16384 bytes holds one, otherwise the third quarantine field, which may be empty.
  std::vector<Case> cases = {
      {"agent.sh", "0081;5f0c;Safari;ABC", "", true, "Safari"},
      {"where.sh", "0081;5f0c;Safari;ABC", plist, true, "https://example.com/a.dmg"},
      {"two-fields.sh", "0081;5f0c", "", true, ""},
      {"empty-agent.sh", "0081;5f0c;;x", "", true, ""},
      {"no-quarantine.sh", "", plist, false, ""},
      {"long-quarantine.sh", std::string(1025, 'q'), plist, false, ""},
      {"full-quarantine.sh", "0081;5f0c;" + std::string(1014, 'q'), "", true,
       std::string(1014, 'q')},
      {"full-where.sh", "0081;5f0c;Safari", OneStringPlist(16384), true,
       std::string(16384 - 45, 'w')},
      {"long-where.sh", "0081;5f0c;Safari", OneStringPlist(16385), true, "Safari"},
      {"broken-where.sh", "0081;5f0c;Safari", "bplist00 nothing of the kind, honestly", true,
       "Safari"},
      {"empty-list.sh", "0081;5f0c;Safari", testing::Slurp(kPlists + "/empty_array.bplist"), true,
       "Safari"},
  };
  Attributes attributes;
  for (const Case& c : cases) {
    std::string path = Add(c.name);
    if (!c.quarantine.empty()) attributes.values[{path, "com.apple.quarantine"}] = c.quarantine;
    if (!c.where_froms.empty()) {
      attributes.values[{path, "com.apple.metadata:kMDItemWhereFroms"}] = c.where_froms;
    }
  }
  Report report = Check(MacSystem({.search_path = bin, .attributes = attributes.Reader()}));
  // Every file is a .sh, so each one gives a finding.
  ASSERT_EQ(report.findings.size(), cases.size());
  for (const Case& c : cases) {
    auto it = std::find_if(report.findings.begin(), report.findings.end(),
                           [&](const Finding& f) { return f.path == docs + "/" + c.name; });
    ASSERT_NE(it, report.findings.end()) << c.name;
    // When present, kDownloaded is the last reason.
    EXPECT_EQ(it->reasons.back() == reason::kDownloaded, c.marked) << c.name;
    EXPECT_EQ(it->downloaded_from, c.from) << c.name;
  }
}

TEST_F(FilesTest, LinuxDownloadAttributeWithinItsLimit) {
  Attributes attributes;
  std::string fine = Add("fine.sh");
  attributes.values[{fine, "user.xdg.origin.url"}] = std::string(16384, 'u');
  std::string huge = Add("huge.sh");
  attributes.values[{huge, "user.xdg.origin.url"}] = std::string(16385, 'u');
  std::string empty = Add("empty.sh");
  attributes.values[{empty, "user.xdg.origin.url"}] = "";
  Report report = Check(LinuxSystem({.search_path = bin, .attributes = attributes.Reader()}));
  // Each .sh gives a finding; only the one with a non-empty value within the limit is marked
  // downloaded.
  ASSERT_EQ(report.findings.size(), 3u);
  for (const Finding& f : report.findings) {
    bool want = f.path == fine;
    EXPECT_EQ(f.reasons.back() == reason::kDownloaded, want) << f.path;
    EXPECT_EQ(f.downloaded_from.size(), want ? 16384u : 0u) << f.path;
  }
}

// A signing tool that is missing, hangs or dies leaves the state undetermined: no reason.
TEST_F(FilesTest, SigningToolsThatGiveNoAnswer) {
  Add("hangs.sh", "", 1);
  Add("dies.dmg", "", 2);
  Add("missing.pkg", "", 3);
  // codesign sleeps for hangs.sh and kills itself with SIGKILL for everything else; no pkgutil is
  // provided.
  Tool("codesign", R"(case "$*" in *hangs*) sleep 1000;; esac
kill -9 $$)");
  Report report = Check(Mac(std::chrono::milliseconds(300)));
  // No answer means no kUnsigned, only kProgram.
  EXPECT_THAT(SeenIn(report), ElementsAre(Seen{"hangs.sh", {reason::kProgram}, ""},
                                          Seen{"dies.dmg", {reason::kProgram}, ""},
                                          Seen{"missing.pkg", {reason::kProgram}, ""}));
}

TEST(ReportJson, FieldsInOrderAndEmptyOnesLeftOut) {
  Report report{.findings = {{.path = "/a/setup.pkg",
                              .reasons = {"a program or script"},
                              .size = 5000000000,
                              .modified = "2026-03-14T09:26:53Z",
                              .downloaded_from = "https://x.example/setup.pkg"},
                             {.path = "/a/b.sh", .reasons = {"a program or script"}}},
                .checked = 7};
  // Fields come out in a fixed order. downloadedFrom is left out when empty, but size 0 and an
  // empty modified stay. 5000000000, above 32 bits, is written in full.
  EXPECT_EQ(EncodeJson(ToJson(report)),
            R"({"findings":[{"path":"/a/setup.pkg","reasons":["a program or script"],)"
            R"("size":5000000000,"modified":"2026-03-14T09:26:53Z",)"
            R"("downloadedFrom":"https://x.example/setup.pkg"},)"
            R"({"path":"/a/b.sh","reasons":["a program or script"],"size":0,"modified":""}],)"
            R"("checked":7})");
  // notChecked appears only when it is not zero, and findings is written even when empty.
  EXPECT_EQ(EncodeJson(ToJson(Report{.not_checked = 3})),
            R"({"findings":[],"checked":0,"notChecked":3})");
}

}  // namespace
}  // namespace orvane::check
