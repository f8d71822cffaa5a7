/*
 * Tests Manager, which keeps one session at a time with an id, purpose, end time, files flag and
 * optional plan of one-use commands and buttons, and reports starts, renewals and ends to its
 * hooks. StartPlanned starts a session or, while one is active, renews it under the same id, and
 * arms an end timer and, for sessions without a plan, a quiet spell counted from the last finished
 * Working mark. End, either timer, or a start after the end time end a session once, and
 * EndedRecently stays true for 30 minutes after. Manual clocks step the tests across timer edges;
 * real clocks and many threads check that hook calls stay balanced and that destruction waits for
 * a running timer.
 */
#include "session/manager.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/latch.h"

#include "testing/manual_clock.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using Duration = Manager::Duration;

// Hook calls as text, in order: "start <id>", "renew <id>", "end <reason>".
class Hooks {
 public:
  void Wire(Manager::Options& o) {
    // A renewal keeps the session's id, so the renewed flag is what tells "renew" apart from
    // "start" in the recorded text.
    o.on_start = [this](const Session& s, bool renewed) {
      Add((renewed ? "renew " : "start ") + s.id);
    };
    o.on_end = [this](std::string_view reason) { Add("end " + std::string(reason)); };
  }
  // The end hook can run on a timer thread while the test thread takes the list, so calls_ is
  // guarded by mu_.
  void Add(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class ManagerTest : public ::testing::Test {
 protected:
  // A quiet spell of zero is passed by default; later tests show it acts as five minutes.
  std::unique_ptr<Manager> Make(Duration quiet = {}) {
    Manager::Options o{.clock = clock_, .quiet = quiet};
    hooks_.Wire(o);
    return std::make_unique<Manager>(std::move(o));
  }

  std::shared_ptr<ManualClock> clock_ = ManualClock::Make();
  Hooks hooks_;
};

// Having a plan makes a session planned, which changes its length cap and spares it the quiet
// spell.
Plan SomePlan() { return Plan{.id = "p", .commands = {"ls"}}; }

// Lengths of zero or less become 10 minutes; an unplanned session is capped at 30 minutes (45 min
// gives 30) and a planned one at 2 hours (3h gives 2h), while 20, 90 and 120 minutes pass
// unchanged.
TEST_F(ManagerTest, LengthsAreDefaultedAndCapped) {
  struct Case {
    Duration asked;
    bool planned;
    Duration want;
  } cases[] = {
      {0s, false, 10min},    {-5min, false, 10min}, {0s, true, 10min},    {20min, false, 20min},
      {45min, false, 30min}, {3h, true, 2h},        {90min, true, 90min}, {2h, true, 2h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.asked.count() << "ns planned " << c.planned);
    auto m = Make(24h);  // keep the quiet spell out of the way
    SystemTime start = clock_->Now();
    std::optional<Plan> plan;
    if (c.planned) plan = SomePlan();
    Session s = m->StartPlanned("p", c.asked, false, plan);
    EXPECT_EQ(s.until, start + c.want);
    EXPECT_EQ(hooks_.Take(), std::vector<std::string>{"start " + s.id});
    // The session is active until 1ns before start plus its length and ends with reason "time" at
    // exactly that moment.
    clock_->Advance(c.want - 1ns);
    EXPECT_TRUE(m->Active());
    clock_->Advance(1ns);
    EXPECT_FALSE(m->Active());
    EXPECT_EQ(hooks_.Take(), std::vector<std::string>{"end time"});
  }
}

// Ids are 16 lowercase hex characters, and a session started after End gets a different id.
TEST_F(ManagerTest, IdsAreFreshRandomHex) {
  auto m = Make();
  Session first = m->StartPlanned("", 0s, false, std::nullopt);
  EXPECT_EQ(first.id.size(), 16u);
  EXPECT_EQ(first.id.find_first_not_of("0123456789abcdef"), std::string::npos) << first.id;
  EXPECT_TRUE(m->End(kEndDone));
  Session second = m->StartPlanned("", 0s, false, std::nullopt);
  EXPECT_NE(first.id, second.id);
}

TEST_F(ManagerTest, RenewalKeepsIdAndRestartsTheEnd) {
  auto m = Make(24h);
  Session first = m->StartPlanned("sort photos", 10min, false, SomePlan());
  clock_->Advance(5min);
  // Renewing at 5 minutes with a 10-minute length moves the end to 15 minutes; the empty purpose
  // keeps the old one, and the missing plan drops the old plan, so "ls" no longer passes.
  Session renewed = m->StartPlanned("", 10min, true, std::nullopt);
  EXPECT_EQ(renewed.id, first.id);
  EXPECT_EQ(renewed.purpose, "sort photos");  // kept: no new purpose given
  EXPECT_EQ(renewed.until, ManualClock::kStart + 15min);
  EXPECT_TRUE(renewed.files);
  EXPECT_FALSE(renewed.plan);  // renewing without a plan drops the old one
  EXPECT_FALSE(m->UseCommand("ls"));
  EXPECT_EQ(hooks_.Take(), (std::vector<std::string>{"start " + first.id, "renew " + first.id}));

  clock_->Advance(5min);  // the first end passes
  EXPECT_TRUE(m->Active());
  // A start during an active session renews it even with a new purpose, which replaces the old;
  // done at 10 minutes, it moves the end to 20, reached by the next advance.
  EXPECT_EQ(m->StartPlanned("file taxes", 10min, false, std::nullopt).purpose, "file taxes");
  clock_->Advance(10min);
  EXPECT_FALSE(m->Active());
  EXPECT_EQ(hooks_.Take(), (std::vector<std::string>{"renew " + first.id, "end time"}));
}

// Quiet of 5 minutes: the second mark is opened at 4 minutes and closed at 14, so the quiet spell
// runs from 14 and ends the session at 19 minutes with reason "quiet", well before its 30-minute
// length.
TEST_F(ManagerTest, QuietSpellCountsFromTheLastCall) {
  auto m = Make(5min);
  m->StartPlanned("", 30min, false, std::nullopt);
  hooks_.Take();
  auto first = m->Working();
  clock_->Advance(4min);
  auto second = m->Working();
  first();
  first();  // a second call of the same end must not end the other call's mark
  clock_->Advance(10min);
  EXPECT_TRUE(m->Active()) << "a call is still in progress";
  second();
  clock_->Advance(5min - 1ns);
  EXPECT_TRUE(m->Active());
  clock_->Advance(1ns);
  EXPECT_FALSE(m->Active());
  EXPECT_EQ(hooks_.Take(), std::vector<std::string>{"end quiet"});
}

TEST_F(ManagerTest, QuietSpellDefaultsToFiveMinutesAndSparesPlannedSessions) {
  auto m = Make(0s);
  // Quiet of zero becomes five minutes, so this unplanned session ends quiet after 5 minutes.
  m->StartPlanned("", 0s, false, std::nullopt);
  clock_->Advance(5min);
  EXPECT_FALSE(m->Active());

  // A fresh planned session at 5 minutes with a finished Working mark is still active at 64
  // minutes, since planned sessions have no quiet spell.
  m->StartPlanned("", 1h, false, SomePlan());
  m->Working()();
  clock_->Advance(59min);
  EXPECT_TRUE(m->Active());
  // Renewing without the plan brings the quiet spell back.
  m->StartPlanned("", 1h, false, std::nullopt);
  clock_->Advance(5min);
  EXPECT_FALSE(m->Active());
  // The hook calls are start, end quiet, start, renew, end quiet; only the first, second and last
  // are checked.
  auto calls = hooks_.Take();
  EXPECT_EQ(calls.front().substr(0, 6), "start ");
  EXPECT_EQ(calls[1], "end quiet");
  EXPECT_EQ(calls.back(), "end quiet");
}

// Each listed command passes once per listing, matched exactly: "ls" listed twice passes twice,
// while a change of case or a trailing space fails. Used steps are removed, leaving only the
// unused command.
TEST_F(ManagerTest, PlanStepsAreUsedUpOnce) {
  auto m = Make();
  EXPECT_FALSE(m->UseCommand("ls"));  // no session
  Plan plan{.commands = {"ls", "rm -r build", "ls"},
            .buttons = {{.site = "mail.example.com", .label = "Send"}}};
  m->StartPlanned("", 1h, false, plan);
  EXPECT_TRUE(m->UseCommand("ls"));
  EXPECT_TRUE(m->UseCommand("ls"));  // listed twice
  EXPECT_FALSE(m->UseCommand("ls"));
  EXPECT_FALSE(m->UseCommand("LS"));
  EXPECT_FALSE(m->UseCommand("rm -r build "));
  EXPECT_EQ(m->Active()->plan->commands, std::vector<std::string>{"rm -r build"});

  // Buttons match on site and label exactly, in that order, and pass once; after End no step
  // passes.
  EXPECT_FALSE(m->UseButton("Mail.example.com", "Send"));
  EXPECT_FALSE(m->UseButton("mail.example.com", "send"));
  EXPECT_FALSE(m->UseButton("Send", "mail.example.com"));
  EXPECT_TRUE(m->UseButton("mail.example.com", "Send"));
  EXPECT_FALSE(m->UseButton("mail.example.com", "Send"));

  m->End(kEndDone);
  EXPECT_FALSE(m->UseCommand("rm -r build"));
}

// Sessions from StartPlanned and Active are copies: changes to the caller's plan, the started
// session or an earlier Active result do not reach the manager, and a UseCommand does not reach an
// earlier copy.
TEST_F(ManagerTest, CopiesHandedOutAreTheCallersOwn) {
  auto m = Make();
  Plan plan{.commands = {"a", "b"}};
  Session started = m->StartPlanned("", 1h, false, plan);
  plan.commands.push_back("c");  // the caller's plan is not the session's
  started.plan->commands.clear();
  auto active = m->Active();
  active->plan->commands.push_back("d");
  EXPECT_EQ(m->Active()->plan->commands, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(m->UseCommand("a"));
  EXPECT_EQ(active->plan->commands, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_FALSE(m->Active()->joined);
}

// End returns true only when a session was running; with none it calls no hook and leaves
// EndedRecently false. Each reason reaches the end hook as given, and no timer of an ended session
// fires later.
TEST_F(ManagerTest, EndReportsWhetherASessionRan) {
  auto m = Make();
  EXPECT_FALSE(m->End(kEndDone));
  EXPECT_FALSE(m->EndedRecently());  // `ended` untouched
  EXPECT_TRUE(hooks_.Take().empty());
  for (std::string_view reason : {kEndDone, kEndEsc, kEndStop}) {
    m->StartPlanned("", 0s, false, std::nullopt);
    hooks_.Take();
    EXPECT_TRUE(m->End(reason));
    EXPECT_FALSE(m->End(reason));
    EXPECT_FALSE(m->Active());
    EXPECT_EQ(hooks_.Take(), std::vector<std::string>{"end " + std::string(reason)});
  }
  clock_->Advance(1h);
  EXPECT_TRUE(hooks_.Take().empty()) << "timers of an ended session fired";
}

// EndedRecently turns true at an end and false exactly 30 minutes later: still true at 30 minutes
// minus 1ns.
TEST_F(ManagerTest, EndedRecentlyLastsThirtyMinutes) {
  auto m = Make();
  EXPECT_FALSE(m->EndedRecently());
  m->StartPlanned("", 0s, false, std::nullopt);
  EXPECT_FALSE(m->EndedRecently());
  m->End(kEndEsc);
  EXPECT_TRUE(m->EndedRecently());
  clock_->Advance(30min - 1ns);
  EXPECT_TRUE(m->EndedRecently());
  clock_->Advance(1ns);
  EXPECT_FALSE(m->EndedRecently());

  // The rule holds while a newer session runs, and only for the 30 minutes.
  m->StartPlanned("", 0s, false, std::nullopt);
  clock_->Advance(5min);  // ended by the quiet spell
  EXPECT_EQ(hooks_.Take().back(), "end quiet");
  // The quiet end came at 35 minutes after the earlier end's window opened; 29 minutes on, a new
  // planned session starts while that end is still recent.
  clock_->Advance(29min);
  m->StartPlanned("", 1h, false, SomePlan());
  EXPECT_TRUE(m->EndedRecently());
  // One more minute makes 30 since the quiet end; the running session does not keep the window
  // open.
  clock_->Advance(1min);
  EXPECT_TRUE(m->Active());
  EXPECT_FALSE(m->EndedRecently());
}

// Reads the time a little ahead of when its timers fire, as a wall clock may run ahead of
// the monotonic clock the timers wait on: the gap between a session's end and its timer.
class AheadClock : public ManualClock {
 public:
  // ahead shifts only what Now reads, not when ManualClock's timers fire.
  SystemTime Now() override { return ManualClock::Now() + ahead; }
  Duration ahead{};
};

TEST(ManagerGap, PastItsEndASessionIsNotRunningBeforeItsTimerFires) {
  auto clock = std::make_shared<AheadClock>();
  Hooks hooks;
  Manager::Options o{.clock = clock, .quiet = 24h};
  hooks.Wire(o);
  Manager m(std::move(o));
  Session s = m.StartPlanned("", 10min, false, Plan{.commands = {"ls"}});
  hooks.Take();
  clock->ahead = 1s;
  clock->Advance(10min - 1s);  // the clock reads the end; the timer has not fired
  // Once Now reads the end time the session counts as ended and its plan steps are refused, though
  // no end hook has been called yet.
  EXPECT_FALSE(m.Active());
  EXPECT_TRUE(m.EndedRecently());
  EXPECT_FALSE(m.UseCommand("ls"));
  EXPECT_TRUE(hooks.Take().empty());

  // A start in the gap ends the old session as its timer would, and starts a fresh one.
  Session next = m.StartPlanned("", 10min, false, std::nullopt);
  EXPECT_NE(next.id, s.id);
  // The old session's "end time" is reported before the new start, so the hooks never see two
  // sessions at once.
  EXPECT_EQ(hooks.Take(), (std::vector<std::string>{"end time", "start " + next.id}));
  clock->Advance(1s);  // the old timer's moment: nothing happens
  EXPECT_TRUE(m.Active());
  EXPECT_TRUE(hooks.Take().empty());
}

// Blocks the next reading of the time until opened, so a test can hold a thread inside the
// manager's lock.
class GatedClock : public ManualClock {
 public:
  // The time is read before blocking, so the paused caller gets the time from before Resume;
  // clearing armed_ makes only the first Now after PauseNextNow block.
  SystemTime Now() override {
    SystemTime t = ManualClock::Now();
    std::unique_lock lock(mu_);
    if (armed_) {
      armed_ = false;
      paused_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !paused_; });
    }
    return t;
  }
  void PauseNextNow() {
    std::lock_guard lock(mu_);
    armed_ = true;
  }
  // Returns once some Now call is blocked inside the clock.
  void AwaitPaused() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return paused_; });
  }
  void Resume() {
    std::lock_guard lock(mu_);
    paused_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false;
  bool paused_ = false;
};

