/*
 * Tests the wake holders and the mains-power checks using fake commands and a private message bus.
 * MacWakeHolder and LinuxWakeHolder start a helper found on a given search path, and Release must
 * end both the helper and the child it waits for. Without systemd, the Linux holder instead asks
 * an org.freedesktop.ScreenSaver service on the session bus for a cookie and gives the cookie back
 * on Release. Every failure comes back as one line naming what was tried. Mains detection reads
 * pmset output on the Mac and a folder of power supplies on Linux.
 */
#include "platform/power.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/process.h"
#include "testing/background_process.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts an executable shell script named `name` into `dir`.
void FakeCommand(const fs::path& dir, const std::string& name, const std::string& body) {
  testing::Spit(dir / name, "#!/bin/sh\n" + body);
  // Owner read, write and execute bits make the script runnable.
  fs::permissions(dir / name, fs::perms::owner_all);
}

// Whether a process runs (a zombie whose parent has not reaped it yet counts as ended).
bool Alive(pid_t pid) {
  // The state letter sits two characters after the last ')'. It is found from the right because
  // the command name in the parentheses may itself hold a ')'; for example, in "123 (sh) S 1 ...",
  // 'S' is at close + 2.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // A missing or empty stat file means the process is gone and already reaped.
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

pid_t ReadPid(const fs::path& file) {
  std::string text = testing::Slurp(file);
  // An empty or missing file reads as pid 0.
  return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

// Waits (for a real process, so there is no clock to move) until `pred` holds; false after
// a generous limit.
template <typename Pred>
bool Eventually(Pred pred) {
  // Polls every 5 ms for up to 10 s of steady-clock time.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The fake helper writes its arguments, then its own id and that of a child it waits for, so
// the test can see that letting go ends the whole group.
std::string RecordingHelper(const fs::path& dir) {
  // The child's id goes to a .tmp file and is renamed into place, so a test that sees "child"
  // exist never reads a half-written id. The final wait keeps the helper alive for as long as its
  // sleeping child runs.
  return "echo \"$@\" > " + (dir / "args").string() + "\n" +
         "sleep 1000 &\n"
         "echo $! > " +
         (dir / "child").string() + ".tmp\n" + "mv " + (dir / "child").string() + ".tmp " +
         (dir / "child").string() + "\n" + "echo $$ > " + (dir / "self").string() + "\n" + "wait\n";
}

void ExpectHoldsUntilReleased(WakeHolder& holder, const fs::path& dir,
                              const std::string& want_args) {
  ASSERT_TRUE(holder.Hold());
  ASSERT_TRUE(Eventually([&] { return fs::exists(dir / "child"); }));
  EXPECT_EQ(testing::Slurp(dir / "args"), want_args + "\n");
  pid_t self = ReadPid(dir / "self"), child = ReadPid(dir / "child");
  EXPECT_TRUE(holder.Holding());
  // A second hold keeps the same program.
  ASSERT_TRUE(holder.Hold());
  EXPECT_EQ(ReadPid(dir / "self"), self);

  holder.Release();
  EXPECT_FALSE(holder.Holding());
  // Release must have ended the helper by the time it returns; the backgrounded child may take a
  // little longer, so it is polled.
  EXPECT_FALSE(Alive(self));
  EXPECT_TRUE(Eventually([&] { return !Alive(child); }));
  holder.Release();  // nothing held: nothing happens
}

TEST(Power, MacHoldsWithCaffeinateAndKillsIt) {
  testing::TempDir dir;
  FakeCommand(dir.path(), "caffeinate", RecordingHelper(dir.path()));
  auto holder = MacWakeHolder(dir.path().string());
  // The Mac helper gets the single argument "-i".
  ExpectHoldsUntilReleased(*holder, dir.path(), "-i");
}

TEST(Power, LinuxHoldsWithSystemdInhibitAndKillsIt) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "systemd");
  FakeCommand(dir.path(), "systemd-inhibit", RecordingHelper(dir.path()));
  // The systemd folder exists, so systemd-inhibit is used. The command it runs is tail waiting on
  // this test's own pid, so the hold also ends if this process dies.
  auto holder =
      LinuxWakeHolder({.search_path = dir.path().string(), .systemd_dir = dir.path() / "systemd"});
  ExpectHoldsUntilReleased(*holder, dir.path(),
                           "--what=idle:sleep --who=Orvane Link --why=The assistant is working "
                           "on this computer --mode=block tail --pid=" +
                               std::to_string(::getpid()) + " -f /dev/null");
}

TEST(Power, HoldFailures) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "systemd");
  // No caffeinate on the path: the start fails and nothing is held.
  auto mac = MacWakeHolder(dir.path().string());
  auto missing = mac->Hold();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("caffeinate"), std::string::npos);
  EXPECT_FALSE(mac->Holding());

  // Without systemd, and with no bus to ask instead, no one takes the lock: a clear failure.
  FakeCommand(dir.path(), "systemd-inhibit", "exec sleep 1000\n");
  auto no_systemd =
      LinuxWakeHolder({.search_path = dir.path().string(),
                       .systemd_dir = dir.path() / "no-systemd",
                       .session_bus_address = "unix:path=" + (dir.path() / "no-bus").string()});
  auto refused = no_systemd->Hold();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with(
      "cannot keep the computer awake: no systemd and no session bus inhibit service ("))
      << refused.error().text();
  EXPECT_FALSE(no_systemd->Holding());

  // A helper that gives up at once (the login manager refused) no longer holds, and the
  // next Hold starts it again.
  FakeCommand(dir.path(), "systemd-inhibit",
              "echo run >> " + (dir.path() / "runs").string() + "\nexit 1\n");
  auto quits =
      LinuxWakeHolder({.search_path = dir.path().string(), .systemd_dir = dir.path() / "systemd"});
  ASSERT_TRUE(quits->Hold());
  EXPECT_TRUE(Eventually([&] { return !quits->Holding(); }));
  ASSERT_TRUE(quits->Hold());
  EXPECT_TRUE(Eventually([&] { return testing::Slurp(dir.path() / "runs") == "run\nrun\n"; }));
}

