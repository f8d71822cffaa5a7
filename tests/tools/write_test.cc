/*
 * Tests Write, which carries out the create, overwrite, delete, move, copy and folder actions
 * inside the allowed folders. The Writes fixture pins the clock, so the trash day folder under
 * home is known in advance. Overwrite and delete move the old file into that day folder, numbering
 * the name when it is taken, and a successful or failed write must leave no temporaries behind.
 * platform::ScopedExclusiveRename replaces the exclusive rename so the tests can simulate volumes
 * that refuse it or fail it. PruneTrash and the JSON conversions of inputs and results are covered
 * at the end.
 */
#include "tools/write.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <set>

#include "base/base64.h"
#include "fixture.h"
#include "platform/rename.h"
#include "testing/manual_clock.h"
#include "tools/internal/safe_fs.h"

namespace orvane::tools {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Adds a manual clock, a shortcut that runs Write against the fixture's folders, and a scan for
// leftover temporaries.
class Writes : public ToolsTest {
 protected:
  // A fixed clock: 31 May 2026, 09:00 local time.
  static SystemTime At(int year, int mon, int day, int hour) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    // A value of -1 lets mktime decide whether daylight saving applies, so the hour given is local
    // wall time in either season.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  }
  WriteOptions options{.clock = orvane::testing::ManualClock::Make(At(2026, 5, 31, 9))};
  // The day folder is named from the clock's local date in zero-padded year-month-day form.
  std::string day() const { return home + "/.orvane/trash/2026-05-31"; }

  // Relative paths in the input resolve against a, the first of the fixture's folders.
  Result<Written> Do(WriteInput in) { return Write(in, folders, options); }

  // Names in a folder that look like leftovers of a write.
  static std::vector<std::string> Temps(const std::string& dir) {
    std::vector<std::string> out;
    // The scan is recursive, so a temporary left in a freshly made parent folder is found too.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (n.starts_with(".orvane-") && n.ends_with(".tmp")) out.push_back(e.path().string());
    }
    return out;
  }
};

TEST_F(Writes, CreateMakesParentsAndAnExactMode) {
  fs::create_directories(a + "/a");
  ::umask(022);
  auto w = Do({.action = "create", .path = a + "/a/b/c.txt", .content = "hello"});
  ASSERT_TRUE(w) << w.error().text();
  // The fields are action, path, destination and trash path, and the last two are empty for a
  // create.
  EXPECT_EQ(*w, (Written{"create", a + "/a/b/c.txt", "", ""}));
  EXPECT_EQ(testing::Slurp(a + "/a/b/c.txt"), "hello");
  EXPECT_EQ(testing::Mode(a + "/a/b/c.txt"), 0644u);
  EXPECT_EQ(testing::Mode(a + "/a/b"), 0755u);
  // Neither content nor data: an empty file.
  ASSERT_TRUE(Do({.action = "create", .path = "empty.txt"}));
  EXPECT_EQ(testing::Slurp(a + "/empty.txt"), "");
  // Binary data, with line breaks in the base64.
  ASSERT_TRUE(Do({.action = "create", .path = "bin", .data = "AAEC\r\n/w=="}));
  EXPECT_EQ(testing::Slurp(a + "/bin"), std::string("\0\1\2\xff", 4));
  // Empty destination and trash fields are left out of the JSON.
  EXPECT_EQ(EncodeJson(ToJson(*w)), R"({"action":"create","path":")" + a + R"(/a/b/c.txt"})");
  EXPECT_THAT(Temps(a), IsEmpty());
}

// Base64 text in lines of 76 characters, each ended by CRLF.
std::string Wrapped(std::string_view base64) {
  std::string out;
  for (size_t i = 0; i < base64.size(); i += 76) {
    out += base64.substr(i, 76);
    out += "\r\n";
  }
  return out;
}

