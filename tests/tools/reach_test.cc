/*
 * Tests path handling in the tools reach layer, built on the ToolsTest fixture, which supplies a
 * home folder, allowed folders a and b, an outside folder, a folders list and a Link helper. As
 * the cases show, relative text is joined to a and b is among the allowed folders. Expand turns
 * what was written into an absolute, normalized path. Within and WithinNew resolve links before
 * checking that the result lies under an allowed folder. Protected and ProgramFolder decide which
 * parts of home stay out of reach, and the last tests cover OwnFolder, Places, Home and
 * recognising cross-device renames.
 */
#include "tools/reach.h"

#include <fcntl.h>

#include <map>
#include <set>

#include <gmock/gmock.h>

#include "base/file.h"
#include "fixture.h"
#include "platform/file_flags.h"
#include "tools/internal/safe_fs.h"

namespace orvane::tools {
namespace {

using Reach = ToolsTest;

// Home may be written with a tilde or with several shell spellings of the home variable, and
// surrounding spaces are trimmed. A backslash after it is kept as a name character. A longer
// variable name or a tilde followed by a user name is left as literal text under a. Dot segments
// are folded after joining, so notes/../../x climbs from a up to home.
TEST_F(Reach, ExpandInterpretsWhatTheAssistantWrote) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"~", home},
      {"~/Documents/a.txt", home + "/Documents/a.txt"},
      {"  ~/x  ", home + "/x"},
      {"$HOME/x", home + "/x"},
      {"${home}/x", home + "/x"},
      {"%UserProfile%/x", home + "/x"},
      {"$env:USERPROFILE", home},
      {"$HOME\\x", home + "/\\x"},
      {"~\\x", home + "/\\x"},
      {"$HOMEWORK/x", a + "/$HOMEWORK/x"},
      {"~bob/x", a + "/~bob/x"},
      {"notes/a.txt", a + "/notes/a.txt"},
      {"notes/../../x", home + "/x"},
      {"/x/../y/./z//", "/y/z"},
      {"/../..", "/"},
      {"..notes", a + "/..notes"},
      {"a\nb", a + "/a\nb"},
  };
  for (const auto& c : cases) {
    auto r = Expand(c.in, folders);
    ASSERT_TRUE(r) << c.in << ": " << r.error().text();
    EXPECT_EQ(*r, c.out) << c.in;
  }
  // Text that is empty or holds only spacing fails with the same message.
  for (std::string blank : {"", "   ", "\t\n", "\u3000"}) {
    auto r = Expand(blank, folders);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "empty path");
  }
  // With no allowed folders there is nothing to join a relative path to, so it fails as outside.
  // An absolute path is still returned as given.
  auto r = Expand("notes/a.txt", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrOutside));
  EXPECT_EQ(r.error().text(), "outside the allowed folders");
  EXPECT_EQ(Expand("/abs", {}).value(), "/abs");
}

// Links are resolved before the check, so a link inside a that points outside is refused. A link
// in b whose target is in a passes while a is allowed, but fails when only b is.
TEST_F(Reach, WithinJudgesResolvedPaths) {
  fs::create_directories(a + "/sub");
  testing::Spit(a + "/sub/f.txt", "x");
  Link(outside, a + "/out");
  Link(outside + "/secret.txt", a + "/secret-link");
  Link(a + "/sub/f.txt", b + "/to-a");
  Link(a, home + "/alias");

  struct Case {
    std::string path;
    Folders folders;
    std::string want;  // empty: ErrOutside
  } cases[] = {
      {a + "/sub/f.txt", folders, a + "/sub/f.txt"},
      {a, folders, a},
      {a + "/sub/../sub/f.txt", folders, a + "/sub/f.txt"},
      {a + "/out", folders, ""},
      {a + "/out/secret.txt", folders, ""},
      {a + "/secret-link", folders, ""},
      {a + "/../outside/secret.txt", folders, ""},
      {b + "/to-a", folders, a + "/sub/f.txt"},
      {b + "/to-a", {b}, ""},
      // An allowed folder given through a link holds everything below its target.
      {a + "/sub/f.txt", {home + "/alias"}, a + "/sub/f.txt"},
      {home + "/alias/sub/f.txt", {home + "/alias"}, a + "/sub/f.txt"},
      // A folder that does not resolve is skipped.
      {a + "/sub/f.txt", {home + "/missing", a}, a + "/sub/f.txt"},
      {outside + "/secret.txt", {}, ""},
  };
  // An empty want marks the cases that must fail with ErrOutside and no other error.
  for (const auto& c : cases) {
    auto r = Within(c.path, c.folders);
    if (c.want.empty()) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_TRUE(r.error().Is(ErrOutside)) << c.path << ": " << r.error().text();
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error().text();
      EXPECT_EQ(*r, c.want) << c.path;
    }
  }
  // A missing file is reported as not existing rather than as outside, so callers can tell the two
  // failures apart.
  auto missing = Within(a + "/nope.txt", folders);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
  EXPECT_FALSE(missing.error().Is(ErrOutside));
}

