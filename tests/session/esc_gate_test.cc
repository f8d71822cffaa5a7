/*
 * Tests EscGate, which takes a key by calling its hold hook and gives it back by calling release,
 * each followed by changed, as a session starts, calls begin and end, and a grace time passes on a
 * manual clock. Started takes the key at once, Begin(true) takes it again during a session, and
 * the last End of overlapping calls schedules the release after the grace time. Stopped gives the
 * key back at once and cancels any scheduled release. Without frees the key around one action and
 * takes it back afterwards without calling changed. The fixture records each hook call as a string
 * so a test can compare their exact order.
 */
#include "session/esc_gate.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/manual_clock.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using Calls = std::vector<std::string>;

class EscGateTest : public ::testing::Test {
 protected:
  // Each gate waits `after` before giving the key back, and its hooks only append their names, so
  // hold, release and changed can be checked in order.
  std::unique_ptr<EscGate> Make(Clock::Duration after = 20s) {
    return std::make_unique<EscGate>(EscGate::Options{.clock = clock_,
                                                      .hold = [this] { Add("hold"); },
                                                      .release = [this] { Add("release"); },
                                                      .changed = [this] { Add("changed"); },
                                                      .after = after});
  }
  // A release can fire from a timer thread while the test thread reads the list, so calls_ is only
  // touched under mu_.
  void Add(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  // Returns every call since the previous Take and empties the list, so each check sees only the
  // calls its own steps caused.
  Calls Take() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }

  // Taking the key is hold then changed; giving it back is release then changed.
  const Calls kTaken{"hold", "changed"};
  const Calls kGivenBack{"release", "changed"};
  std::shared_ptr<ManualClock> clock_ = ManualClock::Make();
  std::mutex mu_;
  Calls calls_;
};

TEST_F(EscGateTest, SessionStartedWhileIdleHoldsForTheGraceTime) {
  auto gate = Make();
  gate->Started();
  EXPECT_TRUE(gate->Held());
  EXPECT_EQ(Take(), kTaken);
  // One nanosecond short of the 20s grace time the key is still held; at exactly 20s the release
  // fires, so the grace time ends at its length, not after it.
  clock_->Advance(20s - 1ns);
  EXPECT_TRUE(gate->Held());
  clock_->Advance(1ns);
  EXPECT_FALSE(gate->Held());
  EXPECT_EQ(Take(), kGivenBack);

  // The next call of the session takes the key again.
  gate->Begin(true);
  EXPECT_EQ(Take(), kTaken);
  gate->End();
  clock_->Advance(20s);
  EXPECT_EQ(Take(), kGivenBack);
}

TEST_F(EscGateTest, SessionStartedDuringACallHoldsUntilGraceAfterIt) {
  auto gate = Make();
  gate->Begin(false);  // the call that starts the session runs outside one
  // Begin(false) outside a session takes nothing and calls no hook.
  EXPECT_TRUE(Take().empty());
  gate->Started();
  EXPECT_EQ(Take(), kTaken);
  // While a call is in progress no amount of time gives the key back; the grace time only starts
  // at End.
  clock_->Advance(1h);
  EXPECT_TRUE(gate->Held());
  gate->End();
  clock_->Advance(20s);
  EXPECT_FALSE(gate->Held());
  EXPECT_EQ(Take(), kGivenBack);
}

TEST_F(EscGateTest, OverlappingCallsReleaseAfterTheLastOne) {
  auto gate = Make();
  gate->Started();
  gate->Begin(true);
  gate->Begin(true);
  // The second Begin while held adds no hook calls; it only raises the count of calls in progress
  // to two.
  EXPECT_EQ(Take(), kTaken);  // taken once
  gate->End();
  clock_->Advance(15s);
  gate->End();
  clock_->Advance(15s);  // 30s after the first end, 15s after the second
  EXPECT_TRUE(gate->Held());
  // The release is due 20s after the second End, reached after 15s plus these 5s.
  clock_->Advance(5s);
  EXPECT_FALSE(gate->Held());
  EXPECT_EQ(Take(), kGivenBack);
}

TEST_F(EscGateTest, StoppedGivesTheKeyBackAtOnceAndCancelsTheRelease) {
  auto gate = Make();
  gate->Started();
  clock_->Advance(10s);
  // Stopped at 10s frees the key at once, and the release Started had scheduled for 20s never
  // fires afterwards.
  gate->Stopped();
  EXPECT_FALSE(gate->Held());
  EXPECT_EQ(Take(), (Calls{"hold", "changed", "release", "changed"}));
  clock_->Advance(1h);
  EXPECT_TRUE(Take().empty());
  gate->Stopped();  // not held: nothing to give back
  EXPECT_TRUE(Take().empty());
}

TEST_F(EscGateTest, EndWithoutBeginKeepsTheCountAtZero) {
  auto gate = Make();
  // Two Ends with no Begin are expected to leave the count at zero, so the single Begin below
  // keeps the key held for a whole hour.
  gate->End();
  gate->End();
  gate->Started();
  gate->Begin(true);  // one call in progress, whatever came before
  clock_->Advance(1h);
  EXPECT_TRUE(gate->Held());
  gate->End();
  clock_->Advance(20s);
  EXPECT_FALSE(gate->Held());
}