TEST_F(Writes, ContentErrors) {
  // This is exactly the largest accepted payload, used both at the limit and one byte over it.
  std::string ten_mib(kMaxData, 'x');
  struct Case {
    WriteInput in;
    std::string error;
  } cases[] = {
      {{.action = "create", .path = "x", .content = "a", .data = "YQ=="},
       "give either content or data, not both"},
      {{.action = "create", .path = "x", .data = "not base64!"}, "data is not valid base64"},
      {{.action = "create", .path = "x", .data = "YQ"}, "data is not valid base64"},
      {{.action = "create", .path = "x", .data = EncodeBase64(std::string(12 << 20, 'x'))},
       "the file is larger than 10 MB"},
      {{.action = "create", .path = "x", .data = EncodeBase64(ten_mib + "x")},
       "the file is larger than 10 MB"},
      // The length is measured as given: wrapped in lines, 10 MiB of data is too long.
      {{.action = "create", .path = "x", .data = Wrapped(EncodeBase64(ten_mib))},
       "the file is larger than 10 MB"},
      {{.action = "create", .path = "x", .content = std::string(kMaxContent + 1, 'x')},
       "content is larger than 1 MB"},
      {{.action = "rename", .path = "x"}, "unknown action \"rename\""},
      {{.action = "Create", .path = "x"}, "unknown action \"Create\""},
      {{.action = "a\"\n", .path = "x"}, "unknown action \"a\\\"\\n\""},
      {{.action = "create", .path = " "}, "empty path"},
      {{.action = "create", .path = outside + "/x"}, "outside the allowed folders"},
  };
  for (const auto& c : cases) {
    auto w = Do(c.in);
    ASSERT_FALSE(w) << c.error;
    EXPECT_EQ(w.error().text(), c.error);
  }
  // None of the failing cases may leave the file behind.
  EXPECT_FALSE(fs::exists(a + "/x"));
  // Exactly 10 MiB of data and exactly 1 MiB of content are accepted.
  ASSERT_TRUE(Do({.action = "create", .path = "ten", .data = EncodeBase64(ten_mib)}));
  EXPECT_EQ(fs::file_size(a + "/ten"), kMaxData);
  ASSERT_TRUE(Do({.action = "create", .path = "one", .content = std::string(kMaxContent, 'y')}));
}

// Create refuses any existing name, including a folder. Overwrite needs an existing regular file.
TEST_F(Writes, CreateAndOverwriteRefuseTheWrongTarget) {
  testing::Spit(a + "/f.txt", "old");
  fs::create_directories(a + "/dir");
  Link(a + "/f.txt", a + "/link.txt");
  struct Case {
    std::string action, path, error;
  } cases[] = {
      {"create", "f.txt", "a file with that name already exists"},
      {"create", "dir", "a file with that name already exists"},
      // A link inside the folder is resolved to its target, which exists.
      {"create", "link.txt", "a file with that name already exists"},
      {"overwrite", "none.txt", "there is no file to replace"},
      {"overwrite", "dir", "only files can be replaced"},
  };
  for (const auto& c : cases) {
    auto w = Do({.action = c.action, .path = c.path, .content = "new"});
    ASSERT_FALSE(w) << c.action << " " << c.path;
    EXPECT_EQ(w.error().text(), c.error) << c.action << " " << c.path;
  }
  EXPECT_EQ(testing::Slurp(a + "/f.txt"), "old");
  EXPECT_THAT(Temps(a), IsEmpty());
}