// For a path that does not exist yet, the deepest existing ancestor is resolved and the missing
// names are appended. The joined result is then judged like any resolved path.
TEST_F(Reach, WithinNewJoinsMissingNamesToTheResolvedAncestor) {
  Link(a, home + "/alias");
  Link(outside, a + "/out");
  Link(outside + "/none.txt", a + "/dangling");
  struct Case {
    std::string path;
    std::string want;  // empty: an error
    bool outside_error;
  } cases[] = {
      {a + "/new/sub/file.txt", a + "/new/sub/file.txt", false},
      {home + "/alias/new.txt", a + "/new.txt", false},
      {"rel/x.txt", a + "/rel/x.txt", false},
      {a + "/out/new.txt", "", true},
      {a + "/../outside/new.txt", "", true},
      {home + "/new.txt", "", true},
      {"/no/such/root/x", "", true},
      // A dangling link is not a way out: it cannot be resolved.
      {a + "/dangling", "", false},
      {a + "/dangling/x", "", false},
  };
  for (const auto& c : cases) {
    // The allowed folders here are the alias link and b, so a is reached only through the alias
    // target, and home itself is not allowed.
    auto r = WithinNew(c.path, {home + "/alias", b});
    if (!c.want.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().text();
      EXPECT_EQ(*r, c.want) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path << " gave " << *r;
      EXPECT_EQ(r.error().Is(ErrOutside), c.outside_error) << c.path << ": " << r.error().text();
    }
  }
  EXPECT_EQ(WithinNew("  ", folders).error().text(), "empty path");
}

// Both sides are resolved before comparing, so a counts as a root when it is allowed only through
// the alias. A path below a root, or home above the roots, does not count.
TEST_F(Reach, IsRootComparesResolvedFolders) {
  Link(a, home + "/alias");
  EXPECT_TRUE(IsRoot(a, {home + "/alias"}));
  EXPECT_TRUE(IsRoot(b, folders));
  EXPECT_FALSE(IsRoot(a + "/x", folders));
  EXPECT_FALSE(IsRoot(home, folders));
}

// Replaces the platform's hidden-flag lookup with a set of exact path strings, so only the paths
// inserted into hidden count as hidden.
class FakeFlags : public platform::FileFlags {
 public:
  bool Hidden(const fs::path& p) const override { return hidden.contains(p.string()); }
  std::set<std::string> hidden;
};

