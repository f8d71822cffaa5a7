// The console: its lines, and the same over HTTP for scripts.
#include "devservice/console.h"

#include <gtest/gtest.h>

#include "device.h"
#include "devservice/relay.h"
#include "http/http.h"

namespace orvane::devservice {
namespace {

using Kind = ConsoleCommand::Kind;
using testing::AnsweringDevice;

// Defaults give an empty name and arguments, no approval, level 0 and off, so each case lists only
// what it sets, while every parsed command is still checked on all six members.
TEST(ConsoleLineTest, Reads) {
  struct Case {
    const char* line;
    Kind kind;
    const char* name = "";
    const char* arguments = "";
    bool approve = false;
    int level = 0;
    bool on = false;
  };
  // A leading ! marks approval, and surrounding spaces, tabs and a trailing carriage return are
  // trimmed. The arguments are the raw text after the name, so an array passes the parser too, and
  // a call without arguments gets "{}". A level may be negative.
  const Case cases[] = {
      {"", Kind::kNothing},
      {"   \t", Kind::kNothing},
      {R"(files.list {"path": "~/Orvane"})", Kind::kCall, "files.list", R"({"path": "~/Orvane"})"},
      {"  !files.write   {\"path\":\"a\"}  \r", Kind::kCall, "files.write", R"({"path":"a"})",
       true},
      {"session.end", Kind::kCall, "session.end", "{}"},
      {"files.search [1, 2]", Kind::kCall, "files.search", "[1, 2]"},
      {"level 2", Kind::kLevel, "", "", false, 2},
      {"level -1", Kind::kLevel, "", "", false, -1},
      {"watch on", Kind::kWatch, "", "", false, 0, true},
      {"watch off", Kind::kWatch},
      {"revoke", Kind::kRevoke},
      {"hello", Kind::kHello},
      {"devices", Kind::kDevices},
      {"help", Kind::kHelp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto cmd = ParseConsoleLine(c.line);
    ASSERT_TRUE(cmd) << cmd.error().text();
    EXPECT_EQ(cmd->kind, c.kind);
    EXPECT_EQ(cmd->call.name, c.name);
    EXPECT_EQ(cmd->call.arguments, c.arguments);
    EXPECT_EQ(cmd->call.approve, c.approve);
    EXPECT_EQ(cmd->level, c.level);
    EXPECT_EQ(cmd->on, c.on);
  }
}

TEST(ConsoleLineTest, SaysWhatIsWrong) {
  struct Case {
    const char* line;
    const char* error;
  };
  // A bare JSON object is taken as a would-be tool name and quoted back. level refuses words,
  // fractions and 99999999999, which is beyond 32-bit range. Single-word commands refuse anything
  // after them, and a byte that is not valid UTF-8 makes the name invalid and is shown as \xff.
  const Case cases[] = {
      {"!", "a call needs a tool name: !files.write {...}"},
      {"! {}", "a call needs a tool name: !files.write {...}"},
      {R"({"path":"a"})", R"("{\"path\":\"a\"}" is not a tool name; type help for the commands)"},
      {"level", "level takes a whole number: level 2"},
      {"level two", "level takes a whole number: level 2"},
      {"level 2.5", "level takes a whole number: level 2"},
      {"level 99999999999", "level takes a whole number: level 2"},
      {"watch", "watch takes on or off: watch on"},
      {"watch maybe", "watch takes on or off: watch on"},
      {"revoke now", "revoke takes nothing after it"},
      {"help me", "help takes nothing after it"},
      {"files.\xff", R"("files.\xff" is not a tool name; type help for the commands)"},
  };
  for (const Case& c : cases) {
    auto cmd = ParseConsoleLine(c.line);
    ASSERT_FALSE(cmd) << c.line;
    EXPECT_EQ(cmd.error().text(), c.error);
  }
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // auto_confirm with zero waiting polls lets the single signed poll in Pair complete the
    // pairing. The code is what Pair sends along with the key.
    auto server = Server::Start({.code = "123456", .auto_confirm = true, .waiting_polls = 0});
    ASSERT_TRUE(server) << server.error().text();
    server_ = std::move(*server);
  }

  // The device answers every call with the call's name and payload, or an error for "fail.x".
  void ConnectDevice() {
    // Pairs a key made from the byte 'a' and finishes the handshake, so the device is active and
    // ready before any call is made.
    device_ = testing::Pair(*server_, 'a');
    answering_ = std::make_unique<AnsweringDevice>(
        testing::ConnectReady(*server_, *device_), [](const Json& call) {
          std::string name = call["payload"]["params"]["name"];
          if (name == "fail.x") return Json{{"error", "refused: level too low"}};
          return Json{{"result",
                       {{"name", name},
                        {"level", call["payload"]["level"]},
                        {"arguments", call["payload"]["params"]["arguments"]},
                        {"approved", !call["payload"]["approval"].is_null()}}}};
        });
  }

  // Talks to the running server over loopback. A transport failure records a test failure and
  // returns a default Response, so the status and body checks after it still run.
  http::Response Http(const std::string& method, const std::string& path,
                      const std::string& body = "") {
    auto r = http::Do(Context::Background(),
                      {.method = method,
                       .url = fmt::format("http://127.0.0.1:{}{}", server_->port(), path),
                       .body = body});
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(http::Response{});
  }

  // Members are destroyed in reverse order, so the answering device stops its thread before the
  // pairing record and the server go.
  std::unique_ptr<Server> server_;
  std::optional<testing::Paired> device_;
  std::unique_ptr<AnsweringDevice> answering_;
};

TEST_F(ConsoleTest, RunsLines) {
  // Before pairing, calls, hello and watch all report that no device is connected, while devices
  // only says there are none yet.
  EXPECT_EQ(RunConsoleLine(*server_, R"(files.list {})"), "error: no device is connected");
  EXPECT_EQ(RunConsoleLine(*server_, "hello"), "error: no device is connected");
  EXPECT_EQ(RunConsoleLine(*server_, "watch on"), "error: no device is connected");
  EXPECT_EQ(RunConsoleLine(*server_, "devices"), "no devices yet");
  ConnectDevice();
  // The console prints the device's result as indented JSON with sorted keys. Level 3 is what
  // calls carry before any level command.
  EXPECT_EQ(RunConsoleLine(*server_, R"(files.list {"path": "~/Orvane"})"),
            R"({
  "approved": false,
  "arguments": {
    "path": "~/Orvane"
  },
  "level": 3,
  "name": "files.list"
})");
  EXPECT_EQ(RunConsoleLine(*server_, "level 2"), "Calls now carry company level 2.");
  // Compared as parsed JSON so that layout does not matter. The ! sets approval, and the level set
  // just before travels with the call.
  EXPECT_EQ(Json::parse(RunConsoleLine(*server_, R"(!files.write {"path":"a"})")),
            Json::parse(R"({"name":"files.write","level":2,"arguments":{"path":"a"},
                            "approved":true})"));
  // An error from the device is printed after an "error:" prefix, not as JSON.
  EXPECT_EQ(RunConsoleLine(*server_, "fail.x"), "error: refused: level too low");
  EXPECT_EQ(RunConsoleLine(*server_, "files.list {"),
            "error: the arguments are not JSON: unexpected end of JSON input");
  EXPECT_EQ(RunConsoleLine(*server_, "level"), "error: level takes a whole number: level 2");
  // The answering device never sent a hello, so this names the connected device that has not
  // greeted yet.
  EXPECT_EQ(RunConsoleLine(*server_, "hello"),
            fmt::format("error: no hello from {} yet", device_->id));
  EXPECT_EQ(RunConsoleLine(*server_, "devices"),
            fmt::format(R"({} "test" (macos) active, 1 connection(s), 1 ready)", device_->id));
  EXPECT_EQ(RunConsoleLine(*server_, "help"), kConsoleHelp);
  EXPECT_EQ(RunConsoleLine(*server_, ""), "");
}

TEST_F(ConsoleTest, RefusesBadRequestsOverHttp) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* answer;
  };
  // Body checks come before the device check: a malformed call gives 400 even with no device, and
  // a well-formed one gives 409. Unknown members are refused, an unknown named device gives 404, a
  // wrong method on a known path gives 405, and an unknown path gives 404.
  const Case cases[] = {
      {"POST", "/console/call", "nonsense", 400, R"({"error":"the body is not a JSON object"})"},
      {"POST", "/console/call", "[]", 400, R"({"error":"the body is not a JSON object"})"},
      {"POST", "/console/call", "{}", 400, R"({"error":"\"name\" must be the tool's name"})"},
      {"POST", "/console/call", R"({"name":1})", 400,
       R"({"error":"\"name\" must be the tool's name"})"},
      {"POST", "/console/call", R"({"name":"x","approve":"yes"})", 400,
       R"({"error":"\"approve\" must be true or false"})"},
      {"POST", "/console/call", R"({"name":"x","level":2.5})", 400,
       R"({"error":"\"level\" must be a whole number"})"},
      {"POST", "/console/call", R"({"name":"x","level":99999999999})", 400,
       R"({"error":"\"level\" must be a whole number"})"},
      {"POST", "/console/call", R"({"name":"x","device":7})", 400,
       R"({"error":"\"device\" must be a string"})"},
      {"POST", "/console/call", R"({"name":"x","approved":true})", 400,
       R"({"error":"unknown member \"approved\""})"},
      {"POST", "/console/call", R"({"name":""})", 400, R"({"error":"a call needs a tool name"})"},
      {"POST", "/console/call", R"({"name":"x"})", 409, R"({"error":"no device is connected"})"},
      {"GET", "/console/hello", "", 409, R"({"error":"no device is connected"})"},
      {"GET", "/console/watch", "", 409, R"({"error":"no device is connected"})"},
      {"POST", "/console/watch", R"({"on":"yes"})", 400,
       R"({"error":"\"on\" must be true or false"})"},
      {"POST", "/console/watch", R"({"on":true})", 409, R"({"error":"no device is connected"})"},
      {"POST", "/console/level", R"({"level":"2"})", 400,
       R"({"error":"\"level\" must be a whole number"})"},
      {"POST", "/console/level", "{}", 400, R"({"error":"\"level\" must be a whole number"})"},
      {"POST", "/console/revoke", "{}", 409, R"({"error":"no device is connected"})"},
      {"POST", "/console/revoke", R"({"device":"dev-x"})", 404,
       R"({"error":"unknown device dev-x"})"},
      {"GET", "/console/call", "", 405, R"({"error":"method not allowed"})"},
      {"GET", "/console/nothing", "", 404, R"({"error":"not found"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.method, c.path, c.body));
    http::Response r = Http(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
  }
}

