/*
 * Checks the platform layer's fixed file locations, the hidden-file checks, finding the running
 * executable, starting opener commands, and reading and writing extended attributes. The Mac
 * branches take an injected flag reader, symbol lookup or search path, so they run here against
 * fakes. The Linux branches run against real temporary files and the real running process.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/executable.h"
#include "platform/file_flags.h"
#include "platform/locations.h"
#include "platform/opener.h"
#include "platform/xattr.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Locations, EveryFileInItsPlace) {
  testing::TempHome home;
  // Settings belong under Library/Application Support/Orvane Link in the temporary home, and the
  // log, trash and index belong under .orvane.
  const fs::path support = home.path() / "Library" / "Application Support" / "Orvane Link";
  const fs::path data = home.path() / ".orvane";
  EXPECT_EQ(*locations::SupportDir(), support);
  EXPECT_EQ(*locations::DataDir(), data);
  EXPECT_EQ(*locations::ConfigFile(), support / "config.json");
  EXPECT_EQ(*locations::KeyFolder(), support);
  EXPECT_EQ(*locations::ApprovalsFile(), support / "approvals.json");
  EXPECT_EQ(*locations::AuditLog(), data / "audit.log");
  // RotatedLog, LogLock and IndexFile only derive a name from the path they are given, so they are
  // compared without dereferencing.
  EXPECT_EQ(locations::RotatedLog(data / "audit.log"), data / "audit.log.1");
  EXPECT_EQ(locations::LogLock(data / "audit.log"), data / "audit.log.lock");
  EXPECT_EQ(*locations::TrashDir(), data / "trash");
  EXPECT_EQ(*locations::IndexDir(), data / "index");
  EXPECT_EQ(locations::IndexFile(data / "index"), data / "index" / "index.gob");
}

TEST(FileFlags, MacReadsTheHiddenUserFlag) {
  struct Case {
    std::optional<uint32_t> flags;
    bool hidden;
  } cases[] = {
      {std::nullopt, false}, {0u, false}, {0x8000u, true}, {0x8000u | 0x1u, true}, {0x7fffu, false},
  };
  for (const auto& c : cases) {
    fs::path asked;
    // The reader records the path it was asked about, showing that Hidden passes the path through
    // unchanged.
    auto flags = MacFileFlags([&](const fs::path& p) {
      asked = p;
      return c.flags;
    });
    EXPECT_EQ(flags->Hidden("/Users/me/x"), c.hidden);
    EXPECT_EQ(asked, "/Users/me/x");
  }
  // Without a reader on this system, nothing reads as hidden.
  EXPECT_FALSE(MacFileFlags()->Hidden("/"));
}

TEST(FileFlags, LinuxReadsTheFolderHiddenList) {
  testing::TempDir dir;
  // The .hidden file lists bare names one per line for its own folder; a name matches only in
  // full, so "secre" does not match "secret".
  testing::Spit(dir.path() / ".hidden", "secret\nother\n");
  auto flags = LinuxFileFlags();
  EXPECT_TRUE(flags->Hidden(dir.path() / "secret"));
  EXPECT_TRUE(flags->Hidden(dir.path() / "other"));
  EXPECT_FALSE(flags->Hidden(dir.path() / "secre"));
  // The list applies only to its own folder, so a "secret" inside a subfolder that has no .hidden
  // of its own is not hidden.
  EXPECT_FALSE(flags->Hidden(dir.path() / "missing" / "secret"));
  // A list that is not a plain file is ignored.
  fs::remove(dir.path() / ".hidden");
  // A .hidden that is a symlink to a directory is not read as a list.
  fs::create_directory_symlink("/etc", dir.path() / ".hidden");
  EXPECT_FALSE(flags->Hidden(dir.path() / "passwd"));
}

// Uses a size-in, size-out convention: if the buffer is smaller than the path plus its terminating
// NUL, it stores the needed size and returns -1; otherwise it copies the path and returns 0.
int FakeGetPath(char* buf, uint32_t* size) {
  static const char path[] = "/Applications/Orvane Link.app/Contents/MacOS/orvane-link";
  if (*size < sizeof path) {
    *size = sizeof path;
    return -1;
  }
  std::memcpy(buf, path, sizeof path);
  return 0;
}

TEST(Executable, MacAsksDyldByName) {
  std::string looked_up;
  // The lookup returns this function's address as the found symbol, so MacExecutablePath calls the
  // fake as though it came from dyld.
  auto path = MacExecutablePath([&](const char* name) -> void* {
    looked_up = name;
    return reinterpret_cast<void*>(&FakeGetPath);
  });
  EXPECT_EQ(looked_up, "_NSGetExecutablePath");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->string(), "/Applications/Orvane Link.app/Contents/MacOS/orvane-link");
  // A lookup that finds no symbol gives no path.
  EXPECT_FALSE(MacExecutablePath([](const char*) -> void* { return nullptr; }));
  // On this system there is no dyld.
  EXPECT_FALSE(MacExecutablePath());
}

TEST(Executable, LinuxReadsProc) {
  auto path = ExecutablePath();
  ASSERT_TRUE(path);
  // The binary running this test is named platform_test, so a match shows the path is the running
  // program's own.
  EXPECT_EQ(path->filename(), "platform_test");
}

TEST(Opener, CommandsAndStartThroughTheSearchPath) {
  testing::TempDir dir;
  auto log = dir.path() / "log";
  testing::Spit(dir.path() / "open", "#!/bin/sh\necho \"$@\" > '" + log.string() + "'\n");
  fs::permissions(dir.path() / "open", fs::perms::owner_all);
  auto mac = MacOpener(dir.path().string());
  // The builders only return argument lists; nothing runs until Start is given one.
  EXPECT_EQ(mac->OpenApp("Safari"), (std::vector<std::string>{"open", "-a", "Safari"}));
  EXPECT_EQ(mac->OpenUrl("https://x"), (std::vector<std::string>{"open", "https://x"}));
  EXPECT_EQ(mac->OpenFile("/a b"), (std::vector<std::string>{"open", "/a b"}));
  ASSERT_TRUE(mac->Start(mac->OpenApp("Safari")));
  // Start does not wait for the command, so the test polls up to 300 times, 10 ms apart, for the
  // fake open to write its log.
  for (int i = 0; i < 300 && testing::Slurp(log).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testing::Slurp(log), "-a Safari\n");
  // The folder has no xdg-open, so the Linux opener fails to start it.
  EXPECT_FALSE(LinuxOpener(dir.path().string())->Start({"xdg-open", "https://x"}));
}

TEST(Xattr, ReadsValuesUpToTheLimit) {
  testing::TempDir dir;
  std::string file = (dir.path() / "f").string();
  testing::Spit(file, "x");
  std::string value(100, 'v');
  value[10] = '\0';  // values are bytes, not text
  ASSERT_TRUE(WriteXattr(file, "user.test", value).has_value());
  ASSERT_TRUE(WriteXattr(file, "user.empty", "").has_value());

  // The zero byte in the middle comes back intact, so values are read by length and not up to the
  // first NUL.
  EXPECT_EQ(ReadXattr(file, "user.test", 100), value);
  EXPECT_EQ(ReadXattr(file, "user.test", 4096), value);
  // A limit of 99, one under the value's 100 bytes, gives no value at all rather than a truncated
  // one.
  EXPECT_EQ(ReadXattr(file, "user.test", 99), std::nullopt);
  EXPECT_EQ(ReadXattr(file, "user.empty", 10), "");
  EXPECT_EQ(ReadXattr(file, "user.missing", 10), std::nullopt);
  EXPECT_EQ(ReadXattr(dir.path() / "missing", "user.test", 10), std::nullopt);

  // A link's own attributes, never its target's.
  std::string link = (dir.path() / "link").string();
  fs::create_symlink(file, link);
  // The symlink has no attribute of its own, so reading through it finds nothing even though its
  // target has one.
  EXPECT_EQ(ReadXattr(link, "user.test", 100), std::nullopt);
  EXPECT_FALSE(WriteXattr(dir.path() / "missing", "user.test", "v").has_value());
}

}  // namespace
}  // namespace orvane::platform