// Names that start with a dot are protected anywhere below home. Library and Applications are
// protected whatever their case and despite trailing dots or spaces, but LibraryX is not. Home
// itself and ordinary folders stay reachable. Anything outside home, a sibling whose name merely
// starts with home's, and relative text are all protected.
TEST_F(Reach, ProtectedKeepsPrivatePartsOfHomeOutOfReach) {
  FakeFlags flags;
  flags.hidden.insert(home + "/Secret");
  // The executable sits inside a .app bundle, so the whole bundle counts as the program's own
  // folder, not just the folder that holds the binary; another bundle beside it stays reachable.
  ReachSystem system{.flags = &flags, .executable = [&]() -> Result<std::string> {
                       return home + "/Applications2/Orvane Link.app/Contents/MacOS/orvane-link";
                     }};
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {home, false},
      {home + "/Documents/a.txt", false},
      {home + "/Projects", false},
      {home + "/..notes", true},
      {home + "/.ssh/id", true},
      {home + "/Documents/.git/config", true},
      {home + "/Library/Preferences", true},
      {home + "/LIBRARY./x", true},
      {home + "/library  ", true},
      {home + "/Applications/x", true},
      {home + "/LibraryX/x", false},
      {home + "/Secret", true},
      {home + "/Secret/a/b.txt", true},
      {home + "/Applications2/Orvane Link.app", true},
      {home + "/Applications2/Orvane Link.app/Contents/Info.plist", true},
      {home + "/Applications2/Other.app", false},
      {"/etc/passwd", true},
      {"/", true},
      {home + "x", true},
      {"relative", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Protected(c.path, home, system), c.want) << c.path;

  // Without a bundle, the folder of the executable is the program's own.
  ReachSystem plain{.flags = &flags, .executable = [&]() -> Result<std::string> {
                      return home + "/bin/orvane-link";
                    }};
  // Outside a bundle the executable's own folder is protected, so a sibling file in bin is out of
  // reach.
  EXPECT_TRUE(Protected(home + "/bin/other", home, plain));
  EXPECT_EQ(ProgramFolder(plain), home + "/bin");
  ReachSystem unknown{.flags = &flags, .executable = []() -> Result<std::string> {
                        return Fail("no path");
                      }};
  // When the executable path cannot be found, ProgramFolder gives empty text and no program folder
  // is protected.
  EXPECT_EQ(ProgramFolder(unknown), "");
  EXPECT_FALSE(Protected(home + "/bin/other", home, unknown));
  // The running test binary's own folder is protected by default.
  EXPECT_FALSE(ProgramFolder().empty());
}

// Without a flags object, the names listed one per line in a .hidden file are treated as hidden,
// and that mark covers everything below the named folder.
TEST_F(Reach, ProtectedReadsTheSystemsHiddenMark) {
  fs::create_directories(home + "/Stuff/inner");
  testing::Spit(home + "/.hidden", "Stuff\n");
  ReachSystem system{.executable = []() -> Result<std::string> { return Fail("none"); }};
  EXPECT_TRUE(Protected(home + "/Stuff/inner", home, system));
  EXPECT_FALSE(Protected(home + "/A", home, system));
}

// Only existing folders directly under home are counted, matched with exact case. A nested folder,
// a file, a missing name and home itself are not.
TEST_F(Reach, OwnFolderAndPlaces) {
  for (auto d : {"Documents", "Documents/Invoices", "Projects", "Music"}) fs::create_directories(home + "/" + d);
  testing::Spit(home + "/file.txt", "");
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {home + "/Projects", true},
      {home + "/Documents", true},
      {home + "/DOCUMENTS", false},  // does not exist on a case-sensitive disk
      {home + "/Documents/Invoices", false},
      {home + "/file.txt", false},
      {home + "/missing", false},
      {home, false},
  };
  for (const auto& c : cases) EXPECT_EQ(OwnFolder(c.path, home), c.want) << c.path;

  // Only existing folders, in the standard order, from the home folder as reported.
  testing::Spit(home + "/Pictures", "a file, not a folder");
  // Projects exists and passes OwnFolder, yet Places omits it. Pictures is a file, so it is
  // skipped too, which leaves Documents and Music in their fixed order.
  EXPECT_EQ(Places(), (std::vector<Place>{{"Documents", home + "/Documents"}, {"Music", home + "/Music"}}));
  EXPECT_EQ(EncodeJson(ToJson(Place{"Music", "/h/Music"})), R"({"name":"Music","path":"/h/Music"})");
}

// Home must equal the fixture's resolved home. The rename from a into /dev/shm crosses file
// systems, so it fails, and CrossDevice recognises that error.
TEST_F(Reach, HomeIsResolvedAndCrossDeviceIsRecognised) {
  EXPECT_EQ(Home().value(), home);
  Fd dir_a(::open(a.c_str(), O_RDONLY | O_DIRECTORY));
  testing::Spit(a + "/f", "x");
  Fd shm(::open("/dev/shm", O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(shm.ok());
  std::string name = "orvane-xdev-" + RandomName();
  auto r = RenameNoReplace(dir_a.get(), "f", shm.get(), name, a + "/f");
  ASSERT_FALSE(r);
  EXPECT_TRUE(CrossDevice(r.error()));
  EXPECT_FALSE(CrossDevice(ErrOutside));
  // An Error built from matching text alone is not recognised, so detection does not depend on the
  // message.
  EXPECT_FALSE(CrossDevice(Error("rename: invalid cross-device link")));
}

}  // namespace
}  // namespace orvane::tools
