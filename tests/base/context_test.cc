#include "base/context.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "testing/manual_clock.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

TEST(Context, CancelEndsChildrenNotParents) {
  Context root = Context::Background();
  Context parent = root.WithCancel();
  Context child = parent.WithCancel();
  Context grandchild = child.WithTimeout(1h);
  child.Cancel();
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(child.Done());
  ASSERT_TRUE(grandchild.Err());
  EXPECT_TRUE(grandchild.Err()->Is(ErrCanceled));
  // A child of an ended context starts ended.
  EXPECT_TRUE(child.WithCancel().Done());
}

TEST(Context, DeadlineOnItsClockEndsWaitsAndCallsHooks) {
  auto clock = ManualClock::Make();
  Context ctx = Context::Background(clock).WithTimeout(20ms);
  EXPECT_EQ(ctx.Deadline(), ManualClock::kStart + 20ms);
  EXPECT_EQ(ctx.WithCancel().clock(), clock);  // children run on the root's clock
  bool called = false;
  auto hook = ctx.OnDone([&] { called = true; });
  clock->Advance(19ms);
  EXPECT_FALSE(ctx.Done());
  clock->Advance(1ms);
  EXPECT_TRUE(called);
  ASSERT_TRUE(ctx.Err());
  EXPECT_TRUE(ctx.Err()->Is(ErrDeadline));
  EXPECT_FALSE(ctx.Sleep(10s));
  ctx.Wait();
  // A child cannot outlive its parent's deadline; a past deadline ends a child at once.
  EXPECT_EQ(ctx.WithTimeout(1h).Deadline(), ctx.Deadline());
  EXPECT_TRUE(Context::Background(clock).WithDeadline(clock->Now()).Done());
}

TEST(Context, EarlierDeadlineOvertakesALaterOne) {
  auto clock = ManualClock::Make();
  Context root = Context::Background(clock);
  Context later = root.WithTimeout(1h);
  Context sooner = root.WithTimeout(5ms);
  clock->Advance(5ms);
  EXPECT_TRUE(sooner.Done());
  EXPECT_FALSE(later.Done());
  // An ended or dropped context takes its deadline off the clock.
  later.Cancel();
  EXPECT_EQ(clock->Pending(), 0u);
  { Context dropped = root.WithTimeout(1h); }
  EXPECT_EQ(clock->Pending(), 0u);
}

// Sleeps for `length` on a thread of its own, moves the clock on by `step` once the sleep
// waits (its wake-up scheduled beside the deadline), and returns what the sleep returned.
bool SleepWhileAdvancing(ManualClock& clock, const Context& ctx, Clock::Duration length,
                         Clock::Duration step) {
  std::promise<bool> slept;
  auto result = slept.get_future();
  std::jthread sleeper([&] { slept.set_value(ctx.Sleep(length)); });
  while (clock.Pending() < 2) std::this_thread::yield();
  clock.Advance(step);
  return result.get();
}

TEST(Context, SleepWaitsForItsClock) {
  auto clock = ManualClock::Make();
  Context ctx = Context::Background(clock).WithTimeout(1h);
  EXPECT_TRUE(SleepWhileAdvancing(*clock, ctx, 10min, 10min));
  // A sleep past the deadline ends with the context.
  EXPECT_FALSE(SleepWhileAdvancing(*clock, ctx, 2h, 50min));
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(clock->Pending(), 0u);  // the cut sleep's wake-up left the clock too
}

TEST(Context, SystemClockDeadlineEndsTheContext) {
  Context ctx = Context::Background().WithTimeout(5ms);
  ctx.Wait();
  ASSERT_TRUE(ctx.Err());
  EXPECT_TRUE(ctx.Err()->Is(ErrDeadline));
  EXPECT_EQ(ctx.clock(), SystemClock());
}

TEST(Context, CancelWakesSleeperFromAnotherThread) {
  Context ctx = Context::Background().WithCancel();
  std::jthread canceller([&] { ctx.Cancel(); });
  EXPECT_FALSE(ctx.Sleep(1h));
  EXPECT_TRUE(Context::Background().Sleep(1ms));
}

TEST(Context, DroppedHookIsNeverCalled) {
  Context ctx = Context::Background().WithCancel();
  int calls = 0;
  { auto hook = ctx.OnDone([&] { ++calls; }); }
  auto kept = ctx.OnDone([&] { ++calls; });
  ctx.Cancel();
  ctx.Cancel();
  EXPECT_EQ(calls, 1);
  auto late = ctx.OnDone([&] { ++calls; });  // already ended: runs at once
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace orvane