// The new file keeps the old file's 0600 mode. The trash folder and its day folder are made with
// 0700.
TEST_F(Writes, OverwriteKeepsModeAndPutsTheOldFileInTheTrash) {
  testing::Spit(a + "/f.txt", "old");
  ::chmod((a + "/f.txt").c_str(), 0600);
  auto w = Do({.action = "overwrite", .path = "f.txt", .content = "new"});
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(*w, (Written{"overwrite", a + "/f.txt", "", day() + "/f.txt"}));
  EXPECT_EQ(testing::Slurp(a + "/f.txt"), "new");
  EXPECT_EQ(testing::Mode(a + "/f.txt"), 0600u);
  EXPECT_EQ(testing::Slurp(day() + "/f.txt"), "old");
  EXPECT_EQ(testing::Mode(home + "/.orvane/trash"), 0700u);
  EXPECT_EQ(testing::Mode(day()), 0700u);
  EXPECT_EQ(EncodeJson(ToJson(*w)),
            R"({"action":"overwrite","path":")" + a + R"(/f.txt","trash":")" + day() + R"(/f.txt"})");
  EXPECT_THAT(Temps(a), IsEmpty());
}

// A plain file where the trash folder should go blocks the trash, so the overwrite fails before
// touching the original.
TEST_F(Writes, FailedOverwriteLeavesTheOldFileAndNoTemporary) {
  testing::Spit(a + "/f.txt", "old");
  // The trash cannot be made: the old file must stay where it is.
  testing::Spit(home + "/.orvane", "in the way");
  auto w = Do({.action = "overwrite", .path = "f.txt", .content = "new"});
  ASSERT_FALSE(w);
  EXPECT_EQ(testing::Slurp(a + "/f.txt"), "old");
  EXPECT_THAT(Temps(a), IsEmpty());
}

// Volumes without exclusive renames (FAT and exFAT drives, some network volumes) refuse them
// with ENOTSUP or EINVAL: every action still works there and nothing is lost or replaced.
TEST_F(Writes, VolumesWithoutExclusiveRenameLoseNothing) {
  // Each round starts from a fresh tree and an empty trash, so names from the previous round
  // cannot collide.
  for (int refusal : {ENOTSUP, EINVAL}) {
    SCOPED_TRACE(refusal);
    fs::remove_all(a);
    fs::remove_all(home + "/.orvane");
    fs::create_directories(a + "/dir");
    testing::Spit(a + "/f.txt", "old");
    testing::Spit(a + "/g.txt", "g");
    testing::Spit(a + "/taken.txt", "taken");
    int calls = 0;
    // The hook stands in for the exclusive rename and returns the given error number. The call
    // count shows that every action reached it.
    platform::ScopedExclusiveRename refuse([&](int, const char*, int, const char*) {
      ++calls;
      return refusal;
    });

    auto w = Do({.action = "overwrite", .path = "f.txt", .content = "new"});
    ASSERT_TRUE(w) << w.error().text();
    EXPECT_EQ(testing::Slurp(a + "/f.txt"), "new");
    EXPECT_EQ(testing::Slurp(w->trash), "old");

    ASSERT_TRUE(Do({.action = "move", .path = "g.txt", .to = "h.txt"}));
    EXPECT_EQ(testing::Slurp(a + "/h.txt"), "g");
    EXPECT_FALSE(fs::exists(a + "/g.txt"));
    ASSERT_TRUE(Do({.action = "move", .path = "dir", .to = "moved"}));
    EXPECT_TRUE(fs::is_directory(a + "/moved"));

    auto d = Do({.action = "delete", .path = "h.txt"});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(testing::Slurp(d->trash), "g");
    EXPECT_FALSE(fs::exists(a + "/h.txt"));

    ASSERT_TRUE(Do({.action = "create", .path = "c.txt", .content = "c"}));
    EXPECT_EQ(testing::Slurp(a + "/c.txt"), "c");
    EXPECT_GT(calls, 0);
    EXPECT_THAT(Temps(a), IsEmpty());
  }
}

