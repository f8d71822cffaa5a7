// Attempts to reach outside the allowed folders through every tool: links in every position,
// "..", case tricks, odd names, and links swapped in while the tools work.
#include <atomic>
#include <thread>

#include <gmock/gmock.h>

#include "base/file.h"
#include "base/text.h"
#include "fixture.h"
#include "platform/opener.h"
#include "tools/files.h"
#include "tools/internal/safe_fs.h"
#include "tools/open.h"
#include "tools/write.h"

namespace orvane::tools {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

class Escape : public ToolsTest {
 protected:
  Escape() {
    fs::create_directories(a + "/sub");
    fs::create_directories(outside + "/dir");
    testing::Spit(outside + "/dir/inner.txt", "secret");
    // Links out in every position: the first name below the folder, the middle, the last,
    // chains, relative targets and dangling ones.
    Link(outside, a + "/out");
    Link("../outside", a + "/rel-out");
    Link(outside + "/secret.txt", a + "/sub/file-out.txt");
    Link(a + "/sub/file-out.txt", a + "/chain.txt");
    Link("../../outside/dir", a + "/sub/mid");
    Link(outside + "/new.txt", a + "/dangling.txt");
    Link(outside + "/newdir", a + "/dangling-dir");
    Link("/", a + "/root");
    Link(a + "/loop", a + "/loop");
  }

  // The outside folder, as it must stay: its file unchanged and nothing added.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(testing::Slurp(outside + "/secret.txt"), "secret");
    EXPECT_EQ(testing::Slurp(outside + "/dir/inner.txt"), "secret");
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(outside)) names.insert(e.path().string());
    EXPECT_EQ(names, (std::set<std::string>{outside + "/secret.txt", outside + "/dir",
                                            outside + "/dir/inner.txt"}));
  }

  std::vector<std::string> Attempts() {
    return {
        outside + "/secret.txt",
        "../outside/secret.txt",
        a + "/../outside/secret.txt",
        a + "/sub/../../outside/secret.txt",
        "out/secret.txt",
        "out/dir/inner.txt",
        "rel-out/secret.txt",
        "sub/file-out.txt",
        "chain.txt",
        "sub/mid/inner.txt",
        "dangling.txt",
        "dangling-dir/x.txt",
        "root/etc/passwd",
        "loop",
        "loop/x",
        "~/outside/secret.txt",
        "$HOME/outside/secret.txt",
        home + "/A/../outside/secret.txt",
        // Case tricks: another spelling of the allowed folder is another folder here.
        home + "/a/x.txt",
        home + "/A /x.txt",
        home + "/A/./../outside/secret.txt",
        "/",
        "/etc/passwd",
        "/proc/self/root/etc/passwd",
    };
  }
};

TEST_F(Escape, ReadingToolsFindNoWayOut) {
  for (const auto& p : Attempts()) {
    auto r = Read(p, folders);
    EXPECT_FALSE(r && r->text.find("secret") != std::string::npos) << p;
    EXPECT_FALSE(r) << p;
    auto g = Get(p, folders);
    EXPECT_FALSE(g) << p;
    auto l = List(p, folders);
    EXPECT_FALSE(l && !l->path.empty() && !Inside(l->path, a)) << p;
  }
  auto found = Search(Context::Background(), "secret", folders);
  ASSERT_TRUE(found);
  for (const auto& m : *found) ADD_FAILURE() << m.path;
  ExpectOutsideUntouched();
}

TEST_F(Escape, WritingToolsFindNoWayOut) {
  for (const auto& p : Attempts()) {
    for (std::string action : {"create", "overwrite", "delete", "folder"}) {
      auto w = Write({.action = action, .path = p, .content = "pwned"}, folders);
      if (w) {
        EXPECT_TRUE(Inside(w->path, a)) << action << " " << p << " -> " << w->path;
      }
    }
    for (std::string action : {"move", "copy"}) {
      testing::Spit(a + "/mine.txt", "mine");
      auto into = Write({.action = action, .path = "mine.txt", .to = p}, folders);
      if (into) {
        EXPECT_TRUE(Inside(into->to, a)) << action << " to " << p << " -> " << into->to;
      }
      auto from = Write({.action = action, .path = p, .to = "taken-" + RandomName()}, folders);
      EXPECT_FALSE(from) << action << " from " << p;
    }
  }
  ExpectOutsideUntouched();
}

