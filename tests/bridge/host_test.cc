/*
 * Tests the relay between browser frames and app lines, the reading of the app's address file, and
 * what the host tells the browser when it cannot reach the app. Each relay test runs Relay on its
 * own thread over a socket pair and two pipes, with the test playing both the browser and the app.
 * Relay ends when either side closes, so teardown closes the test's ends before it joins that
 * thread. The browser side uses a four-byte length header, least significant byte first, then the
 * message.
 */
#include "bridge/host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "base/file.h"
#include "base/json.h"
#include "bridge/browser_end.h"
#include "bridge/framing.h"
#include "testing/files.h"
#include "testing/ports.h"
#include "testing/temp_dir.h"

namespace orvane::bridge {
namespace {

namespace fs = std::filesystem;

// The app's end of the relay: one end of a socket pair, read whole or line by line.
struct AppEnd {
  // The first descriptor goes to Relay and the second stays with the test as the app.
  AppEnd() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    relay = Fd(fds[0]);
    app = Fd(fds[1]);
  }
  Fd relay, app;
};

class RelayTest : public ::testing::Test {
 protected:
  // With SIGPIPE ignored, a write to a closed pipe or socket fails with an error instead of
  // killing the test process; BrowserGoneIsAWriteError depends on this.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    // Relay blocks until one side ends, so it needs a real thread, which std::launch::async
    // forces.
    result_ = std::async(std::launch::async, [this] {
      return Relay(conn_.relay.get(), to_relay_.read.get(), from_relay_.write.get());
    });
  }
  // Closing the browser input and the app end lets a relay that is still running return. Without
  // this, get() would block. After a test has called Result(), the future is no longer valid, and
  // the join is skipped.
  void TearDown() override {
    to_relay_.write.Reset();
    conn_.app.Reset();
    if (result_.valid()) (void)result_.get();
  }

  // A future can be read only once; this call consumes it.
  Status Result() { return result_.get(); }

  AppEnd conn_;
  Pipe to_relay_, from_relay_;
  std::future<Status> result_;
};

TEST_F(RelayTest, FramesBecomeLinesAndLinesFrames) {
  // The first message is 14 bytes and the empty frame is 0, so the app reads 14 + 1 + 1 = 16
  // bytes: each message followed by a line feed.
  ASSERT_TRUE(WriteAllTo(to_relay_.write.get(), Frame(R"({"op":"hello"})") + Frame("")));
  EXPECT_EQ(ReadExactly(conn_.app.get(), 16).value_or(""), "{\"op\":\"hello\"}\n\n");
  ASSERT_TRUE(WriteAllTo(conn_.app.get(), "{\"id\":1}\n{\"id\":0}\n"));
  EXPECT_EQ(ReadFrame(from_relay_.read.get()).value_or("?"), R"({"id":1})");
  EXPECT_EQ(ReadFrame(from_relay_.read.get()).value_or("?"), R"({"id":0})");
  // The browser closing its side ends the relay without error.
  to_relay_.write.Reset();
  EXPECT_TRUE(Result());
}

// The fixture still holds the write end of from_relay_, so it is closed here. ReadFrame then sees
// the end at once rather than waiting out its timeout.
TEST_F(RelayTest, AppClosingEndsTheRelay) {
  ASSERT_TRUE(WriteAllTo(conn_.app.get(), "{\"half\":"));
  conn_.app.Reset();
  EXPECT_TRUE(Result());
  // The unfinished line is not passed on.
  from_relay_.write.Reset();
  EXPECT_FALSE(ReadFrame(from_relay_.read.get()));
}

TEST_F(RelayTest, LargestMessageFromTheBrowserPassesAndOneByteMoreEndsQuietly) {
  std::string body(kMaxFromBrowser, 'a');
  // A pipe holds only a limited amount, so the body is written on another thread while the app end
  // drains it. The second write is a bare header with no body.
  auto writer = std::async(std::launch::async, [&] {
    return WriteAllTo(to_relay_.write.get(), Frame(body)) &&
           WriteAllTo(to_relay_.write.get(), std::string("\x01\x00\x00\x04", 4));
  });
  auto got = ReadExactly(conn_.app.get(), body.size() + 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->back(), '\n');
  EXPECT_EQ(got->find_first_not_of('a'), body.size());
  EXPECT_TRUE(writer.get());
  EXPECT_TRUE(Result());
  EXPECT_FALSE(ReadExactly(conn_.app.get(), 1));
}