// A bus of the test's own on a socket in `dir`, that starts no services by itself, so that
// only the fake below can own the screen-saver name.
class PrivateBus {
 public:
  // address_ is declared before daemon_ and is therefore built first, which lets Start put it in
  // the config.
  explicit PrivateBus(const fs::path& dir)
      : address_("unix:path=" + (dir / "bus").string()), daemon_({.args = Start(dir, address_)}) {
    // The address is printed once the daemon listens.
    EXPECT_TRUE(Eventually([&] { return !daemon_.Output().empty(); })) << "no bus came up";
  }
  const std::string& address() const { return address_; }
  // Stopping the daemon lets a test see how a holder reacts when its bus goes away.
  void Stop() { daemon_.Stop(); }

 private:
  // The config listens only on the given address, authenticates by EXTERNAL, and lets any client
  // own any name and send anywhere, so the fake service can claim the screen-saver name.
  static std::vector<std::string> Start(const fs::path& dir, const std::string& address) {
    testing::Spit(
        dir / "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
        "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>" +
            address +
            "</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // --nofork keeps the daemon in the process that was started, and --print-address=1 writes the
    // address to standard output, which the constructor waits for.
    return {"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork",
            "--print-address=1"};
  }

  std::string address_;
  testing::BackgroundProcess daemon_;
};

// The fake screen saver, in the system's Python (where python3-gi installs): it owns the name,
// writes every call it answers to `log` before answering, and answers Inhibit with cookies
// from 42 on ("cookies"), with a string ("string"), or never ("mute").
constexpr char kFakeScreenSaver[] = R"py(
import sys
from gi.repository import Gio, GLib

address, log, ready, mode = sys.argv[1:5]
XML = """<node><interface name="org.freedesktop.ScreenSaver">
<method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="u" direction="out"/></method>
<method name="UnInhibit"><arg type="u" direction="in"/></method>
</interface></node>"""
cookie = 41
pending = []

def record(line):
    with open(log, "a") as f:
        f.write(line + "\n")

def call(connection, sender, path, interface, method, args, invocation):
    global cookie
    args = args.unpack()
    if method == "Inhibit":
        cookie += 1
        record("Inhibit %s|%s -> %d" % (args[0], args[1], cookie))
        if mode == "cookies":
            invocation.return_value(GLib.Variant("(u)", (cookie,)))
        elif mode == "string":
            # Sent by hand: GDBus itself refuses an answer that breaks the declared signature.
            answer = Gio.DBusMessage.new_method_reply(invocation.get_message())
            answer.set_body(GLib.Variant("(s)", ("yes",)))
            connection.send_message(answer, Gio.DBusSendMessageFlags.NONE)
        else:
            pending.append(invocation)
    else:
        record("UnInhibit %d" % args[0])
        invocation.return_value(None)

flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
         Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
node = Gio.DBusNodeInfo.new_for_xml(XML)
connection.register_object("/org/freedesktop/ScreenSaver", node.interfaces[0], call)
connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "RequestName", GLib.Variant("(su)", ("org.freedesktop.ScreenSaver", 4)),
                     None, Gio.DBusCallFlags.NONE, -1, None)
