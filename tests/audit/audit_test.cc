/*
 * Checks the audit log writer. Writer::Line turns one record into a compact JSON line with sorted
 * keys, and Log appends such lines to a file, creating its folder and moving a full file to a ".1"
 * generation. Most tests pin the time with a ManualClock and compare whole lines. The home-folder
 * test matches the time only by pattern. The last test forks processes, each writing from several
 * threads across a rotation, and then reads every record back from both files.
 */
#include "audit/audit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace orvane::audit {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using testing::Mode;
using testing::Slurp;

// Fixed instant for the writer's clock. Its half second never appears in a line, because Line
// writes whole seconds only, as the first expectation shows.
const SystemTime kAt = sys_days(2026y / 3 / 14) + 9h + 26min + 53s + 500ms;

TEST(AuditLine, SortedCompactEscapedWithLogFieldsWinning) {
  EXPECT_EQ(Writer::Line("paused", Json::object(), kAt),
            "{\"action\":\"paused\",\"at\":\"2026-03-14T09:26:53Z\"}\n");
  Json fields = {{"path", "a<b>&c"},    {"at", "mine"},     {"action", "mine"},
                 {"level", 2},          {"ok", true},       {"tags", {"x", "y"}},
                 {"Zed", "upper first"}};
  EXPECT_EQ(Writer::Line("folders", fields, kAt),
            R"({"Zed":"upper first","action":"folders","at":"2026-03-14T09:26:53Z",)"
            R"("level":2,"ok":true,"path":"a\u003cb\u003e\u0026c","tags":["x","y"]})"
            "\n");
}

TEST(AuditLog, FirstRecordCreatesFolderAndFileWithPrivateModes) {
  testing::TempHome home;
  Log("level", {{"level", 2}});
  fs::path dir = home.path() / ".orvane";
  EXPECT_EQ(Mode(dir), 0700u);
  EXPECT_EQ(Mode(dir / "audit.log"), 0600u);
  EXPECT_TRUE(std::regex_match(
      Slurp(dir / "audit.log"),
      std::regex(R"(\{"action":"level","at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","level":2\}\n)")));
}

// A file exactly kRotateAbove bytes long is not rotated. The first write pushes it past the limit,
// and only the next write moves it to audit.log.1 and starts a fresh file that holds just that
// record.
TEST(AuditLog, RotatesOnlyAboveFiveMebibytes) {
  testing::TempDir tmp;
  fs::path file = tmp.path() / "audit.log";
  Writer writer(file, orvane::testing::ManualClock::Make(kAt));
  testing::Spit(file, std::string(kRotateAbove, 'x'));
  writer.Log("a");
  EXPECT_FALSE(fs::exists(tmp.path() / "audit.log.1"));
  EXPECT_GT(fs::file_size(file), kRotateAbove);
  writer.Log("b");
  EXPECT_EQ(Slurp(file), Writer::Line("b", Json::object(), kAt));
  EXPECT_EQ(fs::file_size(tmp.path() / "audit.log.1"),
            kRotateAbove + Writer::Line("a", Json::object(), kAt).size());
}

// A regular file stands where the folder should be, so the writer can neither create the folder
// nor open the log. Log must return quietly, without throwing or crashing the test.
TEST(AuditLog, UnwritablePlacesAreSilent) {
  testing::TempDir tmp;
  testing::Spit(tmp.path() / "blocker", "a file where the folder should be");
  Writer(tmp.path() / "blocker" / "audit.log").Log("x");
  SUCCEED();
}

// Several processes, each with several threads, write across a rotation. Every record must
// arrive whole in exactly one of the two generations.
TEST(AuditLog, ConcurrentWritersAcrossRotationLoseNothing) {
  testing::TempDir tmp;
  fs::path file = tmp.path() / "audit.log";
  // Just below the limit, so the first records rotate it while others are writing.
  testing::Spit(file, std::string(kRotateAbove - 10, '#') + "\n");
  // 4 processes × 3 threads × 300 records means 3600 records are expected across both files.
  constexpr int kProcesses = 4, kThreads = 3, kRecords = 300;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, the inner block joins every jthread before _exit. _exit then skips the test
    // framework's teardown in the forked copy.
    if (pid == 0) {
      {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
          threads.emplace_back([&, t] {
            Writer writer(file);
            for (int i = 0; i < kRecords; ++i) {
              writer.Log("call", {{"p", p}, {"t", t}, {"i", i}, {"pad", std::string(200, 'z')}});
            }
          });
        }
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::tuple<int, int, int>> seen;
  size_t lines = 0;
  for (const char* name : {"audit.log", "audit.log.1"}) {
    std::istringstream in(Slurp(tmp.path() / name));
    for (std::string line; std::getline(in, line);) {
      // Lines starting with # are the padding written before the test, not records.
      if (line.starts_with("#")) continue;
      ++lines;
      Json j = Json::parse(line, nullptr, false);
      ASSERT_FALSE(j.is_discarded()) << "torn record: " << line.substr(0, 80);
      seen.emplace(j["p"].get<int>(), j["t"].get<int>(), j["i"].get<int>());
    }
  }
  // Counting lines and distinct (p, t, i) triples separately catches both duplicated records and
  // lost ones.
  EXPECT_EQ(lines, size_t{kProcesses * kThreads * kRecords});
  EXPECT_EQ(seen.size(), size_t{kProcesses * kThreads * kRecords});
  // The padding must now sit in the old generation, which proves a rotation took place during the
  // run.
  EXPECT_TRUE(Slurp(tmp.path() / "audit.log.1").starts_with("###"));
}

}  // namespace
}  // namespace orvane::audit
