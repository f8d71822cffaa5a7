/*
 * Runs the command-line entry point in-process with string streams under a temporary home,
 * checking exact output, exit status, and what reaches the configuration and the audit log. Pair
 * writes a paired configuration directly, so commands can be tried without a server. The last test
 * runs the built executable through the shell instead.
 */
#include "app/cli.h"

#include <sys/wait.h>

#include <sstream>

#include <gtest/gtest.h>

#include "app/build_settings.h"
#include "base/text.h"
#include "config/config.h"
#include "platform/locations.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using testing::Slurp;

struct Outcome {
  int status;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  // input becomes standard input, which the pairing code prompt reads.
  Outcome Run(std::vector<std::string> args, std::string input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = Main(args, {in, out, err});
    return {status, out.str(), err.str()};
  }

  // nullopt leaves the folder list unset rather than empty.
  void Pair(std::optional<std::vector<std::string>> folders) {
    config::Config c;
    c.server = "https://app.orvane.com";
    c.device_id = "dev-7";
    c.relay_url = "wss://relay.orvane.com";
    c.level = 2;
    c.folders = std::move(folders);
    ASSERT_TRUE(config::Save(c));
  }

  std::string AuditLog() { return Slurp(home_.path() / ".orvane" / "audit.log"); }
  fs::path ConfigFile() { return *locations::ConfigFile(); }

  testing::TempHome home_;
};

TEST_F(CliTest, NotPaired) {
  struct Case {
    std::vector<std::string> args;
    Outcome want;
  };
  const std::string not_paired = "Error: this computer is not paired: run orvane-link pair\n";
  // Unpaired, only status succeeds, and it ignores extra arguments. uninstall fails with its own
  // message. Command words are case-sensitive, an empty word is unknown, and a newline in an
  // unknown command is shown escaped.
  const Case cases[] = {
      {{"status"}, {0, "Not paired.\n", ""}},
      {{"status", "extra"}, {0, "Not paired.\n", ""}},
      {{"level"}, {1, "", not_paired}},
      {{"level", "2"}, {1, "", not_paired}},
      {{"folders"}, {1, "", not_paired}},
      {{"folders", "add", "/tmp"}, {1, "", not_paired}},
      {{"uninstall"}, {1, "", "Error: drag Orvane Link to the Trash to remove it\n"}},
      {{"RUN"}, {1, "", "Error: unknown command \"RUN\"\n"}},
      {{""}, {1, "", "Error: unknown command \"\"\n"}},
      {{"st\natus"}, {1, "", "Error: unknown command \"st\\natus\"\n"}},
  };
  for (const auto& c : cases) {
    Outcome got = Run(c.args);
    EXPECT_EQ(got.status, c.want.status) << c.args[0];
    EXPECT_EQ(got.out, c.want.out) << c.args[0];
    EXPECT_EQ(got.err, c.want.err) << c.args[0];
  }
  // None of these commands creates the configuration or the audit log.
  EXPECT_FALSE(fs::exists(ConfigFile()));
  EXPECT_FALSE(fs::exists(home_.path() / ".orvane" / "audit.log"));
}

TEST_F(CliTest, HelpAndVersion) {
  for (std::string word : {"help", "--help", "-h"}) {
    Outcome got = Run({word});
    EXPECT_EQ(got.status, 0) << word;
    // All three spellings of help print the same usage to standard output, naming every command.
    EXPECT_TRUE(got.out.starts_with("Usage: orvane-link [command]\n")) << word;
    for (const char* command : {"status", "level <1-3>", "folders add <path>", "pair", "unpair",
                                "run", "uninstall"}) {
      EXPECT_NE(got.out.find(std::string("orvane-link ") + command), std::string::npos) << command;
    }
    EXPECT_EQ(got.err, "") << word;
  }
  EXPECT_EQ(Run({"--version"}).out, std::string("orvane-link ") + kVersion + "\n");
  // Other dashed words are unknown commands like any other.
  EXPECT_EQ(Run({"--verbose"}).err, "Error: unknown command \"--verbose\"\n");
  // run with no further arguments still requires pairing.
  EXPECT_EQ(Run({"run"}).err, "Error: this computer is not paired: run orvane-link pair\n");
}