TEST_F(ConsoleTest, DrivesTheDeviceOverHttp) {
  // With nothing paired, the device list is an empty JSON array.
  EXPECT_EQ(Http("GET", "/console/devices").body, "[]");
  ConnectDevice();
  http::Response call = Http("POST", "/console/call",
                             R"({"name":"files.list","arguments":{"path":"~/Orvane","n":1},
                                 "level":1})");
  EXPECT_EQ(call.status, 200);
  // Over HTTP the device's reply comes back as compact JSON under "result", with its keys sorted.
  EXPECT_EQ(call.body,
            R"({"result":{"approved":false,"arguments":{"n":1,"path":"~/Orvane"},"level":1,)"
            R"("name":"files.list"}})");
  call = Http("POST", "/console/call", R"({"name":"files.write","approve":true})");
  EXPECT_EQ(Json::parse(call.body)["result"]["approved"], true);
  // Arguments that are left out reach the device as an empty object.
  EXPECT_EQ(Json::parse(call.body)["result"]["arguments"], Json::object());
  call = Http("POST", "/console/call", R"({"name":"fail.x"})");
  // A refusal by the device is still status 200. Only the "error" member in the body tells it
  // apart from a result.
  EXPECT_EQ(call.status, 200);
  EXPECT_EQ(call.body, R"({"error":"refused: level too low"})");

  // The level set over HTTP persists on the server and applies to the calls that follow.
  EXPECT_EQ(Http("POST", "/console/level", R"({"level":2})").body, R"({"level":2})");
  EXPECT_EQ(Http("GET", "/console/level").body, R"({"level":2})");
  call = Http("POST", "/console/call", R"({"name":"x"})");
  EXPECT_EQ(Json::parse(call.body)["result"]["level"], 2);

  // With a device connected but no hello from it, the answer is 404 rather than the 409 given when
  // no device is connected.
  EXPECT_EQ(Http("GET", "/console/hello").status, 404);
  EXPECT_EQ(
      Http("GET", "/console/watch").body,
      fmt::format(R"({{"device":"{}","watch":false,"watching":"","frames":0}})", device_->id));
  // Turning watch on answers with the device it applied to. The later GET shows the flag turned
  // on.
  EXPECT_EQ(Http("POST", "/console/watch", R"({"on":true})").body,
            fmt::format(R"({{"device":"{}"}})", device_->id));
  EXPECT_EQ(Json::parse(Http("GET", "/console/watch").body)["watch"], true);
  EXPECT_EQ(Http("GET", "/console/devices").body,
            fmt::format(R"([{{"id":"{}","name":"test","os":"macos","state":"active",)"
                        R"("connections":1,"ready":true}}])",
                        device_->id));

  // An empty body revokes the connected device, which then lists as revoked.
  EXPECT_EQ(Http("POST", "/console/revoke", "").body,
            fmt::format(R"({{"device":"{}"}})", device_->id));
  EXPECT_EQ(Json::parse(Http("GET", "/console/devices").body)[0]["state"], "revoked");
}

TEST_F(ConsoleTest, ShowsTheLastHelloOverHttp) {
  device_ = testing::Pair(*server_, 'a');
  auto client = testing::ConnectReady(*server_, *device_);
  // The hello goes out before the answering thread exists, so it is on the wire ahead of any call.
  ASSERT_TRUE(client->Send(R"({"type":"hello","level":1,"version":"dev","session":null})"));
  // The relay reads a connection's messages in order: once the call arrives, the hello is in.
  AnsweringDevice answering(std::move(client), [](const Json&) { return Json{{"result", 1}}; });
  // Waiting for this call's result puts the hello read below after the relay has taken the hello
  // in.
  ASSERT_EQ(CallAndWait(server_->relay(), {.name = "x"}).outcome, CallAnswer::Outcome::kResult);
  // The hello is returned as the device sent it, with the same member order and the null session
  // intact.
  EXPECT_EQ(Http("GET", "/console/hello").body,
            fmt::format(R"({{"device":"{}","hello":{{"type":"hello","level":1,"version":"dev",)"
                        R"("session":null}}}})",
                        device_->id));
}

}  // namespace
}  // namespace orvane::devservice
