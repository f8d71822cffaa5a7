/*
 * Checks Timer, a single callback that can be rearmed on a Clock, and the Clock that schedules its
 * calls. ManualClock tests advance time by hand to see when callbacks run, that Start replaces and
 * Stop drops, and that a destroyed timer leaves nothing at its clock. System clock tests cover
 * worker threads, StopAndWait waiting behind a running callback, stopped calls never starting
 * under contention, and dropping a clock. Gate holds a callback in mid-run so the test can act
 * while it runs.
 */
#include "base/timer.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/latch.h"

#include "testing/manual_clock.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

TEST(Timer, FiresOnceAtItsTime) {
  auto clock = ManualClock::Make();
  Timer timer(clock);
  std::vector<SystemTime> fired;
  timer.Start(5s, [&] { fired.push_back(clock->Now()); });
  EXPECT_TRUE(timer.Pending());
  clock->Advance(4s);
  EXPECT_TRUE(fired.empty());
  clock->Advance(1s);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0], ManualClock::kStart + 5s);
  EXPECT_FALSE(timer.Pending());
  // A timer that has fired is not rearmed, so nothing more runs an hour later.
  clock->Advance(1h);
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_FALSE(timer.Stop());  // it ran: nothing to drop
}

TEST(Timer, StartReplacesAndStopDrops) {
  auto clock = ManualClock::Make();
  Timer timer(clock);
  std::vector<char> fired;
  timer.Start(5s, [&] { fired.push_back('a'); });
  clock->Advance(3s);
  timer.Start(5s, [&] { fired.push_back('b'); });  // the end moves to 8s
  clock->Advance(3s);
  EXPECT_TRUE(fired.empty());
  clock->Advance(2s);
  EXPECT_EQ(fired, std::vector<char>{'b'});

  timer.Start(1s, [&] { fired.push_back('c'); });
  // Stop returns true only when it removed a call that had not yet begun, so the second Stop finds
  // nothing.
  EXPECT_TRUE(timer.Stop());
  EXPECT_FALSE(timer.Stop());
  clock->Advance(1h);
  EXPECT_EQ(fired, std::vector<char>{'b'});
  EXPECT_EQ(clock->Pending(), 0u);  // dropped at the clock too, not left to linger
}

TEST(Timer, ZeroDelayRunsOnTheClockNotInsideStart) {
  auto clock = ManualClock::Make();
  Timer timer(clock);
  int calls = 0;
  // A negative delay is due at once, but the call still waits for the clock to run its due calls,
  // and Advance(0s) is enough for that.
  timer.Start(-1s, [&] { ++calls; });
  EXPECT_EQ(calls, 0);
  clock->Advance(0s);
  EXPECT_EQ(calls, 1);
}

TEST(Timer, CallbackMayRearmItsTimer) {
  auto clock = ManualClock::Make();
  Timer timer(clock);
  int ticks = 0;
  // tick rearms from inside its own call. Firing at 3, 6 and 9 seconds gives 3 ticks within 10 s,
  // with the next one left pending at 12.
  std::function<void()> tick = [&] {
    ++ticks;
    timer.Start(3s, tick);
  };
  timer.Start(3s, tick);
  clock->Advance(10s);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(timer.Pending());
}

// Destroying a timer cancels its scheduled call at the clock, as the empty Pending count shows.
TEST(Timer, DestroyedTimerNeverFires) {
  auto clock = ManualClock::Make();
  int calls = 0;
  {
    Timer timer(clock);
    timer.Start(1s, [&] { ++calls; });
  }
  clock->Advance(1h);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(clock->Pending(), 0u);
}

TEST(Timer, SystemClockRunsCallbackOnAnotherThread) {
  Timer timer;  // the shared system clock
  std::promise<std::thread::id> ran;
  timer.Start(1ms, [&] { ran.set_value(std::this_thread::get_id()); });
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
  // timer.clock() is the shared system clock, whose Now never runs ahead of system_clock.
  SystemTime read = timer.clock().Now();
  EXPECT_LE(read, std::chrono::system_clock::now());
}

using Gate = testing::Latch;

TEST(Timer, StopAndWaitWaitsForARunningCallback) {
  auto clock = NewSystemClock();
  Timer timer(clock);
  Gate gate;
  std::atomic<int> step = 0;
  std::atomic<int> callback_done_at = 0;
  std::atomic<int> stop_returned_at = 0;
  // The callback blocks in the gate, so the test can call Stop and StopAndWait while it is
  // running.
  timer.Start(0s, [&] {
    gate.EnterAndWait();
    callback_done_at = ++step;
  });
  gate.AwaitEntered();
  EXPECT_FALSE(timer.Stop());  // it has begun: nothing left to drop
  std::jthread stopper([&] {
    timer.StopAndWait();
    stop_returned_at = ++step;
  });
  std::this_thread::sleep_for(20ms);  // give a wrong StopAndWait the chance to return
  EXPECT_EQ(stop_returned_at, 0);
  gate.Open();
  stopper.join();
  EXPECT_EQ(callback_done_at, 1);
  // The step numbers show the callback finished as step 1 before StopAndWait returned as step 2.
  EXPECT_EQ(stop_returned_at, 2);
}

