#include "screen/watcher.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/manual_clock.h"

namespace orvane::screen {
namespace {

using namespace std::chrono_literals;

// A backend that only reports the input activity the test sets.
class IdleBackend : public Backend {
 public:
  Result<Captured> Capture(const Context&) override { return Fail("no"); }
  Status Do(const Context&, const Input&, const Frame&) override { return {}; }
  Permissions Allowed() override { return {}; }
  void Ask(std::string_view) override {}
  InputActivity Activity() override { return activity; }
  InputActivity activity;
};

class WatcherTest : public ::testing::Test {
 protected:
  // The system saw input `ago` before now; the program's own input was at `own`.
  void Saw(std::chrono::duration<double> ago, SystemTime own) {
    backend_.activity = {.seconds_since_input = ago.count(), .last_own = own};
  }
  SystemTime Now() { return clock_->Now(); }

  std::shared_ptr<testing::ManualClock> clock_ = testing::ManualClock::Make();
  IdleBackend backend_;
  Watcher watcher_{backend_, clock_};
};

TEST_F(WatcherTest, StartsAtTheZeroTime) {
  backend_.activity = {};
  EXPECT_EQ(watcher_.LastHuman(), SystemTime{});
}

TEST_F(WatcherTest, InputSoonAfterTheProgramsOwnIsNotThePersons) {
  SystemTime click = Now();
  clock_->Advance(100ms);
  Saw(0s, click);  // input 100 ms after the program's click
  EXPECT_EQ(watcher_.LastHuman(), SystemTime{});
  clock_->Advance(100ms);
  Saw(0s, click);  // 200 ms after it
  EXPECT_EQ(watcher_.LastHuman(), Now());
}

TEST_F(WatcherTest, NeverMovesBackwards) {
  clock_->Advance(10s);
  Saw(1s, SystemTime{});
  SystemTime seen = Now() - 1s;
  EXPECT_EQ(watcher_.LastHuman(), seen);
  Saw(5s, SystemTime{});  // an older answer
  EXPECT_EQ(watcher_.LastHuman(), seen);
}

TEST_F(WatcherTest, UnknownIdleTimesKeepTheStoredTime) {
  clock_->Advance(10s);
  Saw(2s, SystemTime{});
  SystemTime seen = watcher_.LastHuman();
  for (double bad : {-1.0, double(NAN), double(INFINITY)}) {
    backend_.activity.seconds_since_input = bad;
    EXPECT_EQ(watcher_.LastHuman(), seen);
  }
}

}  // namespace
}  // namespace orvane::screen