TEST_F(CliTest, StatusAndLevel) {
  Pair(std::vector<std::string>{"/a", "/b c"});
  EXPECT_EQ(Run({"status"}).out,
            "Paired with https://app.orvane.com as device dev-7.\nLevel 2. Allowed folders: /a, /b c\n");
  const std::string show = "Level 2 \u00b7 Apps. Change it with: orvane-link level <1-3>\n";
  EXPECT_EQ(Run({"level"}).out, show);
  // With more than one argument the level is shown, not set.
  EXPECT_EQ(Run({"level", "2", "3"}).out, show);
  std::string range = "Error: the level is 1 (Files), 2 (Apps) or 3 (Full control)\n";
  // Leading spaces, decimals, empty text and numbers too large for an integer all give the range
  // error, while a leading plus is accepted below.
  for (const char* bad : {"abc", "0", "4", " 3", "3.0", "", "99999999999"}) {
    Outcome got = Run({"level", bad});
    EXPECT_EQ(got.status, 1) << bad;
    EXPECT_EQ(got.err, range) << bad;
  }
  // Refused levels write nothing to the audit log.
  EXPECT_FALSE(fs::exists(home_.path() / ".orvane" / "audit.log"));
  Outcome set = Run({"level", "+3"});
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.out, "Level 3 \u00b7 Full control. Your company may allow less.\n");
  // The audit line is JSON, with the action first and the new level last.
  EXPECT_NE(AuditLog().find(R"({"action":"level","at":")"), std::string::npos);
  EXPECT_NE(AuditLog().find(R"(","level":3})"), std::string::npos);
  EXPECT_EQ(Run({"level", "1"}).out, "Level 1 \u00b7 Files. Your company may allow less.\n");
}

TEST_F(CliTest, Folders) {
  Pair(std::nullopt);
  EXPECT_EQ(Run({"folders"}).out, "Allowed folders:\n");
  fs::path a = home_.path() / "a";
  fs::create_directory(a);
  Outcome added = Run({"folders", "add", a.string() + "/"});
  EXPECT_EQ(added.status, 0) << added.err;
  // The listing drops the trailing slash typed with the path.
  EXPECT_EQ(added.out, "Allowed folders: " + a.string() + "\n");
  // Adding again succeeds, logs again and prints the same list.
  EXPECT_EQ(Run({"folders", "add", a.string()}).out, added.out);
  EXPECT_EQ(Run({"folders"}).out, "Allowed folders:\n  " + a.string() + "\n");

  const std::string usage = "Error: usage: orvane-link folders [add|remove <path>]\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"folders", "add"}, {"folders", "list", "/x"}, {"folders", "add", "/x", "/y"}}) {
    // A missing path, an unknown subcommand and an extra argument all give the usage error.
    EXPECT_EQ(Run(args).err, usage);
  }
  EXPECT_EQ(Run({"folders", "add", "/"}).err,
            "Error: a whole drive cannot be allowed; choose a folder\n");

  // Removing a path that is not in the list still succeeds and prints the unchanged list.
  Outcome removed = Run({"folders", "remove", "nowhere/.."});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out, "Allowed folders: " + a.string() + "\n");
  EXPECT_EQ(Run({"folders", "remove", a.string()}).out, "Allowed folders: \n");
  // An emptied list is saved as an empty array.
  EXPECT_TRUE(Slurp(ConfigFile()).ends_with("\"folders\": []\n}"));

  // The audit log keeps which way each change went, and the path exactly as typed.
  std::string log = AuditLog();
  EXPECT_NE(log.find(R"(,"op":"add","path":")" + a.string() + "/\"}"), std::string::npos);
  EXPECT_NE(log.find(R"(,"op":"remove","path":"nowhere/.."})"), std::string::npos);
  // Four changes were logged, two adds and two removes, one line each.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
}

