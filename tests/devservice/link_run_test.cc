// "orvane-link run", the real program, serving the local stand-in for the service after a real
// pairing: the hello, a level change by the command line, calls through the policy to the file
// tools, the index and the check, a passkey-approved write, Ctrl+C and revocation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/json.h"
#include "devservice/devservice.h"
#include "devservice/relay.h"
#include "testing/xvfb.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

// The parent's environment, copied into the child with PATH replaced.
extern char** environ;

namespace orvane::devservice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::Slurp;
using orvane::testing::Spit;

// Waits up to 20 seconds for `done`, looking again every 50 ms.
template <typename Fn>
bool Eventually(Fn done) {
  // Checks before each sleep, and once more after the deadline, so a condition that became true
  // during the last sleep still counts.
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms)) {
    if (done()) return true;
  }
  return done();
}

// Which binary to run and what extra environment to give it.
struct Setup {
  std::string binary = ORVANE_LINK_BINARY;
  std::vector<std::string> env;  // added to the test's own
};

// "orvane-link run" as a child process with its output in files.
class LinkProcess {
 public:
  // Spawns the child at once. stdin is /dev/null, and stdout and stderr go to run.out and run.err,
  // truncated and mode 0600. When the spawn fails, pid_ stays -1 and the destructor does nothing.
  LinkProcess(const fs::path& dir, const fs::path& search_path, Setup setup = {})
      : out_(dir / "run.out"), err_(dir / "run.err") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // No browser on the search path: a browser call must not open one on the test machine.
    std::vector<std::string> env;
    // Copies every variable except PATH.
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("PATH=")) env.emplace_back(*e);
    }
    env.push_back("PATH=" + search_path.string());
    env.insert(env.end(), setup.env.begin(), setup.env.end());
    std::vector<char*> envp;
    // envp points into the strings of env, which stay alive until posix_spawn has returned.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = setup.binary, run = "run";
    // argv[0] is the binary's path, followed by "run".
    char* argv[] = {bin.data(), run.data(), nullptr};
    if (::posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // A child that Wait did not reap is killed and reaped, so a failed test leaves no program
  // running.
  ~LinkProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // SIGINT, the same signal as Ctrl+C.
  void Interrupt() { ::kill(pid_, SIGINT); }
  // The exit status, or -1 when it has not ended within 20 seconds.
  int Wait() {
    int status = 0;
    // Polls with WNOHANG so Wait gives up after 20 seconds instead of blocking.
    if (!Eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    exited_ = true;
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Out() const { return Slurp(out_); }
  std::string Err() const { return Slurp(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

class LinkRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("DISPLAY");
    fs::create_directories(empty_);
    auto started = Server::Start({.code = "123456", .auto_confirm = true, .waiting_polls = 0});
    ASSERT_TRUE(started) << started.error().text();
    service_ = std::move(*started);
    ASSERT_EQ(Link("pair --server http://127.0.0.1:" + std::to_string(service_->port()), "123456\n"), 0);
    // plan.txt is used by the list, search and scan calls; the shell script is what files.check
    // must report.
    Spit(home_.path() / "Orvane" / "plan.txt", "the plan\n");
    Spit(home_.path() / "Orvane" / "tool.sh", "#!/bin/sh\necho hi\n");
  }

  // Only the exit code matters here; all output is discarded.
  int Link(const std::string& args, const std::string& input = "") {
    Spit(home_.path() / "in", input);
    std::string cmd = std::string(ORVANE_LINK_BINARY) + " " + args + " <" +
                      (home_.path() / "in").string() + " >/dev/null 2>&1";
    return WEXITSTATUS(std::system(cmd.c_str()));
  }

  // Throws when no device has paired.
  std::string Device() { return service_->Devices().at(0).id; }

  // The latest hello the relay kept for the device, or nullopt before the device has connected and
  // sent one.
  std::optional<OrderedJson> Hello() {
    auto seen = service_->relay().Seen();
    auto it = seen.find(Device());
    if (it == seen.end()) return std::nullopt;
    return it->second.hello;
  }

  CallAnswer Call(std::string name, const Json& arguments, bool approve = false) {
    return CallAndWait(service_->relay(), {.name = std::move(name),
                                           .arguments = arguments.dump(),
                                           .approve = approve});
  }

  orvane::testing::TempHome home_;
  // An empty directory used as the child's whole search path.
  fs::path empty_ = home_.path() / "empty-path";
  std::unique_ptr<Server> service_;
};

TEST_F(LinkRunTest, ServesTheStandInUntilCtrlC) {
  LinkProcess link(home_.path(), empty_);
  // A hello means the program connected, passed the handshake and reported its state.
  ASSERT_TRUE(Eventually([&] { return Hello().has_value(); })) << link.Out() << link.Err();
  OrderedJson hello = *Hello();
  EXPECT_EQ(hello["level"], 1);
  EXPECT_TRUE(hello["session"].is_null());
  EXPECT_FALSE(hello["version"].get<std::string>().empty());

  // The command line changes the level; the running service tells the relay.
  ASSERT_EQ(Link("level 2"), 0);
  EXPECT_TRUE(Eventually([&] { return (*Hello())["level"] == 2; })) << Hello()->dump();

  CallAnswer listed = Call("files.list", {{"path", "~/Orvane"}});
  ASSERT_EQ(listed.outcome, CallAnswer::Outcome::kResult) << listed.error;
  EXPECT_NE(listed.result.dump().find("plan.txt"), std::string::npos) << listed.result.dump();

  Json write = {{"action", "create"}, {"path", "~/Orvane/new.txt"}, {"content", "written\n"}};
  // Without an approval the write is refused and no file appears.
  CallAnswer unapproved = Call("files.write", write);
  EXPECT_EQ(unapproved.outcome, CallAnswer::Outcome::kError);
  EXPECT_FALSE(fs::exists(home_.path() / "Orvane" / "new.txt"));
  // The same call with an approval writes the file.
  CallAnswer approved = Call("files.write", write, /*approve=*/true);
  ASSERT_EQ(approved.outcome, CallAnswer::Outcome::kResult) << approved.error;
  EXPECT_EQ(Slurp(home_.path() / "Orvane" / "new.txt"), "written\n");

  // An empty path checks the allowed folders, and the report names the shell script.
  CallAnswer checked = Call("files.check", {{"path", ""}});
  ASSERT_EQ(checked.outcome, CallAnswer::Outcome::kResult) << checked.error;
  EXPECT_NE(checked.result.dump().find("tool.sh"), std::string::npos) << checked.result.dump();
  CallAnswer scanned = Call("files.scan", {{"path", "~/Orvane/plan.txt"}});
  ASSERT_EQ(scanned.outcome, CallAnswer::Outcome::kResult) << scanned.error;
  // The search path is empty, so no scanner can be found and the result says so.
  EXPECT_EQ(scanned.result["note"], "no antivirus scanner is installed on this computer");
  CallAnswer searched = Call("files.search", {{"query", "plan"}});
  ASSERT_EQ(searched.outcome, CallAnswer::Outcome::kResult) << searched.error;
  EXPECT_NE(searched.result.dump().find("plan.txt"), std::string::npos);

  // The browser needs a control session, which a released "run" never has.
  ASSERT_EQ(Link("level 3"), 0);
  CallAnswer browser = Call("browser", {{"action", "tabs"}});
  EXPECT_EQ(browser.outcome, CallAnswer::Outcome::kError);
  EXPECT_FALSE(browser.error.empty());

  // The time from Ctrl+C to exit is recorded as the test property stop_ms.
  auto interrupted = std::chrono::steady_clock::now();
  link.Interrupt();
  EXPECT_EQ(link.Wait(), 0) << link.Err();
  RecordProperty("stop_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - interrupted)
                                                .count()));
  std::string out = link.Out();
  // The first line shows level 1, the level when "run" started, even though it was changed later.
  EXPECT_TRUE(out.starts_with("Orvane Link is running (level 1, folders: " +
                              (home_.path() / "Orvane").string() + "). Ctrl+C to stop.\n"))
      << out;
  EXPECT_NE(out.find("Connected. Orvane can reach this computer.\n"), std::string::npos) << out;
  EXPECT_EQ(link.Err(), "");
  // The browser can find the program: the host manifest was written at the start.
  EXPECT_TRUE(fs::exists(home_.path() / ".config" / "chromium" / "NativeMessagingHosts" /
                         "com.tavik.orvane.json"));
}

// After revocation the program exits with code 1 and this one line on stderr.
TEST_F(LinkRunTest, RevocationEndsItWithItsError) {
  LinkProcess link(home_.path(), empty_);
  ASSERT_TRUE(Eventually([&] { return Hello().has_value(); })) << link.Out() << link.Err();
  ASSERT_TRUE(service_->relay().Revoke(Device()));
  EXPECT_EQ(link.Wait(), 1);
  EXPECT_EQ(link.Err(), "Error: this computer was disconnected from Orvane; pair it again\n");
}

// A development build with control sessions streams the real display once a session runs.
TEST_F(LinkRunTest, DevelopmentBuildStreamsTheDisplayInASession) {
  // A virtual X display; the test is skipped when it cannot start.
  orvane::testing::Xvfb xvfb("1024x768x24");
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  // Level 3 is set before starting, so the program starts at that level.
  ASSERT_EQ(Link("level 3"), 0);
  // The development binary, given the X display and sessions turned on.
  LinkProcess link(home_.path(), empty_,
                   {.binary = ORVANE_LINK_DEV_BINARY,
                    .env = {"DISPLAY=" + xvfb.display(), "ORVANE_DEV_SESSIONS=1"}});
  ASSERT_TRUE(Eventually([&] { return Hello().has_value(); })) << link.Out() << link.Err();
  // A development build reports its version as "dev".
  EXPECT_EQ((*Hello())["version"], "dev");
  // Takes a fresh snapshot each time it is called.
  auto seen = [&] { return service_->relay().Seen()[Device()]; };

  // Watching before any session: the device reports "no-session" and sends no frames.
  ASSERT_TRUE(service_->relay().Watch(Device(), true));
  EXPECT_TRUE(Eventually([&] { return seen().watching == "no-session"; })) << seen().watching;
  EXPECT_EQ(seen().frames, 0u);

  // The session start is approved like any other call that needs the passkey.
  CallAnswer started = Call("session.start", {{"purpose", "look"}, {"minutes", 5}}, true);
  ASSERT_EQ(started.outcome, CallAnswer::Outcome::kResult) << started.error;
  // The running session appears in a new hello.
  EXPECT_TRUE(Eventually([&] { return !(*Hello())["session"].is_null(); }));
  // The stream goes on by itself once the session allows it: frames of the X display.
  EXPECT_TRUE(Eventually([&] { return seen().frames >= 2 && seen().watching == "on"; }))
      << seen().watching << " " << seen().frames;
  ASSERT_TRUE(seen().last_frame);
  // Frames arrive as JPEG with a real width.
  EXPECT_EQ(seen().last_frame->mime, "image/jpeg");
  EXPECT_GT(seen().last_frame->width, 0);

  // Ending the session turns watching back to "no-session" and clears the session from the hello.
  CallAnswer ended = Call("session.end", Json::object());
  ASSERT_EQ(ended.outcome, CallAnswer::Outcome::kResult) << ended.error;
  EXPECT_EQ(ended.result["ended"], true);
  EXPECT_TRUE(Eventually([&] { return seen().watching == "no-session"; }));
  EXPECT_TRUE(Eventually([&] { return (*Hello())["session"].is_null(); }));

  link.Interrupt();
  EXPECT_EQ(link.Wait(), 0) << link.Err();
  std::string out = link.Out();
  // The program reports both the start of the session and its end, with "done" as the reason.
  EXPECT_NE(out.find("Control session until "), std::string::npos) << out;
  EXPECT_NE(out.find("Control session ended: done\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvane::devservice
