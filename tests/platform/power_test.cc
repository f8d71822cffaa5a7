#include "platform/power.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts an executable shell script named `name` into `dir`.
void FakeCommand(const fs::path& dir, const std::string& name, const std::string& body) {
  testing::Spit(dir / name, "#!/bin/sh\n" + body);
  fs::permissions(dir / name, fs::perms::owner_all);
}

// Whether a process runs (a zombie whose parent has not reaped it yet counts as ended).
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

pid_t ReadPid(const fs::path& file) {
  std::string text = testing::Slurp(file);
  return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

// Waits (for a real process, so there is no clock to move) until `pred` holds; false after
// a generous limit.
template <typename Pred>
bool Eventually(Pred pred) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The fake helper writes its arguments, then its own id and that of a child it waits for, so
// the test can see that letting go ends the whole group.
std::string RecordingHelper(const fs::path& dir) {
  return "echo \"$@\" > " + (dir / "args").string() + "\n" +
         "sleep 1000 &\n"
         "echo $! > " +
         (dir / "child").string() + ".tmp\n" + "mv " + (dir / "child").string() + ".tmp " +
         (dir / "child").string() + "\n" + "echo $$ > " + (dir / "self").string() + "\n" + "wait\n";
}

void ExpectHoldsUntilReleased(WakeHolder& holder, const fs::path& dir,
                              const std::string& want_args) {
  ASSERT_TRUE(holder.Hold());
  ASSERT_TRUE(Eventually([&] { return fs::exists(dir / "child"); }));
  EXPECT_EQ(testing::Slurp(dir / "args"), want_args + "\n");
  pid_t self = ReadPid(dir / "self"), child = ReadPid(dir / "child");
  EXPECT_TRUE(holder.Holding());
  // A second hold keeps the same program.
  ASSERT_TRUE(holder.Hold());
  EXPECT_EQ(ReadPid(dir / "self"), self);

  holder.Release();
  EXPECT_FALSE(holder.Holding());
  EXPECT_FALSE(Alive(self));
  EXPECT_TRUE(Eventually([&] { return !Alive(child); }));
  holder.Release();  // nothing held: nothing happens
}

TEST(Power, MacHoldsWithCaffeinateAndKillsIt) {
  testing::TempDir dir;
  FakeCommand(dir.path(), "caffeinate", RecordingHelper(dir.path()));
  auto holder = MacWakeHolder(dir.path().string());
  ExpectHoldsUntilReleased(*holder, dir.path(), "-i");
}

TEST(Power, LinuxHoldsWithSystemdInhibitAndKillsIt) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "systemd");
  FakeCommand(dir.path(), "systemd-inhibit", RecordingHelper(dir.path()));
  auto holder =
      LinuxWakeHolder({.search_path = dir.path().string(), .systemd_dir = dir.path() / "systemd"});
  ExpectHoldsUntilReleased(*holder, dir.path(),
                           "--what=idle:sleep --who=Orvane Link --why=The assistant is working "
                           "on this computer --mode=block tail --pid=" +
                               std::to_string(::getpid()) + " -f /dev/null");
}

TEST(Power, HoldFailures) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "systemd");
  // No caffeinate on the path: the start fails and nothing is held.
  auto mac = MacWakeHolder(dir.path().string());
  auto missing = mac->Hold();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("caffeinate"), std::string::npos);
  EXPECT_FALSE(mac->Holding());

  // Without systemd there is no one to take the inhibitor lock: a clear failure.
  FakeCommand(dir.path(), "systemd-inhibit", "exec sleep 1000\n");
  auto no_systemd = LinuxWakeHolder(
      {.search_path = dir.path().string(), .systemd_dir = dir.path() / "no-systemd"});
  auto refused = no_systemd->Hold();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "cannot keep the computer awake: systemd is not running on this system");

  // A helper that gives up at once (the login manager refused) no longer holds, and the
  // next Hold starts it again.
  FakeCommand(dir.path(), "systemd-inhibit",
              "echo run >> " + (dir.path() / "runs").string() + "\nexit 1\n");
  auto quits =
      LinuxWakeHolder({.search_path = dir.path().string(), .systemd_dir = dir.path() / "systemd"});
  ASSERT_TRUE(quits->Hold());
  EXPECT_TRUE(Eventually([&] { return !quits->Holding(); }));
  ASSERT_TRUE(quits->Hold());
  EXPECT_TRUE(Eventually([&] { return testing::Slurp(dir.path() / "runs") == "run\nrun\n"; }));
}

TEST(Power, MacMainsFromPmset) {
  struct Case {
    const char* script;
    bool mains;
  } cases[] = {
      {"echo \"Now drawing from 'AC Power'\"\necho \" -InternalBattery-0 100%; charged\"\n", true},
      {"echo \"Now drawing from 'Battery Power'\"\n", false},
      {"echo \"Now drawing from 'AC Power'\"\nexit 1\n", false},  // a failing pmset: battery
      {"", false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    FakeCommand(dir.path(), "pmset", "[ \"$*\" = \"-g ps\" ] || exit 2\n" + std::string(c.script));
    EXPECT_EQ(MacOnMains(dir.path().string()), c.mains) << c.script;
  }
  testing::TempDir empty;
  EXPECT_FALSE(MacOnMains(empty.path().string()));  // no pmset at all
}

TEST(Power, LinuxMainsFromThePowerSupplyFolder) {
  struct Supply {
    const char* name;
    const char* type;
    const char* attribute;  // "name=value" or empty
  };
  struct Case {
    const char* what;
    std::vector<Supply> supplies;
    bool mains;
  } cases[] = {
      {"a desktop without supplies", {}, true},
      {"adapter online", {{"AC", "Mains", "online=1"}, {"BAT0", "Battery", "status=Full"}}, true},
      {"adapter offline",
       {{"AC", "Mains", "online=0"}, {"BAT0", "Battery", "status=Discharging"}},
       false},
      {"usb-c adapter online", {{"ucsi", "USB", "online=1"}, {"BAT0", "Battery", ""}}, true},
      {"battery alone, discharging", {{"BAT0", "Battery", "status=Discharging"}}, false},
      {"battery alone, charging", {{"BAT0", "Battery", "status=Charging"}}, true},
      {"only a mouse's battery", {{"hidpp_battery_0", "Battery", "scope=Device"}}, true},
      {"a supply without a type is skipped", {{"odd", "", ""}}, true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    for (const auto& s : c.supplies) {
      fs::create_directory(dir.path() / s.name);
      if (*s.type) testing::Spit(dir.path() / s.name / "type", std::string(s.type) + "\n");
      std::string attr = s.attribute;
      if (size_t eq = attr.find('='); eq != std::string::npos) {
        testing::Spit(dir.path() / s.name / attr.substr(0, eq), attr.substr(eq + 1) + "\n");
      }
    }
    EXPECT_EQ(LinuxOnMains(dir.path()), c.mains) << c.what;
  }
  EXPECT_TRUE(LinuxOnMains("/no/such/folder"));  // nothing listed: no battery
}

}  // namespace
}  // namespace orvane::platform