TEST_F(EscGateTest, CallsOutsideASessionNeverTakeTheKey) {
  auto gate = Make();
  // Begin(false) marks calls that run outside a session; however they nest, they never take the
  // key.
  gate->Begin(false);
  gate->Begin(false);
  gate->End();
  gate->End();
  clock_->Advance(1h);
  EXPECT_FALSE(gate->Held());
  EXPECT_TRUE(Take().empty());
}

TEST_F(EscGateTest, GraceTimeOfZeroOrLessIsTwentySeconds) {
  // A grace time of zero or less acts as 20s: held at 20s minus 1ns, free at 20s, while a positive
  // value such as 2s is used as given.
  for (Clock::Duration after : {Clock::Duration(0s), Clock::Duration(-3s)}) {
    auto gate = Make(after);
    gate->Started();
    clock_->Advance(20s - 1ns);
    EXPECT_TRUE(gate->Held());
    clock_->Advance(1ns);
    EXPECT_FALSE(gate->Held());
  }
  auto quick = Make(2s);
  quick->Started();
  clock_->Advance(2s);
  EXPECT_FALSE(quick->Held());
}

TEST_F(EscGateTest, WithoutGivesTheKeyBackForTheAction) {
  auto gate = Make();
  Error pressed("the key press failed");
  // The action always fails with `pressed`, so each case also checks that Without hands back the
  // action's own error unchanged.
  auto action = [&](std::function<void()> inside) {
    return gate->Without([&]() -> Status {
      Add("action");
      if (inside) inside();
      return Fail(pressed);
    });
  };

  // Free: the action runs with no hook calls, and its error comes back.
  Status s = action(nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "the key press failed");
  EXPECT_EQ(Take(), Calls{"action"});

  // Held: released before, taken again after, without telling the indicator.
  gate->Started();
  Take();
  // Inside the action Held() still reports true although release has run; afterwards hold runs
  // again with no changed call.
  EXPECT_FALSE(action([&] { EXPECT_TRUE(gate->Held()); }));
  EXPECT_EQ(Take(), (Calls{"release", "action", "hold"}));
  EXPECT_TRUE(gate->Held());

  // The session ends during the action: the key stays free.
  EXPECT_FALSE(action([&] { gate->Stopped(); }));
  // Stopped inside the action releases a second time and calls changed, and Without then leaves
  // the key free instead of taking it back.
  EXPECT_EQ(Take(), (Calls{"release", "action", "release", "changed"}));
  EXPECT_FALSE(gate->Held());
  EXPECT_TRUE(gate->Without([] { return Status{}; }));
}

// Six threads run 400 iterations each on a real clock with a 50us grace time; thread 0 calls
// Started at multiples of 100 and Stopped at other multiples of 50, the rest begin and end calls.
// After a final Stopped the key must be free, every hold matched by a release, and each of them
// followed by one changed.
TEST(EscGateConcurrency, HoldsAndReleasesStayBalanced) {
  std::atomic<int> holds = 0, releases = 0, changes = 0;
  {
    EscGate gate(EscGate::Options{.clock = NewSystemClock(),
                                  .hold = [&] { ++holds; },
                                  .release = [&] { ++releases; },
                                  .changed = [&] { ++changes; },
                                  .after = 50us});
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < 400; ++i) {
            if (t == 0 && i % 50 == 0) {
              i % 100 ? gate.Stopped() : gate.Started();
              continue;
            }
            // i % 3 != 0 marks two of every three calls as inside a session.
            gate.Begin(i % 3 != 0);
            if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(i % 60));
            gate.Held();
            gate.End();
          }
        });
      }
    }
    gate.Stopped();
    EXPECT_FALSE(gate.Held());
  }
  EXPECT_GT(holds, 0);
  EXPECT_EQ(holds, releases);
  EXPECT_EQ(changes, holds + releases);
}

// The release hook blocks until `open` is set; destroying the gate is expected to wait for that
// running hook, so destroyed stays false for 20ms and exactly one release is counted.
TEST(EscGateLifetime, DestroyingWaitsForAFiringRelease) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, open = false;
  std::atomic<int> releases = 0;
  auto gate = std::make_unique<EscGate>(EscGate::Options{.clock = NewSystemClock(),
                                                         .release =
                                                             [&] {
                                                               std::unique_lock lock(mu);
                                                               entered = true;
                                                               cv.notify_all();
                                                               cv.wait(lock, [&] { return open; });
                                                               ++releases;
                                                             },
                                                         .after = 1ms});
  // With a 1ms grace time the release falls due almost at once on a timer thread and then blocks
  // inside the hook.
  gate->Started();
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  std::atomic<bool> destroyed = false;
  std::jthread destroyer([&] {
    gate.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(destroyed);
  {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  destroyer.join();
  EXPECT_EQ(releases, 1);
}

}  // namespace
}  // namespace orvane::session
