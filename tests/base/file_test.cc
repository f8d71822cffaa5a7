/*
 * Checks the file helpers. MakeDirs creates folders with a given mode. WriteFileAtomic replaces a
 * file through a temporary and leaves no temporary behind, whether it succeeds or fails. ReadFile
 * accepts only regular files within a size limit and reports a missing file as ErrNotExist.
 */
#include "base/file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace orvane {
namespace {

using testing::Mode;
using testing::Slurp;

// Counts the entries in a folder, so the tests can spot leftover temporary files.
size_t Entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(WriteFileAtomic, ReplacesWithModeAndLeavesNoTemporary) {
  testing::TempDir tmp;
  fs::path file = tmp.path() / "a" / "b" / "f.json";
  ASSERT_TRUE(MakeDirs(file.parent_path(), 0700));
  EXPECT_EQ(Mode(tmp.path() / "a"), 0700u);
  ASSERT_TRUE(WriteFileAtomic(file, "one"));
  ASSERT_TRUE(WriteFileAtomic(file, "two", {.mode = 0640, .sync = true}));
  EXPECT_EQ(Slurp(file), "two");
  EXPECT_EQ(Mode(file), 0640u);
  // Only f.json remains, so neither write left a temporary beside it.
  EXPECT_EQ(Entries(file.parent_path()), 1u);
}

TEST(WriteFileAtomic, FailedRenameKeepsOldContentAndCleansUp) {
  testing::TempDir tmp;
  fs::path target = tmp.path() / "dir";
  fs::create_directory(target);
  fs::create_directory(target / "inside");  // a non-empty folder cannot be replaced by a file
  auto s = WriteFileAtomic(target, "data");
  EXPECT_FALSE(s);
  EXPECT_TRUE(fs::is_directory(target));
  // The failed write must remove its temporary, so the folder holds only "dir".
  EXPECT_EQ(Entries(tmp.path()), 1u);
}

TEST(ReadFile, RefusesWhatIsNotARegularFileOrTooLarge) {
  testing::TempDir tmp;
  fs::path fifo = tmp.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadFile(fifo));  // returns at once instead of waiting for a writer
  EXPECT_FALSE(ReadFile(tmp.path()));
  auto missing = ReadFile(tmp.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
  testing::Spit(tmp.path() / "f", "12345");
  EXPECT_EQ(ReadFile(tmp.path() / "f"), "12345");
  // A limit of 4 bytes refuses the 5-byte file outright.
  EXPECT_FALSE(ReadFile(tmp.path() / "f", 4));
}

}  // namespace
}  // namespace orvane
