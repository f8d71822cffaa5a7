/*
 * Tests the live screen streamer, driving it on a manual clock so each capture pass runs only when
 * a test moves time on. Each test switches watching on through Set with a send function that
 * records encoded messages, then changes fixture fields between clock steps to make capture,
 * permission or sending fail. The expectations cover the frame and state messages sent, each call
 * to the watched hook, how many captures ran and whether any timer is left pending. A stream must
 * end on watch off, on the connection's cancellation and on a failed send.
 */
#include "live/streamer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "testing/manual_clock.h"

namespace orvane::live {
namespace {

using namespace std::chrono_literals;

// The frame message expected for the shot that the fixture's capture returns: same image, width
// and height, with the JPEG mime type added.
const char kFrame[] =
    R"({"type":"frame","image":"/9j/","mime":"image/jpeg","width":1280,"height":800})";
std::string State(std::string_view state) {
  // Double braces are literal braces in fmt, so only the state is substituted.
  return fmt::format(R"({{"type":"watching","state":"{}"}})", state);
}

class StreamerTest : public ::testing::Test {
 protected:
  // Each hook reads or writes a fixture field, so a test can change what capture, permission or
  // watching does between two clock steps.
  Options MakeOptions() {
    return Options{
        .capture = [this]() -> Result<screen::Shot> {
          ++captures_;
          // Advancing the clock from inside capture makes the capture itself appear to take that
          // long.
          if (slow_capture_) clock_->Advance(*slow_capture_);
          // A failed capture is still counted in captures_, before the failure is returned.
          if (!capture_works_) return Fail("the display went away");
          return screen::Shot{.image = "/9j/", .width = 1280, .height = 800};
        },
        .allowed = [this] { return reason_; },
        .watched = [this](bool on) { watched_.push_back(on); },
    };
  }

  SendFn Send() {
    return [this](const OrderedJson& message) -> Status {
      // A failing send records nothing, so sent_ holds only messages that went out.
      if (send_fails_) return Fail("connection closed");
      sent_.push_back(EncodeJson(message));
      return {};
    };
  }

  // Runs what is due now, then moves on by `step`.
  void Run(Clock::Duration step = 0s) { clock_->Advance(step); }

  // Returns the messages sent so far and leaves sent_ empty, so each check sees only what came
  // after the last one.
  std::vector<std::string> TakeSent() { return std::exchange(sent_, {}); }

  std::shared_ptr<testing::ManualClock> clock_ = testing::ManualClock::Make();
  Context connection_ = Context::Background(clock_).WithCancel();
  std::string reason_;
  bool capture_works_ = true;
  bool send_fails_ = false;
  std::optional<Clock::Duration> slow_capture_;
  int captures_ = 0;
  std::vector<std::string> sent_;
  std::vector<bool> watched_;
  // Declared last so the fields its hooks use are built first and outlive it.
  Streamer streamer_{MakeOptions()};
};

// The first pass runs at once; the next is due exactly 1 s later, so 999 ms sends nothing and 1 ms
// more brings it. The "on" state goes out only once.
TEST_F(StreamerTest, FramesEverySecondWithOneStateReport) {
  streamer_.Set(connection_, true, Send());
  Run();
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{kFrame, State("on")}));
  EXPECT_EQ(watched_, std::vector<bool>{true});
  Run(999ms);
  EXPECT_TRUE(TakeSent().empty());
  Run(1ms);
  Run(1s);
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{kFrame, kFrame}));
  EXPECT_EQ(watched_, std::vector<bool>{true});
}

// Three passes while paused report the reason once and never capture; clearing it brings a frame
// plus "on", and a new reason ends the frames.
TEST_F(StreamerTest, PausedSendsTheReasonOnceThenFramesWhenItEnds) {
  reason_ = "paused";
  streamer_.Set(connection_, true, Send());
  Run();
  Run(1s);
  Run(1s);
  EXPECT_EQ(TakeSent(), std::vector<std::string>{State("paused")});
  EXPECT_EQ(captures_, 0);
  EXPECT_TRUE(watched_.empty());

  reason_ = "";
  Run(1s);
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{kFrame, State("on")}));
  reason_ = "no-session";
  Run(1s);
  EXPECT_EQ(TakeSent(), std::vector<std::string>{State("no-session")});
  EXPECT_EQ(watched_, (std::vector<bool>{true, false}));
}