// A rename that fails outright fails the step and leaves everything where it was; an
// overwrite never depends on it, so the new content always ends in place with the old one
// in the trash, or neither moves.
TEST_F(Writes, FailingRenamesLeaveEverythingInPlace) {
  testing::Spit(a + "/f.txt", "old");
  testing::Spit(a + "/g.txt", "g");
  // With EIO every exclusive rename fails, so move and delete fail and leave g.txt where it was.
  platform::ScopedExclusiveRename broken([](int, const char*, int, const char*) { return EIO; });
  auto m = Do({.action = "move", .path = "g.txt", .to = "h.txt"});
  ASSERT_FALSE(m);
  EXPECT_EQ(testing::Slurp(a + "/g.txt"), "g");
  EXPECT_FALSE(fs::exists(a + "/h.txt"));
  auto d = Do({.action = "delete", .path = "g.txt"});
  ASSERT_FALSE(d);
  EXPECT_EQ(testing::Slurp(a + "/g.txt"), "g");

  auto w = Do({.action = "overwrite", .path = "f.txt", .content = "new"});
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(testing::Slurp(a + "/f.txt"), "new");
  EXPECT_EQ(testing::Slurp(w->trash), "old");
  EXPECT_THAT(Temps(a), IsEmpty());
}

// A taken trash name gets a number inserted before its last extension, starting at 2. So
// archive.tar.gz becomes archive.tar (2).gz, not archive (2).tar.gz.
TEST_F(Writes, TrashNumbersTakenNamesAndEnds) {
  for (int round = 0; round < 3; ++round) {
    testing::Spit(a + "/a.txt", fmt::format("v{}", round));
    testing::Spit(a + "/archive.tar.gz", fmt::format("v{}", round));
    ASSERT_TRUE(Do({.action = "delete", .path = "a.txt"}));
    ASSERT_TRUE(Do({.action = "delete", .path = "archive.tar.gz"}));
  }
  EXPECT_EQ(testing::Slurp(day() + "/a.txt"), "v0");
  EXPECT_EQ(testing::Slurp(day() + "/a (2).txt"), "v1");
  EXPECT_EQ(testing::Slurp(day() + "/a (3).txt"), "v2");
  EXPECT_EQ(testing::Slurp(day() + "/archive.tar (2).gz"), "v1");

  // With every number taken the delete fails and the file stays.
  testing::Spit(a + "/n", "keep");
  // The bare name and every number from 2 through 10000 are filled, so no free trash name remains.
  testing::Spit(day() + "/n", "");
  for (int i = 2; i <= 10000; ++i) testing::Spit(fmt::format("{}/n ({})", day(), i), "");
  auto w = Do({.action = "delete", .path = "n"});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "the trash has no free name for \"n\"");
  EXPECT_EQ(testing::Slurp(a + "/n"), "keep");
}

// Only regular files are deleted. A folder, a pipe and an allowed folder itself are refused alike,
// a link gets its own message, and a path outside the allowed folders is refused first.
TEST_F(Writes, DeleteOnlyPlainFiles) {
  fs::create_directories(a + "/dir");
  testing::Spit(a + "/f.txt", "x");
  Link(a + "/f.txt", a + "/link");
  ASSERT_EQ(::mkfifo((a + "/pipe").c_str(), 0600), 0);
  struct Case {
    std::string path, error;
  } cases[] = {
      {"dir", "only files can be deleted"},
      {"link", "links are not deleted"},
      {"pipe", "only files can be deleted"},
      {a, "only files can be deleted"},
      {outside + "/secret.txt", "outside the allowed folders"},
  };
  for (const auto& c : cases) {
    auto w = Do({.action = "delete", .path = c.path});
    ASSERT_FALSE(w) << c.path;
    EXPECT_EQ(w.error().text(), c.error) << c.path;
  }
  EXPECT_TRUE(fs::exists(a + "/dir"));
  EXPECT_TRUE(fs::is_symlink(a + "/link"));
  auto w = Do({.action = "delete", .path = "f.txt"});
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (Written{"delete", a + "/f.txt", "", day() + "/f.txt"}));
  EXPECT_FALSE(fs::exists(a + "/f.txt"));
}

