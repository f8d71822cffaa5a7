// The reconnecting loop, with the waits between connections on a clock the test moves.
#include <gtest/gtest.h>

#include <thread>

#include "relay/fixture.h"
#include "testing/manual_clock.h"
#include "testing/ports.h"

namespace orvane::relay {
namespace {

using testing::ManualClock;
using testing::RelayPeer;

// Waits until the client has put its wait on the clock.
void AwaitAlarm(ManualClock& clock) {
  // The deadline is in real time, because the test clock only moves when the test advances it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (clock.Pending() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // Exactly one pending wait, so a second timer set by the client would also fail here.
  ASSERT_EQ(clock.Pending(), 1u);
}

// The log line the client writes when it schedules its next dial.
std::string Retry(std::string_view wait) {
  return fmt::format("Connection lost; retrying in {}.", wait);
}

class RunTest : public ::testing::Test {
 protected:
  Options Defaults(std::string url) { return TestOptions(std::move(url), recorder_); }
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<ManualClock> clock_ = ManualClock::Make();
};

// Dialing a closed port fails every time, and each failure adds two lines: "state: ended", then
// the retry line. Waits double from 1s to 64s and then stay at 64s, shown by the last two steps.
TEST_F(RunTest, WaitsDoubleUpToSixtyFourSeconds) {
  Options o = Defaults(fmt::format("http://127.0.0.1:{}", testing::ClosedPort()));
  Client client([&](const Context& ctx) { return relay::Run(ctx, o); }, clock_);
  struct Step {
    std::string text;
    int seconds;
  } steps[] = {{"1s", 1},   {"2s", 2},   {"4s", 4},    {"8s", 8},
               {"16s", 16}, {"32s", 32}, {"1m4s", 64}, {"1m4s", 64}};
  size_t lines = 0;
  for (const Step& step : steps) {
    lines += 2;
    auto seen = recorder_->AwaitLines(lines);
    ASSERT_EQ(seen.size(), lines);
    EXPECT_EQ(seen[lines - 2], "state: ended");
    EXPECT_EQ(seen[lines - 1], Retry(step.text));
    AwaitAlarm(*clock_);
    // Stopping 1 ms short of the wait proves the client does not dial early; the final millisecond
    // lets the timer fire.
    clock_->Advance(std::chrono::seconds(step.seconds) - std::chrono::milliseconds(1));
    EXPECT_EQ(clock_->Pending(), 1u) << "dialed again before " << step.text;
    clock_->Advance(std::chrono::milliseconds(1));
  }
  client.ctx().Cancel();
  EXPECT_TRUE(client.Result());
}

TEST_F(RunTest, OnlyReadyResetsTheWait) {
  RelayPeer peer({.public_key = TestKey().PublicText()});
  Options o = Defaults(peer.url());
  Client client([&](const Context& ctx) { return relay::Run(ctx, o); }, clock_);
  // Two relays that accept and never say ready: the wait grows.
  for (int conn : {1, 2}) {
    peer.Expect("open");
    peer.Close(conn, 1001);
    peer.Expect("closed");
    auto seen = recorder_->AwaitLines(2 * conn);
    EXPECT_EQ(seen.back(), Retry(conn == 1 ? "1s" : "2s"));
    AwaitAlarm(*clock_);
    clock_->Advance(std::chrono::seconds(conn));
  }
  peer.Expect("open");
  peer.Challenge(3, "n");
  EXPECT_TRUE(peer.Expect("message").value("signature_ok", false));
  peer.Send(3, R"({"type":"ready"})");
  EXPECT_EQ(peer.ExpectMessage().value("type", ""), "hello");
  peer.Close(3, 1000);
  // Eight lines in total: four from the two failures, then connected, ready, ended, and a retry
  // reset to 1s.
  auto seen = recorder_->AwaitLines(8);
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 4, seen.end()),
            (std::vector<std::string>{"Connected. Orvane can reach this computer.", "state: ready",
                                      "state: ended", Retry("1s")}));
}

TEST_F(RunTest, RevokedEndsWithoutRetry) {
  RelayPeer peer({.public_key = TestKey().PublicText()});
  Options o = Defaults(peer.url());
  Client client([&](const Context& ctx) { return relay::Run(ctx, o); }, clock_);
  peer.Expect("open");
  // Close status 4003 ends Run with ErrRevoked, logs only the state change, and sets no retry
  // timer.
  peer.Close(1, 4003);
  Status ended = client.Result();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().Is(ErrRevoked));
  EXPECT_EQ(ended.error().text(), "this computer was disconnected from Orvane; pair it again");
  EXPECT_EQ(recorder_->Lines(), std::vector<std::string>{"state: ended"});
  EXPECT_EQ(clock_->Pending(), 0u);
}

TEST_F(RunTest, CancelEndsTheLoopWithoutError) {
  RelayPeer peer({.public_key = TestKey().PublicText()});
  Options o = Defaults(peer.url());
  {
    // While connected and ready.
    Client client([&](const Context& ctx) { return relay::Run(ctx, o); }, clock_);
    peer.Expect("open");
    peer.Challenge(1, "n");
    peer.Expect("message");
    peer.Send(1, R"({"type":"ready"})");
    peer.ExpectMessage();
    // Waits for the connected line and "state: ready" before cancelling.
    recorder_->AwaitLines(2);
    client.ctx().Cancel();
    EXPECT_TRUE(client.Result());
    EXPECT_EQ(recorder_->Lines().back(), "state: ended");
  }
  {
    // While waiting to connect again.
    Client client([&](const Context& ctx) { return relay::Run(ctx, o); }, clock_);
    // The relay first reports the previous client's connection closing, and then this client's new
    // connection, number 2.
    peer.Expect("closed");
    peer.Expect("open");
    peer.Close(2, 1000);
    // Cancelling while the retry timer is pending still ends Run without error.
    AwaitAlarm(*clock_);
    client.ctx().Cancel();
    EXPECT_TRUE(client.Result());
  }
}

}  // namespace
}  // namespace orvane::relay