TEST_F(StreamerTest, FailingCaptureReportsUnavailableOnceAndKeepsTrying) {
  streamer_.Set(connection_, true, Send());
  Run();
  TakeSent();
  capture_works_ = false;
  for (int i = 0; i < 3; ++i) Run(1s);
  EXPECT_EQ(TakeSent(), std::vector<std::string>{State("unavailable")});
  // One capture from the first pass plus three failing ones: failures keep being retried but are
  // reported only once.
  EXPECT_EQ(captures_, 4);
  EXPECT_EQ(watched_, (std::vector<bool>{true, false}));
  capture_works_ = true;
  Run(1s);
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{kFrame, State("on")}));
}

TEST_F(StreamerTest, WatchOffStopsTheFrames) {
  streamer_.Set(connection_, true, Send());
  Run();
  TakeSent();
  streamer_.Set(connection_, false, nullptr);
  EXPECT_EQ(watched_, (std::vector<bool>{true, false}));
  Run(5s);
  EXPECT_TRUE(TakeSent().empty());
  // No timer is left pending, so the stream really stopped rather than skipping sends.
  EXPECT_EQ(clock_->Pending(), 0u);
}

TEST_F(StreamerTest, TheConnectionsEndStopsTheStream) {
  streamer_.Set(connection_, true, Send());
  Run();
  TakeSent();
  connection_.Cancel();
  EXPECT_EQ(watched_, (std::vector<bool>{true, false}));
  Run(5s);
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(StreamerTest, AFailedSendEndsTheStreamSilently) {
  send_fails_ = true;
  streamer_.Set(connection_, true, Send());
  Run();
  Run(5s);
  // Only the first capture ran: after the send failed, no further pass was scheduled.
  EXPECT_EQ(captures_, 1);
  EXPECT_TRUE(watched_.empty());  // never told true: the first frame did not go out
  EXPECT_EQ(clock_->Pending(), 0u);
}

TEST_F(StreamerTest, AFailedStateSendAfterFramesFlowedTellsWatchedFalse) {
  streamer_.Set(connection_, true, Send());
  Run();
  send_fails_ = true;
  Run(1s);
  EXPECT_EQ(watched_, (std::vector<bool>{true, false}));
  Run(5s);
  // The pass at 1 s captured but failed to send; no pass followed in the next 5 s.
  EXPECT_EQ(captures_, 2);
}

TEST_F(StreamerTest, ASecondWatchRestartsTheStreamAndItsReport) {
  streamer_.Set(connection_, true, Send());
  Run();
  TakeSent();
  streamer_.Set(connection_, true, Send());
  Run();
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{kFrame, State("on")}));
  EXPECT_EQ(watched_, (std::vector<bool>{true, false, true}));
  Run(1s);
  // Only one frame per second after the restart shows the first stream was replaced.
  EXPECT_EQ(TakeSent(), std::vector<std::string>{kFrame});  // one stream, not two
}

TEST_F(StreamerTest, WatchOnWithoutASendFunctionStartsNothing) {
  streamer_.Set(connection_, true, nullptr);
  Run(3s);
  EXPECT_EQ(captures_, 0);
  EXPECT_EQ(clock_->Pending(), 0u);
}

TEST_F(StreamerTest, ASlowCaptureDelaysTheNextFrameWithoutQueuingTicks) {
  streamer_.Set(connection_, true, Send());
  Run();
  slow_capture_ = 3500ms;
  Run(1s);  // this capture takes 3.5 s
  slow_capture_.reset();
  // The 3.5 s capture overran the 1 s interval; the missed passes collapse into a single one due
  // at once, and the next comes a full second later.
  Run();  // the next pass is due at once, and only one
  EXPECT_EQ(captures_, 3);
  Run(999ms);
  EXPECT_EQ(captures_, 3);
  Run(1ms);
  EXPECT_EQ(captures_, 4);
}

TEST(StreamerEveryTest, TheIntervalCanBeSet) {
  auto clock = testing::ManualClock::Make();
  int captures = 0;
  Streamer streamer({.capture = [&]() -> Result<screen::Shot> {
                       ++captures;
                       return screen::Shot{};
                     },
                     .every = 250ms});
  streamer.Set(Context::Background(clock), true, [](const OrderedJson&) -> Status { return {}; });
  clock->Advance(0s);
  clock->Advance(1s);
  // Passes at 0, 250, 500, 750 and 1000 ms give five captures.
  EXPECT_EQ(captures, 5);
}

}  // namespace
}  // namespace orvane::live