// Each refused move leaves the tree unchanged: moving into oneself, onto an existing name, with a
// blank destination, moving an allowed root, or a move with either end outside.
TEST_F(Writes, MoveRenamesAndRefusesWhatItMustNot) {
  fs::create_directories(a + "/x/inner");
  testing::Spit(a + "/x/inner/f", "f");
  testing::Spit(a + "/taken", "t");
  struct Case {
    WriteInput in;
    std::string error;
  } cases[] = {
      {{.action = "move", .path = "x", .to = "x/y"}, "a folder cannot move into itself"},
      {{.action = "move", .path = "x", .to = "x"}, "something with that name is already there"},
      {{.action = "move", .path = "x", .to = "taken"}, "something with that name is already there"},
      {{.action = "move", .path = "x", .to = "  "}, "no destination"},
      {{.action = "move", .path = a, .to = b + "/A2"}, "an allowed folder itself cannot be moved"},
      {{.action = "move", .path = "x", .to = outside + "/x"}, "outside the allowed folders"},
      {{.action = "move", .path = outside + "/secret.txt", .to = "s"}, "outside the allowed folders"},
  };
  for (const auto& c : cases) {
    auto w = Do(c.in);
    ASSERT_FALSE(w) << c.in.to;
    EXPECT_EQ(w.error().text(), c.error) << c.in.path << " -> " << c.in.to;
  }
  // Missing parents of the destination are created, here in b, and the folder moves with its
  // contents.
  auto w = Do({.action = "move", .path = "x", .to = b + "/deep/z"});
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(*w, (Written{"move", a + "/x", b + "/deep/z", ""}));
  EXPECT_EQ(testing::Slurp(b + "/deep/z/inner/f"), "f");
  EXPECT_EQ(EncodeJson(ToJson(*w)), R"({"action":"move","path":")" + a + R"(/x","to":")" + b + R"(/deep/z"})");
}

// The copy refuses an existing destination without touching either file, copies only regular
// files, and needs a destination.
TEST_F(Writes, CopyIsExclusiveAndKeepsPermissionBits) {
  testing::Spit(a + "/f", "data");
  ::chmod((a + "/f").c_str(), 0640);
  testing::Spit(a + "/taken", "t");
  fs::create_directories(a + "/dir");
  auto w = Do({.action = "copy", .path = "f", .to = "sub/g"});
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(*w, (Written{"copy", a + "/f", a + "/sub/g", ""}));
  EXPECT_EQ(testing::Slurp(a + "/sub/g"), "data");
  EXPECT_EQ(testing::Mode(a + "/sub/g"), 0640u);
  EXPECT_EQ(Do({.action = "copy", .path = "f", .to = "taken"}).error().text(),
            "something with that name is already there");
  EXPECT_EQ(testing::Slurp(a + "/taken"), "t");
  EXPECT_EQ(testing::Slurp(a + "/f"), "data");
  EXPECT_EQ(Do({.action = "copy", .path = "dir", .to = "d2"}).error().text(), "only files can be copied");
  EXPECT_EQ(Do({.action = "copy", .path = "f"}).error().text(), "no destination");
}

// Parents are created along the way, but naming an existing folder fails, so folder is not
// idempotent.
TEST_F(Writes, FolderMakesParentsOnce) {
  auto w = Do({.action = "folder", .path = "p/q/r"});
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (Written{"folder", a + "/p/q/r", "", ""}));
  EXPECT_TRUE(fs::is_directory(a + "/p/q/r"));
  EXPECT_EQ(Do({.action = "folder", .path = "p/q"}).error().text(), "something with that name is already there");
}

// Adds a folder under /dev/shm to the allowed folders so actions can cross file systems, and
// removes it again in the destructor.
class CrossDevice : public Writes {
 protected:
  CrossDevice() {
    shm = "/dev/shm/orvane-test-" + RandomName();
    fs::create_directories(shm);
    folders.push_back(shm);
  }
  ~CrossDevice() override { fs::remove_all(shm); }
  std::string shm;
};

