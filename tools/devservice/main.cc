// orvane-devservice: the local stand-in for the service (pairing, relay, passkey, console).
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "devservice/console.h"
#include "devservice/devservice.h"

namespace {

// Printed to standard error by Usage for any bad argument, and to standard output at the top of
// --help.
constexpr char kUsage[] =
    "usage: orvane-devservice [--port N] [--code 123456] [--auto-confirm]\n"
    "                         [--waiting-polls N] [--relay-url URL] [--help]\n";

// The %CONSOLE% marker is replaced by the console's help text in PrintHelp.
constexpr char kHelp[] = R"(
The local stand-in for the Orvane service, on 127.0.0.1 (plain HTTP and WebSocket):
pairing at /api/link/pair, the relay at /d/<device id>/connect, a passkey that approves
calls, and a console on standard input and over HTTP.

  --port N           listen on this port (default 8765; 0: any free port)
  --code 123456      use this pairing code, reusable (default: a new random code each time)
  --auto-confirm     confirm the check phrase by itself instead of asking here
  --waiting-polls N  polls answered "waiting" before the phone joins (default 1)
  --relay-url URL    the relay address handed out at pairing (default: this stand-in,
                     http://127.0.0.1:<port>)

Pair with:  orvane-link pair --server http://127.0.0.1:<port>
Then run:   orvane-link run      and type calls here once it shows "signed the challenge".

%CONSOLE%

The console over HTTP on the same port (JSON in and out; errors are {"error": "text"}):
  POST /console/call     {"name": "files.list", "arguments": {"path": "~/Orvane"},
                          "approve": false, "level": 3, "device": "dev-..."}  (only "name"
                          is required) -> 200 {"result": ...} or 200 {"error": "..."}, the
                          device's answer; 400 bad request, 409 no device connected,
                          502 connection ended or malformed answer, 504 no answer in 2 minutes
  GET  /console/hello    -> {"device": "dev-...", "hello": {...}} (409 none connected,
                          404 no hello yet)
  GET  /console/watch    -> {"device", "watch", "watching", "frames", "lastFrame"}
  POST /console/watch    {"on": true} -> {"device": "dev-..."}
  GET  /console/level    -> {"level": 3}
  POST /console/level    {"level": 2} -> {"level": 2}
  POST /console/revoke   {} or {"device": "dev-..."} -> {"device": "dev-..."}
  GET  /console/devices  -> [{"id", "name", "os", "state", "connections", "ready"}]
)";

// Exit status 2 for every argument error.
int Usage() {
  std::cerr << kUsage;
  return 2;
}

// Only the whole text counts: "80x" fails because parsing stops before the end, "-1" parses but is
// refused by the sign check, and a value too large for int fails with an error code.
bool ParseInt(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

void PrintHelp() {
  std::string help = kHelp;
  // 9 is the length of "%CONSOLE%", which kHelp contains once.
  help.replace(help.find("%CONSOLE%"), 9, orvane::devservice::kConsoleHelp);
  std::cout << kUsage << help;
}

}  // namespace

int main(int argc, char** argv) {
  using orvane::devservice::Options;
  Options options;
  // The command's default port; Options itself defaults to 0, meaning any free port.
  options.port = 8765;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Consumes the next argument by advancing `i`; a flag given last gets nullptr and leads to
    // Usage.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--help" || a == "-h") {
      PrintHelp();
      return 0;
    } else if (a == "--auto-confirm") {
      options.auto_confirm = true;
    } else if (a == "--port") {
      const char* v = value();
      // Ports from 0 to 65535 are accepted, 0 letting the system choose.
      if (v == nullptr || !ParseInt(v, options.port) || options.port > 65535) return Usage();
    } else if (a == "--waiting-polls") {
      const char* v = value();
      if (v == nullptr || !ParseInt(v, options.waiting_polls)) return Usage();
    } else if (a == "--code") {
      const char* v = value();
      // The code must be exactly six ASCII digits, e.g. "012345".
      if (v == nullptr || std::string_view(v).size() != 6 ||
          std::string_view(v).find_first_not_of("0123456789") != std::string_view::npos) {
        return Usage();
      }
      options.code = v;
    } else if (a == "--relay-url") {
      const char* v = value();
      if (v == nullptr) return Usage();
      options.relay_url = v;
    } else {
      return Usage();
    }
  }

  std::mutex mu;  // one line at a time on standard output; guards `asks`
  std::deque<std::pair<std::string, std::string>> asks;  // device id, words
  // Both callbacks run on the server's threads; taking `mu` keeps their output from interleaving
  // with the main loop's.
  options.print = [&](const std::string& line) {
    std::lock_guard lock(mu);
    std::cout << line << std::endl;
  };
  options.on_phrase = [&](const std::string& id, const std::string& words) {
    std::lock_guard lock(mu);
    asks.emplace_back(id, words);
    // The prompt ends without a newline, so it is flushed explicitly; the answer is read by the
    // loop below.
    std::cout << "Does the computer show \"" << words
              << "\"? Type y and Enter if it does: " << std::flush;
  };

  auto server = orvane::devservice::Server::Start(options);
  if (!server) {
    std::cerr << "Error: " << server.error().text() << "\n";
    return 1;
  }
  // Built from the port actually bound, which differs from the option when it was 0.
  std::string address = "http://127.0.0.1:" + std::to_string((*server)->port());
  {
    std::lock_guard lock(mu);
    std::cout << "Orvane development service on " << address << "\n"
              << "Pair with: orvane-link pair --server " << address << "\n"
              << "Code: " << (*server)->code() << "\n"
              << "Type help for the console's commands." << std::endl;
  }

  // Each line answers the oldest open check-phrase question, as the person would on the
  // phone, or else is a console command. Ctrl+C ends the stand-in; at the end of the input it
  // goes on serving.
  std::string line;
  while (std::getline(std::cin, line)) {
    std::optional<std::string> confirm;
    {
      std::lock_guard lock(mu);
      // Any line answers the waiting question, not only "y": anything other than "y", "Y" or
      // "yes", an empty line included, rejects the device.
      if (!asks.empty()) {
        confirm = asks.front().first;
        asks.pop_front();
      }
    }
    if (confirm) {
      (*server)->Confirm(*confirm, line == "y" || line == "Y" || line == "yes");
      continue;
    }
    // Console lines with no output print nothing.
    std::string out = orvane::devservice::RunConsoleLine(**server, line);
    if (out.empty()) continue;
    std::lock_guard lock(mu);
    std::cout << out << std::endl;
  }
  // After standard input ends, the main thread sleeps in pause, waking only for signals, so the
  // server thread keeps serving until a signal ends the process.
  for (;;) ::pause();
}