TEST(Timer, StoppedCallbackNeverBeginsUnderContention) {
  auto clock = NewSystemClock();
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::mutex mu;
  std::set<int> ran;
  std::set<int> dropped;
  Timer shared(clock);  // also hammered from every thread at once
  std::atomic<int> shared_runs = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread owns a timer and uses a distinct token per round. Delays of up to 49 µs let
      // Stop race the callback's start.
      threads.emplace_back([&, t] {
        Timer timer(clock);
        for (int i = 0; i < kRounds; ++i) {
          int token = t * kRounds + i;
          timer.Start(std::chrono::microseconds(i % 50), [&, token] {
            std::lock_guard lock(mu);
            ran.insert(token);
          });
          shared.Start(std::chrono::microseconds(i % 7), [&] { ++shared_runs; });
          // A token counts as dropped only when Stop reports it removed the call, and such a token
          // must never appear in ran.
          if (i % 2 == 1 && timer.Stop()) {
            std::lock_guard lock(mu);
            dropped.insert(token);
          }
          if (i % 3 == 0) shared.Stop();
          if (i % 10 == 0) std::this_thread::sleep_for(50us);
        }
        // No callback of this thread's timer is still running once the thread ends.
        timer.StopAndWait();
      });
    }
  }
  shared.StopAndWait();
  for (int token : dropped) EXPECT_FALSE(ran.contains(token)) << token;
  // Every Start replaces the shared timer's pending call, so runs cannot outnumber the Starts.
  EXPECT_LE(shared_runs, kThreads * kRounds);
}

TEST(Timer, MayBeDestroyedFromItsOwnCallback) {
  // The timer holds the only reference to its clock, so the clock goes with it, on the
  // clock's own worker thread.
  auto timer = std::make_unique<Timer>(NewSystemClock());
  std::promise<void> done;
  timer->Start(0s, [&] {
    timer.reset();
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
}

// Dropping the last reference to the clock waits for the call held in the gate, which opens after
// 10 ms. It discards the call due an hour later.
TEST(Timer, DroppingTheClockJoinsRunningCallsAndDropsPendingOnes) {
  auto clock = NewSystemClock();
  Gate gate;
  std::atomic<bool> finished = false;
  std::atomic<bool> late = false;
  clock->Schedule(0s, [&] {
    gate.EnterAndWait();
    finished = true;
  });
  clock->Schedule(1h, [&] { late = true; });
  gate.AwaitEntered();
  std::jthread opener([&] {
    std::this_thread::sleep_for(10ms);
    gate.Open();
  });
  clock.reset();  // waits for the running call, not for the hour
  EXPECT_TRUE(finished);
  EXPECT_FALSE(late);
}

TEST(Clock, CancelDropsOnlyWhatHasNotBegun) {
  auto clock = NewSystemClock();
  std::promise<void> ran;
  auto first = clock->Schedule(0s, [&] { ran.set_value(); });
  auto second = clock->Schedule(1h, [] { FAIL() << "cancelled call ran"; });
  ASSERT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);
  // first has already run, so Cancel returns false. second is removed only once, and an unknown id
  // just returns false.
  EXPECT_FALSE(clock->Cancel(first));
  EXPECT_TRUE(clock->Cancel(second));
  EXPECT_FALSE(clock->Cancel(second));
  EXPECT_FALSE(clock->Cancel(12345));
}

TEST(Clock, SystemClockRunsManyCallsOnFewThreads) {
  auto clock = NewSystemClock();
  constexpr int kCalls = 200;
  std::mutex mu;
  std::set<std::thread::id> threads;
  int calls = 0;
  std::promise<void> all;
  for (int i = 0; i < kCalls; ++i) {
    clock->Schedule(std::chrono::microseconds(i % 13), [&] {
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
      if (++calls == kCalls) all.set_value();
    });
  }
  ASSERT_EQ(all.get_future().wait_for(60s), std::future_status::ready);
  std::lock_guard lock(mu);
  // 200 calls with short delays ran on at most 4 distinct threads.
  EXPECT_LE(threads.size(), 4u);
}

TEST(Clock, BlockedCallbackDoesNotHoldUpTheNext) {
  auto clock = NewSystemClock();
  Gate gate;
  // With one worker stuck in the gate, the next due call must still run.
  clock->Schedule(0s, [&] { gate.EnterAndWait(); });
  gate.AwaitEntered();
  std::promise<void> next;
  clock->Schedule(0s, [&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(60s), std::future_status::ready);
  gate.Open();
}

}  // namespace
}  // namespace orvane