// A file moved across file systems arrives with its mode and is gone from the source. A folder is
// refused and stays where it was.
TEST_F(CrossDevice, FilesMoveAndCopyBetweenFileSystemsFoldersDoNot) {
  testing::Spit(a + "/f", "payload");
  ::chmod((a + "/f").c_str(), 0600);
  auto w = Do({.action = "move", .path = "f", .to = shm + "/f"});
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_FALSE(fs::exists(a + "/f"));
  EXPECT_EQ(testing::Slurp(shm + "/f"), "payload");
  EXPECT_EQ(testing::Mode(shm + "/f"), 0600u);

  ASSERT_TRUE(Do({.action = "copy", .path = shm + "/f", .to = a + "/back"}));
  EXPECT_EQ(testing::Slurp(a + "/back"), "payload");

  fs::create_directories(a + "/dir");
  EXPECT_EQ(Do({.action = "move", .path = "dir", .to = shm + "/dir"}).error().text(),
            "folders cannot move between drives");
  EXPECT_TRUE(fs::is_directory(a + "/dir"));
  EXPECT_FALSE(fs::exists(shm + "/dir"));
}

// The trash lives under home, so the old file travels across file systems. The second file trashed
// under the same name that day gets the number 2.
TEST_F(CrossDevice, TrashWorksFromAnotherFileSystem) {
  testing::Spit(shm + "/f", "old");
  auto w = Do({.action = "overwrite", .path = shm + "/f", .content = "new"});
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(testing::Slurp(shm + "/f"), "new");
  EXPECT_EQ(testing::Slurp(day() + "/f"), "old");
  auto d = Do({.action = "delete", .path = shm + "/f"});
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->trash, day() + "/f (2)");
  EXPECT_FALSE(fs::exists(shm + "/f"));
  EXPECT_THAT(Temps(shm), IsEmpty());
}

// Only directories whose names are valid, zero-padded dates are candidates. An impossible day, an
// unpadded month, another name and a plain file are all left alone.
TEST_F(Writes, PruneTrashDropsDayFoldersAfterThirtyDays) {
  std::string trash = home + "/.orvane/trash";
  for (auto name : {"2026-05-01", "2026-05-02", "2026-04-01", "2026-02-30", "notes", "2026-5-01"}) {
    fs::create_directories(trash + "/" + name);
    testing::Spit(trash + "/" + name + "/f", "x");
  }
  testing::Spit(trash + "/2026-01-01", "a file, not a day folder");
  // At the fixed clock, day folders more than thirty days old are removed and the younger one
  // stays.
  PruneTrash(*orvane::testing::ManualClock::Make(At(2026, 5, 31, 9)));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(trash)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"2026-05-02", "2026-02-30", "notes", "2026-5-01", "2026-01-01"}));
  // Early on 1 May plus 30 days, the folder of 2 May is still young.
  PruneTrash(*orvane::testing::ManualClock::Make(At(2026, 6, 1, 0)));
  EXPECT_TRUE(fs::exists(trash + "/2026-05-02"));
  PruneTrash(*orvane::testing::ManualClock::Make(At(2026, 6, 1, 1)));
  EXPECT_FALSE(fs::exists(trash + "/2026-05-02"));
}

TEST_F(Writes, InputFromJson) {
  // A null content is read as absent, and ToJson leaves out the empty fields.
  auto in = WriteInputFromJson(Json::parse(R"({"action":"move","path":"a","to":"b","content":null})"));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->action, "move");
  EXPECT_EQ(in->to, "b");
  EXPECT_EQ(EncodeJson(ToJson(*in)), R"({"action":"move","path":"a","to":"b"})");
  // A field of the wrong type gets its own message, and a non-object is refused outright.
  EXPECT_EQ(WriteInputFromJson(Json::parse(R"({"action":1})")).error().text(), "action must be text");
  EXPECT_FALSE(WriteInputFromJson(Json::parse("[]")));
}

}  // namespace
}  // namespace orvane::tools
