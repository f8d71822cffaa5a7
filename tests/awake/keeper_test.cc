#include "awake/keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testing/manual_clock.h"

namespace orvane::awake {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// Counts holds and releases; can refuse, and can lose its hold as if the helper died.
class FakeHolder : public platform::WakeHolder {
 public:
  Status Hold() override {
    if (!refuse.empty()) return Fail(refuse);
    ++holds;
    holding = true;
    return {};
  }
  void Release() override {
    if (holding) ++releases;
    holding = false;
  }
  bool Holding() override { return holding; }

  std::string refuse;
  std::atomic<int> holds = 0, releases = 0;
  std::atomic<bool> holding = false;
};

struct Fixture {
  std::shared_ptr<ManualClock> clock = ManualClock::Make();
  std::shared_ptr<FakeHolder> holder = std::make_shared<FakeHolder>();
  std::atomic<bool> mains = true;
  std::atomic<int> power_checks = 0;
  std::vector<std::string> log;
  Keeper keeper{{.clock = clock,
                 .holder = holder,
                 .on_power =
                     [this] {
                       ++power_checks;
                       return mains.load();
                     },
                 .log = [this](std::string_view line) { log.emplace_back(line); }}};
};

// Runs the keeper's loop on a task of its own for the test's lifetime.
class Running {
 public:
  Running(Keeper& keeper, ManualClock& clock) : ctx_(Context::Background().WithCancel()) {
    task_ = std::jthread([&keeper, ctx = ctx_] { keeper.Run(ctx); });
    // The loop has armed its ticker once the clock holds a call.
    while (clock.Pending() == 0) std::this_thread::yield();
  }
  ~Running() { Stop(); }
  void Stop() {
    ctx_.Cancel();
    if (task_.joinable()) task_.join();
  }

 private:
  Context ctx_;
  std::jthread task_;
};

TEST(Keeper, OnBatteryNothingIsHeldUntilATouchOnMains) {
  Fixture f;
  Running run(f.keeper, *f.clock);
  f.mains = false;
  f.keeper.Touch();
  EXPECT_FALSE(f.keeper.Held());
  // Plugging in does not take the hold by itself, not even at a tick.
  f.mains = true;
  f.clock->Advance(2min);
  EXPECT_FALSE(f.keeper.Held());
  EXPECT_EQ(f.holder->holds, 0);
  f.keeper.Touch();
  EXPECT_TRUE(f.keeper.Held());
  EXPECT_EQ(f.holder->holds, 1);
}

TEST(Keeper, UnpluggingReleasesAtTheNextTick) {
  Fixture f;
  Running run(f.keeper, *f.clock);
  f.keeper.Touch();
  ASSERT_TRUE(f.keeper.Held());
  f.mains = false;
  f.clock->Advance(29s);
  EXPECT_TRUE(f.keeper.Held());
  f.clock->Advance(1s);
  EXPECT_FALSE(f.keeper.Held());
  EXPECT_EQ(f.holder->releases, 1);
}

TEST(Keeper, TouchesKeepOneHoldAndTenQuietMinutesEndIt) {
  Fixture f;
  Running run(f.keeper, *f.clock);
  f.keeper.Touch();
  int checks = f.power_checks;
  for (int i = 0; i < 5; ++i) {
    f.clock->Advance(4min);
    f.keeper.Touch();
  }
  EXPECT_EQ(f.holder->holds, 1);
  EXPECT_TRUE(f.keeper.Held());
  // While held, a touch only moves the window; the ticks look at the power.
  EXPECT_EQ(f.power_checks - checks, 40);  // 20 minutes of ticks, no check by a touch

  // The last touch was at 20:00 (a tick time); the ticks up to 30:00 keep the hold, the one
  // at 30:30 ends it.
  f.clock->Advance(10min);
  EXPECT_TRUE(f.keeper.Held());
  f.clock->Advance(30s);
  EXPECT_FALSE(f.keeper.Held());
  EXPECT_EQ(f.holder->releases, 1);
  // A new touch takes a new hold.
  f.keeper.Touch();
  EXPECT_EQ(f.holder->holds, 2);
}

TEST(Keeper, StoppingTheLoopLetsGo) {
  Fixture f;
  Running run(f.keeper, *f.clock);
  f.keeper.Touch();
  ASSERT_TRUE(f.keeper.Held());
  run.Stop();
  EXPECT_FALSE(f.keeper.Held());
  EXPECT_EQ(f.holder->releases, 1);
  EXPECT_EQ(f.clock->Pending(), 0u);  // no tick left behind
}

TEST(Keeper, AFailedHoldIsToldOnceAndTriedAgain) {
  Fixture f;
  f.holder->refuse = "cannot keep the computer awake: systemd is not running on this system";
  f.keeper.Touch();
  f.keeper.Touch();
  EXPECT_FALSE(f.keeper.Held());
  EXPECT_EQ(f.log, std::vector<std::string>{f.holder->refuse});
  f.holder->refuse.clear();
  f.keeper.Touch();
  EXPECT_TRUE(f.keeper.Held());
}

TEST(Keeper, AHoldThatEndedByItselfIsTakenAgainByTheNextTouch) {
  Fixture f;
  Running run(f.keeper, *f.clock);
  f.keeper.Touch();
  f.holder->holding = false;  // the helper program died
  f.clock->Advance(30s);
  EXPECT_FALSE(f.keeper.Held());
  f.keeper.Touch();
  EXPECT_TRUE(f.keeper.Held());
  EXPECT_EQ(f.holder->holds, 2);
}

TEST(Keeper, DestroyingTheKeeperLetsGo) {
  auto holder = std::make_shared<FakeHolder>();
  {
    Keeper keeper(
        {.clock = ManualClock::Make(), .holder = holder, .on_power = [] { return true; }});
    keeper.Touch();
    EXPECT_TRUE(holder->holding);
  }
  EXPECT_FALSE(holder->holding);
}

}  // namespace
}  // namespace orvane::awake