TEST_F(RelayTest, BrowserMessagesThatEndEarlyEndTheRelayQuietly) {
  // A length that promises more than comes.
  ASSERT_TRUE(WriteAllTo(to_relay_.write.get(), std::string("\x64\x00\x00\x00", 4) + "{\"a\""));
  to_relay_.write.Reset();
  EXPECT_TRUE(Result());
}

TEST_F(RelayTest, AppLinesUpToTheBrowserLimit) {
  std::string largest(kMaxToBrowser, 'b');
  // The first line is exactly at the limit and passes. The second is one byte longer and ends the
  // relay with an error. The wait joins the writer before the strings it refers to go away.
  auto writer = std::async(std::launch::async, [&] {
    return WriteAllTo(conn_.app.get(), largest + "\n" + largest + "b\n");
  });
  EXPECT_EQ(ReadFrame(from_relay_.read.get()).value_or("").size(), kMaxToBrowser);
  Status result = Result();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrTooLargeForBrowser));
  EXPECT_EQ(result.error().text(), "message too large for the browser");
  writer.wait();
}

TEST_F(RelayTest, EndlessAppLineIsRefusedWithoutWaitingForItsEnd) {
  // This writes 64 chunks of 64 KiB with no line feed. Relay must refuse once the line passes the
  // limit rather than buffer it all. A failed write lets the writer stop early.
  auto writer = std::async(std::launch::async, [&] {
    std::string chunk(64 * 1024, 'c');
    for (int i = 0; i < 64; ++i) {
      if (!WriteAllTo(conn_.app.get(), chunk)) return;
    }
  });
  Status result = Result();
  EXPECT_TRUE(!result && result.error().Is(ErrTooLargeForBrowser));
  // Shut down rather than close: the writer may still be writing to this descriptor.
  ::shutdown(conn_.app.get(), SHUT_RDWR);
  writer.wait();
}

TEST_F(RelayTest, BrowserGoneIsAWriteError) {
  // The read end is closed first, so the relay's frame write to the browser has nowhere to go.
  from_relay_.read.Reset();
  ASSERT_TRUE(WriteAllTo(conn_.app.get(), "{}\n"));
  Status result = Result();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("broken pipe"), std::string::npos) << result.error().text();
}

class DialTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(DialTest, NoRunningAppIsReportedAsSuch) {
  int closed_port = testing::ClosedPort();

  // The cases are a missing file, empty text, text that is not JSON, a non-object, a missing port,
  // zero, a string, a negative port, a port above 65535, a missing secret, and a valid file whose
  // port refuses connections. Each must give the same error and text.
  const std::optional<std::string> cases[] = {
      std::nullopt,  // no file
      "",
      "not json",
      "[]",
      R"({"secret":"s"})",
      R"({"port":0,"secret":"s"})",
      R"({"port":"80","secret":"s"})",
      R"({"port":-1,"secret":"s"})",
      R"({"port":70000,"secret":"s"})",
      R"({"port":80})",
      fmt::format(R"({{"port":{},"secret":"s"}})", closed_port),
  };
  for (const auto& content : cases) {
    // Removing the file first keeps each case from seeing the previous one's file.
    fs::remove(dir_.path() / "bridge.json");
    if (content) testing::Spit(dir_.path() / "bridge.json", *content);
    auto conn = Dial(dir_.path());
    ASSERT_FALSE(conn) << content.value_or("(none)");
    EXPECT_TRUE(conn.error().Is(ErrNotRunning));
    EXPECT_EQ(conn.error().text(), "Orvane Link is not running");
  }
}

TEST_F(DialTest, HostTellsTheBrowserWhenTheAppIsNotRunning) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe in, out;
  // The folder is empty, so Dial fails; Host writes one frame to the browser and returns that
  // error.
  Status result = Host(dir_.path(), in.read.get(), out.write.get());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrNotRunning));
  // Closing the test's copy of the write end means ReadFrame ends rather than waits if Host wrote
  // nothing.
  out.write.Reset();
  EXPECT_EQ(ReadFrame(out.read.get()).value_or(""),
            R"({"error":"Orvane Link is not running","id":0,"op":"unavailable"})");
}

}  // namespace
}  // namespace orvane::bridge