// The session ends at 10 minutes; the renewal reads 10 minutes minus 1s while holding the
// manager's lock and sets the end to 20 minutes minus 1s. The end timer fires meanwhile, waits for
// the lock and must then find the renewed session and leave it running.
TEST(ManagerRace, EndTimerOvertakenByARenewalDoesNotEndTheRenewedSession) {
  auto clock = std::make_shared<GatedClock>();
  Hooks hooks;
  Manager::Options o{.clock = clock, .quiet = 24h};
  hooks.Wire(o);
  Manager m(std::move(o));
  Session s = m.StartPlanned("", 10min, false, std::nullopt);
  clock->Advance(10min - 1s);

  clock->PauseNextNow();
  std::jthread renewer([&] { m.StartPlanned("", 10min, false, std::nullopt); });
  clock->AwaitPaused();  // the renewal holds the manager's lock
  // The end timer fires now and waits for the lock; when it gets it, the session has been
  // renewed under the same id.
  std::jthread firer([&] { clock->Advance(1s); });
  // The 20ms sleep lets the firing timer reach the manager's lock before the renewal is resumed.
  std::this_thread::sleep_for(20ms);
  clock->Resume();
  renewer.join();
  firer.join();

  auto active = m.Active();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->id, s.id);
  EXPECT_EQ(hooks.Take(), (std::vector<std::string>{"start " + s.id, "renew " + s.id}));
}

