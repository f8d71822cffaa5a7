#include "base/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;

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

TEST(Context, DeadlineEndsWaitsAndCallsHooks) {
  Context ctx = Context::Background().WithTimeout(20ms);
  std::atomic<bool> called = false;
  auto hook = ctx.OnDone([&] { called = true; });
  EXPECT_FALSE(ctx.Sleep(10s));
  ASSERT_TRUE(ctx.Err());
  EXPECT_TRUE(ctx.Err()->Is(ErrDeadline));
  for (int i = 0; i < 500 && !called; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(called);
  // A child cannot outlive its parent's deadline.
  EXPECT_LE(ctx.WithTimeout(1h).Deadline(), ctx.Deadline());
}

TEST(Context, EarlierDeadlineOvertakesALaterOne) {
  Context later = Context::Background().WithTimeout(1h);
  std::this_thread::sleep_for(10ms);  // the watcher now waits for the hour
  Context sooner = Context::Background().WithTimeout(5ms);
  std::atomic<bool> called = false;
  auto hook = sooner.OnDone([&] { called = true; });
  for (int i = 0; i < 1000 && !called; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(called);
}

TEST(Context, CancelWakesSleeperFromAnotherThread) {
  Context ctx = Context::Background().WithCancel();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(10ms);
    ctx.Cancel();
  });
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
