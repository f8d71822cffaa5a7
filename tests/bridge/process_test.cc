// The real program in host mode, started as a browser starts it, against a real bridge server;
// and a host written by nobody here (Python's standard socket library) against the server.
#include "base/process.h"

#include <gtest/gtest.h>

#include <future>

#include "bridge/browser_end.h"
#include "bridge/framing.h"
#include "bridge/server.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace orvane::bridge {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class HostProcessTest : public ::testing::Test {
 protected:
  // The launch callback always fails, so the server never starts a browser. Starting the server
  // writes the address file into dir_, which the host needs in order to connect.
  void StartServer() {
    auto started = Server::Start(dir_, {.launch = [](const Context&, const auto&) -> Status {
                                   return Fail("no browser in this test");
                                 }});
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::move(*started);
  }

  std::unique_ptr<HostProcess> StartHost() {
    // The arguments mimic how a browser starts a host: an extension origin and a parent-window
    // flag. HOME points at home_, under which dir_ lies.
    auto host = std::make_unique<HostProcess>(
        std::vector<std::string>{ORVANE_LINK_BINARY, "chrome-extension://abcdefgh/",
                                 "--parent-window=0"},
        std::vector<std::string>{"HOME=" + home_.path().string(), "PATH=/usr/bin:/bin"});
    EXPECT_TRUE(host->started());
    return host;
  }

  bool WaitConnected() {
    // This polls up to 20000 times at one millisecond, about 20 seconds, before giving up.
    for (int i = 0; i < 20000 && !server_->Connected(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return server_->Connected();
  }

  testing::TempDir home_;
  // home_ is declared before dir_, so it is built first and dir_ can be derived from it.
  fs::path dir_ = home_.path() / ".orvane";
  std::unique_ptr<Server> server_;
};

TEST_F(HostProcessTest, CarriesCallsAnswersAndStop) {
  StartServer();
  std::promise<void> stopped;
  server_->OnStop([&] { stopped.set_value(); });
  server_->OnCompany([] { return Company{"https://acme.example", "dev-7"}; });
  auto host = StartHost();
  ASSERT_TRUE(WaitConnected());

  // The hello frame makes the server answer with the values from OnCompany and record the browser
  // name in dir_/browser.
  ASSERT_TRUE(WriteAllTo(host->in(), Frame(R"({"op":"hello","browser":"chrome"})")));
  EXPECT_EQ(ReadFrame(host->out()).value_or(""),
            R"({"device":"dev-7","id":0,"op":"company","origin":"https://acme.example"})");
  EXPECT_EQ(testing::Slurp(dir_ / "browser"), "chrome\n");

  // Call blocks until an answer comes, so it runs on another thread while the test plays the
  // browser.
  auto call = std::async(std::launch::async, [&] {
    return server_->Call(Context::Background(), "open", Json{{"url", "https://example.com"}});
  });
  auto sent = ReadFrame(host->out());
  ASSERT_TRUE(sent);
  Json message = Json::parse(*sent);
  EXPECT_EQ(message["op"], "open");
  EXPECT_EQ(message["args"], (Json{{"url", "https://example.com"}}));
  // The answer carries the id from the sent message, which is how the server matches it to the
  // pending call.
  ASSERT_TRUE(
      WriteAllTo(host->in(), Frame(fmt::format(R"({{"id":{},"ok":true,"result":{{"tab":3}}}})",
                                               message["id"].get<int>()))));
  EXPECT_EQ(call.get().value_or("?"), R"({"tab":3})");

  ASSERT_TRUE(WriteAllTo(host->in(), Frame(R"({"op":"stop"})")));
  EXPECT_EQ(stopped.get_future().wait_for(seconds(20)), std::future_status::ready);

  server_->Notify("end");
  EXPECT_EQ(ReadFrame(host->out()).value_or(""), R"({"id":0,"op":"end"})");

  // The browser closing the pipe ends the host without error.
  host->CloseInput();
  EXPECT_EQ(host->Wait(), 0);
}

TEST_F(HostProcessTest, TooLargeForTheBrowserEndsTheHostWithStatusOne) {
  StartServer();
  auto host = StartHost();
  ASSERT_TRUE(WaitConnected());
  // A payload of kMaxToBrowser characters plus its JSON wrapping exceeds the browser limit. The
  // host exits with status 1, and the call fails because the connection is gone.
  auto call = server_->Call(Context::Background(), "upload",
                            Json{{"data", std::string(kMaxToBrowser, 'x')}});
  EXPECT_TRUE(!call && call.error().Is(ErrNoExtension));
  EXPECT_EQ(host->Wait(), 1);
}

TEST_F(HostProcessTest, OversizedBrowserMessageEndsTheHostQuietly) {
  StartServer();
  auto host = StartHost();
  ASSERT_TRUE(WaitConnected());
  // A bare header with no body ends the host with status 0, the same as the browser closing its
  // pipe.
  ASSERT_TRUE(WriteAllTo(host->in(), std::string("\x01\x00\x00\x04", 4)));
  EXPECT_EQ(host->Wait(), 0);
}

TEST_F(HostProcessTest, WithoutTheAppTheBrowserHearsUnavailable) {
  // No server was started, so there is no address file. The host reports unavailable and exits
  // with status 1.
  auto host = StartHost();
  EXPECT_EQ(ReadFrame(host->out()).value_or(""),
            R"({"error":"Orvane Link is not running","id":0,"op":"unavailable"})");
  EXPECT_EQ(host->Wait(), 1);
}

// A host written in Python: it reads bridge.json, proves itself, answers the one call it gets
// and asks to stop.
constexpr char kPythonHost[] = R"(
import json, os, socket, sys
d = json.load(open(os.path.join(sys.argv[1], "bridge.json")))
s = socket.create_connection(("127.0.0.1", d["port"]))
f = s.makefile("rwb")
f.write(json.dumps({"secret": d["secret"]}).encode() + b"\n")
f.write(b'{"op": "hello", "browser": "edge"}\n')
f.flush()
call = json.loads(f.readline())
f.write(json.dumps({"id": call["id"], "ok": True,
                    "result": {"echo": call["args"], "op": call["op"]}}).encode() + b"\n")
f.write(b'{"id": 0, "op": "stop"}\n')
f.flush()
print(f.readline().decode().strip())
)";

TEST_F(HostProcessTest, HostWrittenElsewhereSpeaksTheProtocol) {
  StartServer();
  std::promise<void> stopped;
  // Stop triggers the notification that the Python host reads and prints, so printed must hold
  // exactly that line. Its hello names edge, which the server records in dir_/browser.
  server_->OnStop([&] {
    stopped.set_value();
    server_->Notify("end");
  });
  std::string printed;
  // RunProcess blocks until the script exits, so it runs on another thread while the test makes
  // the call the script waits for.
  auto python = std::async(std::launch::async, [&] {
    return RunProcess(Context::Background(), {.args = {"python3", "-c", kPythonHost, dir_.string()},
                                              .out = [&](std::string_view s) { printed += s; },
                                              .timeout = seconds(60)});
  });
  ASSERT_TRUE(WaitConnected());
  auto got = server_->Call(Context::Background(), "type", Json{{"text", "hi \u00e9"}});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(Json::parse(*got), (Json{{"echo", {{"text", "hi \u00e9"}}}, {"op", "type"}}));
  EXPECT_EQ(stopped.get_future().wait_for(seconds(20)), std::future_status::ready);
  auto ran = python.get();
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(printed, "{\"id\":0,\"op\":\"end\"}\n");
  EXPECT_EQ(testing::Slurp(dir_ / "browser"), "edge\n");
}

}  // namespace
}  // namespace orvane::bridge
