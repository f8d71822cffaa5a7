#include "app/cli.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "app/build_settings.h"
#include "app/interrupt.h"
#include "audit/audit.h"
#include "base/text.h"
#include "bridge/dir.h"
#include "bridge/host.h"
#include "bridge/manifest.h"
#include "config/config.h"
#include "pairing/pairing.h"
#include "platform/executable.h"
#include "service/service.h"
#include "session/manager.h"

namespace orvane::app {

namespace {

using Args = std::span<const std::string>;

constexpr std::string_view kNotPaired = "this computer is not paired: run orvane-link pair";

std::string_view LevelName(int level) {
  switch (level) {
    case 1: return "Files";
    case 2: return "Apps";
    case 3: return "Full control";
  }
  return "";
}

std::string Folders(const config::Config& c) {
  return Join(c.folders.value_or(std::vector<std::string>{}), ", ");
}

// A decimal integer with an optional sign; anything else counts as 0.
int ParseLevel(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

// The configuration of a paired computer; any failure reads as not paired.
Result<config::Config> LoadPaired() {
  auto loaded = config::Load();
  if (!loaded || !*loaded) return Fail(std::string(kNotPaired));
  return std::move(**loaded);
}

Status ShowStatus(Args, Streams io) {
  auto loaded = config::Load();
  if (!loaded) return Fail(loaded.error());
  if (!*loaded) {
    io.out << "Not paired.\n";
    return {};
  }
  const config::Config& c = **loaded;
  fmt::print(io.out, "Paired with {} as device {}.\nLevel {}. Allowed folders: {}\n", c.server,
             c.device_id, c.level, Folders(c));
  return {};
}

Status Level(Args args, Streams io) {
  auto c = LoadPaired();
  if (!c) return Fail(c.error());
  if (args.size() != 1) {
    fmt::print(io.out, "Level {} \u00b7 {}. Change it with: orvane-link level <1-3>\n", c->level,
               LevelName(c->level));
    return {};
  }
  int level = ParseLevel(args[0]);
  if (auto s = config::SetLevel(level); !s) return s;
  audit::Log("level", {{"level", level}});
  fmt::print(io.out, "Level {} \u00b7 {}. Your company may allow less.\n", level, LevelName(level));
  return {};
}

Status FoldersCommand(Args args, Streams io) {
  auto c = LoadPaired();
  if (!c) return Fail(c.error());
  if (args.empty()) {
    io.out << "Allowed folders:\n";
    for (const auto& f : c->folders.value_or(std::vector<std::string>{})) {
      io.out << "  " << f << "\n";
    }
    return {};
  }
  if (args.size() != 2 || (args[0] != "add" && args[0] != "remove")) {
    return Fail("usage: orvane-link folders [add|remove <path>]");
  }
  const std::string& op = args[0];
  Status changed = op == "add" ? config::AddFolder(args[1]) : config::RemoveFolder(args[1]);
  if (!changed) return changed;
  // The log sets "action" itself, so the word travels as "op".
  audit::Log("folders", {{"op", op}, {"path", args[1]}});
  auto after = config::Load();
  std::string list = after && *after ? Folders(**after) : "";
  fmt::print(io.out, "Allowed folders: {}\n", list);
  return {};
}

std::string DefaultServer() {
  const char* env = std::getenv("ORVANE_SERVER");
  return env != nullptr && *env != '\0' ? env : kDefaultServer;
}

// The "pair" command's one option, parsed as the usual single-dash flag syntax does: "-server
// URL", "-server=URL", with one or two dashes, up to the first argument that is no option.
// A malformed option or a help request prints the parser's message and the usage; the
// address parsed so far stands.
std::string ParseServer(Args args, std::ostream& err) {
  std::string server = DefaultServer();
  auto usage = [&] {
    fmt::print(err, "Usage of pair:\n  -server string\n    \tOrvane address (default {})\n",
               Quote(DefaultServer()));
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    std::string_view name = a.substr(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) break;  // "--" ends the options
    }
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      fmt::print(err, "bad flag syntax: {}\n", a);
      usage();
      break;
    }
    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "help" || name == "h") {
      usage();
      break;
    }
    if (name != "server") {
      fmt::print(err, "flag provided but not defined: -{}\n", name);
      usage();
      break;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        fmt::print(err, "flag needs an argument: -{}\n", name);
        usage();
        break;
      }
      value = args[++i];
    }
    server = std::string(*value);
  }
  return server;
}

Status Pair(Args args, Streams io) {
  std::string server = ParseServer(args, io.err);
  io.out << "Enter the 6-digit code shown in Orvane (Devices \u203a Connect this computer): "
         << std::flush;
  std::string line;
  std::getline(io.in, line);
  auto paired = pairing::Pair(Context::Background(), server, line, [&](const std::string& words) {
    fmt::print(io.out,
               "\nYour phone should show exactly these four words:\n\n    {}\n\nIf they match, "
               "tap \"They match\" in Orvane. If not, tap \"They don't match\".\n",
               words);
    io.out << std::flush;
  });
  if (!paired) return Fail(paired.error());
  fmt::print(io.out,
             "\nPaired. Orvane can now read files in {} (level 1). Start it with: orvane-link run\n",
             Folders(*paired));
  return {};
}