open(ready, "w").close()
GLib.MainLoop().run()
)py";

// Runs the Python fake on a given bus and waits for its ready file, which the script creates only
// after it has registered its object and requested the name.
class FakeScreenSaver {
 public:
  FakeScreenSaver(const fs::path& dir, const PrivateBus& bus, const std::string& mode)
      : log_(dir / "calls"), service_({.args = Start(dir, bus, mode)}) {
    EXPECT_TRUE(Eventually([&] { return fs::exists(dir / "ready"); }))
        << "the fake screen saver did not start: " << service_.Output();
  }
  std::string Calls() const { return testing::Slurp(log_); }
  void Stop() { service_.Stop(); }

 private:
  static std::vector<std::string> Start(const fs::path& dir, const PrivateBus& bus,
                                        const std::string& mode) {
    // A leftover ready file is removed first, so a second fake started in the same folder is
    // really waited on instead of passing at once.
    fs::remove(dir / "ready");
    testing::Spit(dir / "screensaver.py", kFakeScreenSaver);
    // The order matches the script's sys.argv unpacking: bus address, call log, ready file, mode.
    return {"/usr/bin/python3",       (dir / "screensaver.py").string(), bus.address(),
            (dir / "calls").string(), (dir / "ready").string(),          mode};
  }

  // The fake appends each Inhibit and UnInhibit here before replying, so Calls already shows a
  // call whose answer has arrived.
  fs::path log_;
  testing::BackgroundProcess service_;
};

// A socket that takes connections and never says a word, like a hung bus.
class MuteSocket {
 public:
  // Binds and listens on a Unix socket at the path but never accepts or reads, so a client that
  // connects waits for a reply that never comes.
  explicit MuteSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~MuteSocket() { ::close(fd_); }

 private:
  // Closed by the destructor.
  int fd_;
};

// The first cookie is 42 because the fake's counter starts at 41 and is raised before each answer;
// the two strings are the application name and reason that the holder passes to Inhibit.
constexpr char kInhibited[] = "Inhibit Orvane Link|Orvane is working on this computer -> 42\n";
// Every failure of the bus route begins with this, and the reason follows inside the parentheses.
constexpr char kNoInhibit[] =
    "cannot keep the computer awake: no systemd and no session bus inhibit service (";