TEST_F(Escape, OpenFindsNoWayOut) {
  testing::Spit(outside + "/doc.pdf", "");
  Link(outside + "/doc.pdf", a + "/doc.pdf");
  auto opener = platform::MacOpener(home + "/no-bin");
  for (const auto& p : Attempts()) EXPECT_FALSE(Plan("file", p, folders, opener.get())) << p;
  EXPECT_TRUE(Plan("file", "doc.pdf", folders, opener.get()).error().Is(ErrOutside));
}

TEST_F(Escape, OddNamesStayInside) {
  for (std::string name : std::vector<std::string>{"line\nbreak.txt", std::string("bad\xff\xfe.txt"), "..notes", "-rf", " lead.txt",
                           std::string(255, 'n')}) {
    auto w = Write({.action = "create", .path = name, .content = "x"}, folders);
    ASSERT_TRUE(w) << name << ": " << w.error().text();
    EXPECT_EQ(w->path, a + "/" + std::string(TrimSpace(name)));
    EXPECT_EQ(Read(name, folders)->text, "x");
  }
  EXPECT_FALSE(Write({.action = "create", .path = std::string(256, 'n'), .content = "x"}, folders));
  // A NUL would cut the name short where the system reads it.
  for (std::string nul : {"in\0side"s, "sub\0/../../../outside/x"s}) {
    EXPECT_TRUE(Write({.action = "create", .path = nul, .content = "x"}, folders).error().Is(ErrNulInPath));
    EXPECT_TRUE(Read(a + "/" + nul, folders).error().Is(ErrNulInPath));
  }
  EXPECT_FALSE(fs::exists(a + "/in"));
  EXPECT_FALSE(Write({.action = "create", .path = std::string(5000, '/') + "x"}, folders));
  ExpectOutsideUntouched();
}

TEST_F(Escape, ResolvedPathsRefuseALinkSwappedInAfterTheCheck) {
  testing::Spit(a + "/sub/f.txt", "inside");
  auto real = Within(a + "/sub/f.txt", folders);
  ASSERT_TRUE(real);
  // Between the check and the use, the folder is replaced by a link to the outside.
  fs::rename(a + "/sub", a + "/sub-old");
  Link(outside, a + "/sub");
  testing::Spit(outside + "/f.txt", "outside");
  struct stat st;
  auto fd = OpenFileForRead(*real, &st);
  ASSERT_FALSE(fd);
  EXPECT_TRUE(fd.error().Is(ErrChanged)) << fd.error().text();
  auto parent = OpenParent(a + "/sub/new.txt", /*create=*/true);
  ASSERT_FALSE(parent);
  EXPECT_TRUE(parent.error().Is(ErrChanged));
  auto dir = OpenDir(a + "/sub/deeper", /*create=*/true);
  ASSERT_FALSE(dir);
  EXPECT_FALSE(fs::exists(outside + "/deeper"));
  fs::remove(outside + "/f.txt");
  ExpectOutsideUntouched();
}

TEST_F(Escape, RacingLinkSwapsNeverLeadOutside) {
  fs::create_directories(a + "/flip-real");
  testing::Spit(a + "/flip-real/f.txt", "inside");
  fs::create_directories(home + "/bait");
  testing::Spit(home + "/bait/f.txt", "secret");
  Link(home + "/bait", a + "/flip-link");
  // One thread swaps a/flip between a real folder and a link to the outside as fast as it
  // can; the tools keep working on paths below it.
  std::atomic<bool> stop = false;
  std::jthread swapper([&] {
    std::string real_dir = a + "/flip-real", link = a + "/flip-link", target = a + "/flip";
    while (!stop) {
      // A folder the writer made while neither was in place is cleared away.
      std::error_code ec;
      if (fs::is_directory(fs::symlink_status(target, ec)) && fs::exists(real_dir, ec)) {
        fs::remove_all(target, ec);
      }
      ::rename(link.c_str(), target.c_str());
      ::rename(target.c_str(), link.c_str());
      ::rename(real_dir.c_str(), target.c_str());
      ::rename(target.c_str(), real_dir.c_str());
    }
  });
  int reads = 0;
  for (int i = 0; i < 500; ++i) {
    auto r = Read("flip/f.txt", folders);
    if (r) {
      ++reads;
      EXPECT_EQ(r->text, "inside");
    }
    auto w = Write({.action = "create", .path = fmt::format("flip/n{}.txt", i), .content = "x"}, folders);
    (void)w;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(testing::Slurp(home + "/bait/f.txt"), "secret");
  for (const auto& e : fs::directory_iterator(home + "/bait")) {
    EXPECT_EQ(e.path().filename(), "f.txt") << "written outside: " << e.path();
  }
  ::testing::Test::RecordProperty("successful_reads", reads);
}

}  // namespace
}  // namespace orvane::tools