Status UnpairCommand(Args, Streams io) {
  if (auto s = pairing::Unpair(); !s) return s;
  io.out << "This computer is no longer paired.\n";
  return {};
}

// Lines from the service's tasks, one whole line at a time.
class Printer {
 public:
  explicit Printer(std::ostream& out) : out_(out) {}
  void Line(std::string_view line) {
    std::lock_guard lock(mu_);
    out_ << line << std::endl;
  }

 private:
  std::mutex mu_;
  std::ostream& out_;
};

// "15:04:05" in the local zone.
std::string ClockTime(SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&secs, &local);
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

// Control sessions for the headless service exist only in a development build that asks for
// them; a released "run" has no person at the screen to see or stop one.
std::shared_ptr<session::Manager> DevSessions(Printer& printer) {
  const char* env = std::getenv("ORVANE_DEV_SESSIONS");
  if (std::string_view(kVersion) != "dev" || env == nullptr || std::string_view(env) != "1") {
    return nullptr;
  }
  return std::make_shared<session::Manager>(session::Manager::Options{
      .on_start =
          [&printer](const session::Session& s, bool) {
            printer.Line("Control session until " + ClockTime(s.until));
          },
      .on_end =
          [&printer](std::string_view reason) {
            printer.Line(fmt::format("Control session ended: {}", reason));
          },
  });
}

Status RunService(Args, Streams io) {
  auto c = LoadPaired();
  if (!c) return Fail(c.error());
  Context ctx = Context::Background().WithCancel();
  InterruptScope interrupt(ctx);
  fmt::print(io.out, "Orvane Link is running (level {}, folders: {}). Ctrl+C to stop.\n", c->level,
             Folders(*c));
  io.out << std::flush;
  // The browser finds this executable through the manifest; a browser that cannot be told
  // simply has no extension, which the browser tools report.
  if (auto exe = platform::ExecutablePath()) (void)bridge::Register(*exe);
  Printer printer(io.out);
  auto session = DevSessions(printer);
  return service::Run(ctx, {.version = kVersion,
                            .log = [&printer](std::string_view line) { printer.Line(line); },
                            .session = session});
}

constexpr char kCommands[] = R"(Usage: orvane-link [command]

  orvane-link                     the menu-bar application
  orvane-link status              show the pairing, the level and the allowed folders
  orvane-link level               show the access level
  orvane-link level <1-3>         set it: 1 Files, 2 Apps, 3 Full control
  orvane-link folders             list the allowed folders
  orvane-link folders add <path>  allow a folder (made absolute; not "/" and not a file)
  orvane-link folders remove <path>
  orvane-link pair [--server URL] pair with the service by its 6-digit code
  orvane-link unpair              forget the pairing, the key and the settings
  orvane-link run                 run the service in the foreground (Ctrl+C stops it)
  orvane-link uninstall           explains how to remove the app
  orvane-link help                this list; also --help and -h
  orvane-link --version           the program's version
)";

// The menu-bar application is the program orvane-link-desktop beside this one; it takes
// this process's place, so the person sees one program whatever starts it.
Status StartDesktop(Streams io) {
  auto exe = platform::ExecutablePath();
  if (!exe) return Fail(exe.error());
  std::string desktop = (exe->parent_path() / "orvane-link-desktop").string();
  io.out.flush();
  io.err.flush();
  char* argv[] = {desktop.data(), nullptr};
  ::execv(desktop.c_str(), argv);
  return Failf("cannot start the desktop application {}: {}", desktop, std::strerror(errno));
}

Status Command(Args args, Streams io) {
  const std::string& word = args[0];
  Args rest = args.subspan(1);
  if (word == "status") return ShowStatus(rest, io);
  if (word == "level") return Level(rest, io);
  if (word == "folders") return FoldersCommand(rest, io);
  if (word == "uninstall") return Fail("drag Orvane Link to the Trash to remove it");
  if (word == "pair") return Pair(rest, io);
  if (word == "unpair") return UnpairCommand(rest, io);
  if (word == "run") return RunService(rest, io);
  if (word == "help" || word == "--help" || word == "-h") {
    io.out << kCommands;
    return {};
  }
  if (word == "--version") {
    fmt::print(io.out, "orvane-link {}\n", kVersion);
    return {};
  }
  return Failf("unknown command {}", Quote(word));
}

// The browser's native-messaging host. Standard output belongs to the browser's framed
// protocol, so nothing of our own is printed; only the exit status tells of a failure.
int RunHost() {
  // The browser may close its end of a pipe at any time: that is an error to report, not a
  // signal that ends the process.
  ::signal(SIGPIPE, SIG_IGN);
  auto dir = bridge::Dir();
  if (!dir) return 1;
  return bridge::Host(*dir, STDIN_FILENO, STDOUT_FILENO) ? 0 : 1;
}

bool NamesExtension(Args args) {
  for (const auto& a : args) {
    if (a.starts_with("chrome-extension://")) return true;
  }
  return false;
}

}  // namespace

int Main(Args args, Streams io) {
  if (NamesExtension(args)) return RunHost();
  Status result = args.empty() ? StartDesktop(io) : Command(args, io);
  if (!result) {
    io.err << "Error: " << result.error().text() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace orvane::app