TEST(Power, LinuxWithoutSystemdHoldsThroughTheSessionBus) {
  // Both cases must take the bus route: one has systemd-inhibit without the systemd folder, the
  // other has the folder without systemd-inhibit.
  struct Case {
    const char* what;
    bool systemd_dir;
    bool systemd_inhibit;
  } cases[] = {
      {"no systemd folder", false, true},
      {"no systemd-inhibit", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    if (c.systemd_dir) fs::create_directory(dir.path() / "systemd");
    // Were it run, this systemd-inhibit would leave a trace.
    if (c.systemd_inhibit) {
      FakeCommand(dir.path(), "systemd-inhibit", "touch " + (dir.path() / "ran").string() + "\n");
    }
    PrivateBus bus(dir.path());
    FakeScreenSaver saver(dir.path(), bus, "cookies");
    auto holder = LinuxWakeHolder({.search_path = dir.path().string(),
                                   .systemd_dir = dir.path() / "systemd",
                                   .session_bus_address = bus.address()});
    ASSERT_TRUE(holder->Hold());
    // The fake logs before replying, so once Hold returns the Inhibit line is already there.
    EXPECT_EQ(saver.Calls(), kInhibited);
    EXPECT_TRUE(holder->Holding());
    ASSERT_TRUE(holder->Hold());  // already held: no second inhibit
    EXPECT_EQ(saver.Calls(), kInhibited);

    holder->Release();
    EXPECT_FALSE(holder->Holding());
    // Release hands back the cookie it was given, 42.
    EXPECT_EQ(saver.Calls(), std::string(kInhibited) + "UnInhibit 42\n");
    holder->Release();  // nothing held: nothing happens
    EXPECT_EQ(saver.Calls(), std::string(kInhibited) + "UnInhibit 42\n");
    EXPECT_FALSE(fs::exists(dir.path() / "ran"));
  }
}

TEST(Power, LinuxBusHoldEndsWithTheServiceOrTheBus) {
  // The holder must notice on its own that the hold is lost, whether the bus daemon stops or the
  // screen saver leaves it.
  for (bool bus_goes : {false, true}) {
    SCOPED_TRACE(bus_goes ? "the bus goes away" : "the screen saver goes away");
    testing::TempDir dir;
    PrivateBus bus(dir.path());
    FakeScreenSaver saver(dir.path(), bus, "cookies");
    auto holder = LinuxWakeHolder(
        {.systemd_dir = dir.path() / "no-systemd", .session_bus_address = bus.address()});
    ASSERT_TRUE(holder->Hold());
    ASSERT_TRUE(holder->Holding());
    if (bus_goes) {
      bus.Stop();
    } else {
      saver.Stop();
    }
    EXPECT_TRUE(Eventually([&] { return !holder->Holding(); }));
    // Release after the hold is already lost must still leave Holding false.
    holder->Release();
    EXPECT_FALSE(holder->Holding());

    // The next hold asks again: a new screen saver grants it, a gone bus is a clear failure.
    if (bus_goes) {
      auto again = holder->Hold();
      ASSERT_FALSE(again);
      EXPECT_TRUE(again.error().text().starts_with(kNoInhibit)) << again.error().text();
    } else {
      // The first fake has stopped, so this one can take the name on the same bus.
      FakeScreenSaver next(dir.path(), bus, "cookies");
      ASSERT_TRUE(holder->Hold());
      EXPECT_TRUE(holder->Holding());
    }
  }
}

TEST(Power, LinuxWithoutSystemdOrInhibitServiceFailsClearly) {
  struct Case {
    const char* what;
    const char* saver;  // the fake screen saver's mode; none when empty
    bool bus;           // a bus runs at the address
    bool mute;          // a socket that never answers is at the address
    const char* reason;
  } cases[] = {
      {"no bus at the address", "", false, false,
       "cannot connect to the session bus at unix:path="},
      {"a bus that never answers", "", false, true, "no answer within 300 ms"},
      {"no screen saver on the bus", "", true, false,
       "org.freedesktop.ScreenSaver.Inhibit failed: "},
      {"a screen saver that never answers", "mute", true, false,
       "org.freedesktop.ScreenSaver.Inhibit failed: no answer within 300 ms"},
      {"an answer without a cookie", "string", true, false,
       "org.freedesktop.ScreenSaver.Inhibit answered (s) instead of a cookie"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    // The optionals let each case build only what it needs. They are destroyed in reverse order at
    // the end of each pass, so the saver goes before the bus it uses.
    std::optional<PrivateBus> bus;
    std::optional<MuteSocket> mute;
    std::optional<FakeScreenSaver> saver;
    if (c.bus) bus.emplace(dir.path());
    // The mute socket sits at the same "bus" path the holder is given. No case sets both bus and
    // mute, so the path is never bound twice.
    if (c.mute) mute.emplace(dir.path() / "bus");
    // Only cases with a bus name a saver mode, so *bus is set whenever the mode is non-empty.
    if (*c.saver) saver.emplace(dir.path(), *bus, c.saver);
    auto holder =
        LinuxWakeHolder({.systemd_dir = dir.path() / "no-systemd",
                         .session_bus_address = "unix:path=" + (dir.path() / "bus").string(),
                         .bus_timeout = std::chrono::milliseconds(300)});
    auto held = holder->Hold();
    ASSERT_FALSE(held);
    std::string text = held.error().text();
    // Every failure is a single line: the fixed prefix, the case's reason, and a closing
    // parenthesis.
    EXPECT_TRUE(text.starts_with(kNoInhibit)) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(")")) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_FALSE(holder->Holding());
  }
}

TEST(Power, MacMainsFromPmset) {
  struct Case {
    const char* script;
    bool mains;
  } cases[] = {
      {"echo \"Now drawing from 'AC Power'\"\necho \" -InternalBattery-0 100%; charged\"\n", true},
      {"echo \"Now drawing from 'Battery Power'\"\n", false},
      {"echo \"Now drawing from 'AC Power'\"\nexit 1\n", false},  // a failing pmset: battery
      {"", false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // The fake exits 2 unless called with exactly "-g ps". Mains needs both the 'AC Power' line
    // and a zero exit; a failing or silent pmset reads as battery.
    FakeCommand(dir.path(), "pmset", "[ \"$*\" = \"-g ps\" ] || exit 2\n" + std::string(c.script));
    EXPECT_EQ(MacOnMains(dir.path().string()), c.mains) << c.script;
  }
  testing::TempDir empty;
  // A folder without pmset reads as battery, the same as a failing one.
  EXPECT_FALSE(MacOnMains(empty.path().string()));  // no pmset at all
}

// From the cases: an online Mains or USB supply means mains; an offline adapter beside a
// discharging battery does not; a lone battery goes by its status, Charging for mains and
// Discharging for battery; a battery with scope=Device is ignored; a supply without a type file is
// skipped; and no supplies at all means mains.
TEST(Power, LinuxMainsFromThePowerSupplyFolder) {
  struct Supply {
    const char* name;
    const char* type;
    const char* attribute;  // "name=value" or empty
  };
  struct Case {
    const char* what;
    std::vector<Supply> supplies;
    bool mains;
  } cases[] = {
      {"a desktop without supplies", {}, true},
      {"adapter online", {{"AC", "Mains", "online=1"}, {"BAT0", "Battery", "status=Full"}}, true},
      {"adapter offline",
       {{"AC", "Mains", "online=0"}, {"BAT0", "Battery", "status=Discharging"}},
       false},
      {"usb-c adapter online", {{"ucsi", "USB", "online=1"}, {"BAT0", "Battery", ""}}, true},
      {"battery alone, discharging", {{"BAT0", "Battery", "status=Discharging"}}, false},
      {"battery alone, charging", {{"BAT0", "Battery", "status=Charging"}}, true},
      {"only a mouse's battery", {{"hidpp_battery_0", "Battery", "scope=Device"}}, true},
      {"a supply without a type is skipped", {{"odd", "", ""}}, true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    for (const auto& s : c.supplies) {
      fs::create_directory(dir.path() / s.name);
      // An empty type leaves out the type file. Each attribute becomes a file named by the part
      // before '=' holding the rest plus a newline, so "online=1" writes "online" containing
      // "1\n".
      if (*s.type) testing::Spit(dir.path() / s.name / "type", std::string(s.type) + "\n");
      std::string attr = s.attribute;
      if (size_t eq = attr.find('='); eq != std::string::npos) {
        testing::Spit(dir.path() / s.name / attr.substr(0, eq), attr.substr(eq + 1) + "\n");
      }
    }
    EXPECT_EQ(LinuxOnMains(dir.path()), c.mains) << c.what;
  }
  // A folder that does not exist lists no supplies and so reads as mains, like a desktop.
  EXPECT_TRUE(LinuxOnMains("/no/such/folder"));  // nothing listed: no battery
}

}  // namespace
}  // namespace orvane::platform