using testing::Latch;

// A 0s length and 1ms quiet spell on a real clock make the quiet timer fire soon and block inside
// the end hook; destroying the manager must wait for it, so destroyed stays false for 20ms and
// exactly one end is counted.
TEST(ManagerLifetime, DestroyingWaitsForAFiringTimer) {
  Latch latch;
  std::atomic<int> ends = 0;
  auto m = std::make_unique<Manager>(Manager::Options{.clock = NewSystemClock(),
                                                      .on_end =
                                                          [&](std::string_view) {
                                                            latch.EnterAndWait();
                                                            ++ends;
                                                          },
                                                      .quiet = 1ms});
  m->StartPlanned("", 0s, false, std::nullopt);
  latch.AwaitEntered();  // the quiet timer is inside the end hook
  std::atomic<bool> destroyed = false;
  std::jthread destroyer([&] {
    m.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(destroyed);
  latch.Open();
  destroyer.join();
  EXPECT_EQ(ends, 1);
}

TEST(ManagerLifetime, DestroyingWhileTimersFallDueIsSafe) {
  auto clock = NewSystemClock();
  std::atomic<int> ends = 0;
  // Each manager is destroyed right after starting a session of 1 to 3us with a quiet spell of 0
  // to 4us, sometimes after a short sleep, so timers fall due during destruction; no more than one
  // end per manager is expected.
  for (int i = 0; i < 200; ++i) {
    Manager m(Manager::Options{
        .clock = clock, .on_end = [&](std::string_view) { ++ends; }, .quiet = 1us * (i % 5)});
    m.StartPlanned("", std::chrono::microseconds(1 + i % 3), false, std::nullopt);
    if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(i % 20));
  }
  EXPECT_LE(ends, 200);
}

TEST(ManagerConcurrency, ManyThreadsKeepTheHooksBalanced) {
  std::mutex mu;
  int started = 0, renewed = 0, ended = 0;
  // self is set once the manager is built and before any thread starts, so the hooks can call back
  // into it.
  Manager* self = nullptr;
  {
    Manager m(Manager::Options{
        .clock = NewSystemClock(),
        .on_start =
            [&](const Session& s, bool r) {
              EXPECT_EQ(s.id.size(), 16u);
              self->EndedRecently();  // hooks run outside the lock and may call back
              std::lock_guard lock(mu);
              ++(r ? renewed : started);
            },
        .on_end =
            [&](std::string_view) {
              self->Active();
              std::lock_guard lock(mu);
              ++ended;
            },
        .quiet = 200us});
    self = &m;
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < 300; ++i) {
            switch ((t + i) % 6) {
              case 0:
                // Lengths of 100 to 399us and a 200us quiet spell keep timers firing while threads
                // start, renew and end sessions; i % 2 sets the files flag and every third start
                // carries a plan.
                m.StartPlanned("p", std::chrono::microseconds(100 + i), i % 2,
                               i % 3 ? std::nullopt : std::optional<Plan>(SomePlan()));
                break;
              case 1:
                m.End(kEndStop);
                break;
              case 2: {
                auto done = m.Working();
                m.UseCommand("ls");
                done();
                break;
              }
              case 3:
                if (auto s = m.Active()) {
                  EXPECT_FALSE(s->id.empty());
                }
                break;
              case 4:
                m.EndedRecently();
                m.UseButton("a", "b");
                break;
              default:
                std::this_thread::sleep_for(std::chrono::microseconds(i % 50));
            }
          }
        });
      }
    }
    // The final End leaves no session running, so every start has had its end by the time the
    // counts are compared.
    m.End(kEndStop);
  }  // a timer may be calling the end hook still; destroying the manager waits for it
  std::lock_guard lock(mu);
  EXPECT_GT(started, 0);
  EXPECT_EQ(started, ended) << "every session that started ended exactly once";
}

// The plan lists "cmd 0" to "cmd 24" twice each; eight threads try every command once, 200 tries
// in all, and exactly 50 may pass, one per listing, leaving the plan empty.
TEST(ManagerConcurrency, APlanStepPassesOnlyOnce) {
  Manager m(Manager::Options{.clock = ManualClock::Make()});
  Plan plan;
  for (int i = 0; i < 50; ++i) plan.commands.push_back("cmd " + std::to_string(i % 25));
  m.StartPlanned("", 1h, false, plan);
  std::atomic<int> passed = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 25; ++i) passed += m.UseCommand("cmd " + std::to_string(i));
      });
    }
  }
  EXPECT_EQ(passed, 50);
  EXPECT_TRUE(m.Active()->plan->commands.empty());
}

}  // namespace
}  // namespace orvane::session