TEST_F(CliTest, DamagedConfiguration) {
  Pair(std::nullopt);
  // The file is cut off mid-value, so it no longer parses.
  testing::Spit(ConfigFile(), "{\"level\":");
  Outcome status = Run({"status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_TRUE(status.err.starts_with("Error: config.json is damaged")) << status.err;
  // The damage message fits on one line.
  EXPECT_EQ(std::count(status.err.begin(), status.err.end(), '\n'), 1);
  for (const char* cmd : {"level", "folders"}) {
    // The other commands treat an unreadable configuration as no pairing.
    EXPECT_EQ(Run({cmd}).err, "Error: this computer is not paired: run orvane-link pair\n");
  }
}

// The "pair" command's option: one or two dashes, the value after "=" or as the next
// argument; a malformed option prints the parser's message and usage and the address parsed
// so far stands. The address shows in the message of a service that cannot be reached.
TEST_F(CliTest, PairServerOption) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the key goes to the fallback file
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("ORVANE_SERVER", "http://127.0.0.1:2", 1);
  // The usage shows the environment variable's value as the default. Loopback ports 1 and 2 are
  // expected to refuse connections, so every case ends in the unreachable error.
  const std::string usage =
      "Usage of pair:\n  -server string\n    \tOrvane address (default \"http://127.0.0.1:2\")\n";
  const std::string one = "http://127.0.0.1:1", two = "http://127.0.0.1:2";
  struct Case {
    std::vector<std::string> args;
    std::string parser;  // what the option parser prints
    std::string server;
  };
  // Trailing slashes are trimmed and the last -server wins. The word after -server is its value
  // even when it starts with a dash. Parsing stops at the first plain argument, at --, or at a
  // help option, so any options after those are ignored.
  const Case cases[] = {
      {{"pair"}, "", two},
      {{"pair", "-server", one}, "", one},
      {{"pair", "--server", one + "//"}, "", one},
      {{"pair", "-server=" + one}, "", one},
      {{"pair", "--server=" + one + "/"}, "", one},
      {{"pair", "-server", "-x"}, "", "-x"},
      {{"pair", "-server=" + one, "-server", two + "/"}, "", two},
      {{"pair", "extra", "-server=" + one}, "", two},
      {{"pair", "--", "-server=" + one}, "", two},
      {{"pair", "-server"}, "flag needs an argument: -server\n" + usage, two},
      {{"pair", "-x"}, "flag provided but not defined: -x\n" + usage, two},
      {{"pair", "-server=" + one, "--x=1"}, "flag provided but not defined: -x\n" + usage, one},
      {{"pair", "---server=" + one}, "bad flag syntax: ---server=" + one + "\n" + usage, two},
      {{"pair", "-=x"}, "bad flag syntax: -=x\n" + usage, two},
      {{"pair", "-h"}, usage, two},
      {{"pair", "--help", "-server=" + one}, usage, two},
  };
  const std::string prompt =
      "Enter the 6-digit code shown in Orvane (Devices \u203a Connect this computer): ";
  // Every case, including help and malformed options, still prompts for the code and tries the
  // address in force, so the same prompt and unreachable error follow whatever the parser printed.
  for (const auto& c : cases) {
    Outcome got = Run(c.args, "123456\n");
    std::string joined = Join(c.args, " ");
    EXPECT_EQ(got.status, 1) << joined;
    EXPECT_EQ(got.out, prompt) << joined;
    EXPECT_EQ(got.err, c.parser + "Error: Orvane is not reachable at " + c.server + "\n") << joined;
  }
  EXPECT_FALSE(fs::exists(ConfigFile()));

  // An empty ORVANE_SERVER counts as unset. A wrong code stops before any request.
  ::setenv("ORVANE_SERVER", "", 1);
  // The single-digit code is refused after the usage is printed, so the error is about the code,
  // not the address.
  Outcome help = Run({"pair", "-h"}, "1\n");
  EXPECT_EQ(help.err, std::string("Usage of pair:\n  -server string\n    \tOrvane address (default \"") +
                          kDefaultServer + "\")\nError: that code is wrong or has expired; start "
                          "again in Orvane\n");
  ::unsetenv("ORVANE_SERVER");
}

// The real program: exit statuses, and the browser's host mode, whose output belongs to the
// browser: without a running app it sends one framed "unavailable" message and nothing else.
TEST_F(CliTest, Executable) {
  // Runs the built binary through the shell, with standard input from /dev/null and both outputs
  // captured in files under the temporary home.
  auto run = [&](const std::string& args) {
    fs::path out = home_.path() / "out", err = home_.path() / "err";
    std::string cmd = std::string(ORVANE_LINK_BINARY) + " " + args + " </dev/null >" +
                      out.string() + " 2>" + err.string();
    int status = std::system(cmd.c_str());
    return Outcome{WEXITSTATUS(status), Slurp(out), Slurp(err)};
  };
  Outcome status = run("status");
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out, "Not paired.\n");
  Outcome host = run("run chrome-extension://");
  EXPECT_EQ(host.status, 1);
  const std::string unavailable =
      R"({"error":"Orvane Link is not running","id":0,"op":"unavailable"})";
  // The test expects a four-byte length with the low byte first. This message is shorter than 256
  // bytes, so that is one length byte followed by three zero bytes.
  EXPECT_EQ(host.out, std::string(1, static_cast<char>(unavailable.size())) +
                          std::string(3, '\0') + unavailable);
  EXPECT_EQ(host.err, "");
  Outcome unknown = run("RUN");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Error: unknown command \"RUN\"\n");
  // No arguments start the menu-bar application, which needs a display; the commands above
  // never loaded it.
  ::unsetenv("DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  // An empty argument string runs the binary with no arguments at all.
  Outcome desktop = run("");
  EXPECT_EQ(desktop.status, 1);
  EXPECT_EQ(desktop.out, "");
  // Both display variables were unset, so the application cannot open a window and reports the
  // missing display.
  EXPECT_EQ(desktop.err, "Error: no display: DISPLAY is not set\n");
}

}  // namespace
}  // namespace orvane::app
