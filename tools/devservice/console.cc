#include "devservice/console.h"

#include <fmt/format.h>

#include <charconv>

#include "base/text.h"

namespace orvane::devservice {

const char kConsoleHelp[] =
    R"(Console commands, one per line:
  files.list {"path": "~/Orvane"}   call a tool with its arguments as JSON ({} when left out)
  !files.write {"path": "~/Orvane/a.txt", "content": "aGk="}
                                    the same, approved by the stand-in's passkey
  level N                           the company level sent with later calls (3 at start)
  watch on | watch off              start or stop the live screen stream (frames are shown by size)
  revoke                            disconnect the device for good (close code 4003)
  hello                             show the device's last hello
  devices                           list the paired devices and their connections
  help                              this list
Calls go to the device that connected last. Results print as indented JSON, errors as "error: text".)";

namespace {

constexpr std::string_view kSpace = " \t\r\n";

// Returns empty for an all-whitespace string; otherwise the span from the first to the last
// non-space, e.g. "  ab \n" gives first 2, last 3, length 2, "ab".
std::string_view Trim(std::string_view s) {
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The first word and the rest, trimmed.
std::pair<std::string_view, std::string_view> SplitWord(std::string_view s) {
  // A word with no whitespace after it comes back whole, with an empty rest.
  size_t end = s.find_first_of(kSpace);
  if (end == std::string_view::npos) return {s, {}};
  return {s.substr(0, end), Trim(s.substr(end))};
}

}  // namespace

Result<ConsoleCommand> ParseConsoleLine(std::string_view line) {
  using Kind = ConsoleCommand::Kind;
  line = Trim(line);
  ConsoleCommand cmd;
  // A blank line leaves cmd at its default kind, kNothing.
  if (line.empty()) return cmd;
  auto [word, rest] = SplitWord(line);
  // For commands that take no argument; "help me" fails with "help takes nothing after it".
  auto no_rest = [&](Kind kind) -> Result<ConsoleCommand> {
    if (!rest.empty()) return Failf("{} takes nothing after it", word);
    cmd.kind = kind;
    return cmd;
  };
  if (word == "help") return no_rest(Kind::kHelp);
  if (word == "revoke") return no_rest(Kind::kRevoke);
  if (word == "hello") return no_rest(Kind::kHello);
  if (word == "devices") return no_rest(Kind::kDevices);
  if (word == "level") {
    int level = 0;
    // from_chars must consume the whole rest: "level 2x" stops at 'x', an empty rest parses
    // nothing, and a number out of int range sets ec, all giving the error; a leading '-' is
    // accepted.
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), level);
    if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) {
      return Fail("level takes a whole number: level 2");
    }
    cmd.kind = Kind::kLevel;
    cmd.level = level;
    return cmd;
  }
  if (word == "watch") {
    // rest is already trimmed, so only exactly "on" or "off" pass.
    if (rest != "on" && rest != "off") return Fail("watch takes on or off: watch on");
    cmd.kind = Kind::kWatch;
    cmd.on = rest == "on";
    return cmd;
  }
  cmd.kind = Kind::kCall;
  // A lone "!" leaves an empty name and fails the check below.
  if (word.starts_with('!')) {
    cmd.call.approve = true;
    word.remove_prefix(1);
  }
  if (word.empty()) return Fail("a call needs a tool name: !files.write {...}");
  // Rejects words holding '{', '[' or '"', so a line that starts with JSON is not taken for a tool
  // name.
  if (!ValidUtf8(word) || word.find_first_of("{[\"") != std::string_view::npos) {
    return Failf("{} is not a tool name; type help for the commands", Quote(word));
  }
  cmd.call.name = word;
  // Arguments are passed on as raw text; their JSON is not checked here.
  cmd.call.arguments = rest.empty() ? "{}" : rest;
  return cmd;
}

std::string FormatAnswer(const CallAnswer& answer) {
  if (answer.outcome == CallAnswer::Outcome::kResult) {
    return EncodeJson(answer.result, JsonStyle{.indent = 2});
  }
  return "error: " + answer.error;
}

namespace {

// Counts each device's connections from one snapshot of the relay; ready sums the per-connection
// flags.
std::string ShowDevices(Server& server) {
  auto connections = server.relay().Connections();
  std::string out;
  for (const Device& d : server.Devices()) {
    int ready = 0, open = 0;
    for (const auto& c : connections) {
      if (c.device != d.id) continue;
      ++open;
      ready += c.ready;
    }
    if (!out.empty()) out += "\n";
    out += fmt::format("{} {:?} ({}) {}, {} connection(s), {} ready", d.id, d.name, d.os, d.state,
                       open, ready);
  }
  return out.empty() ? "no devices yet" : out;
}

std::string ShowHello(Server& server) {
  // The current device is the one calls go to; empty means none is connected.
  std::string device = server.relay().Current();
  if (device.empty()) return "error: no device is connected";
  auto seen = server.relay().Seen();
  auto it = seen.find(device);
  if (it == seen.end() || !it->second.hello)
    return fmt::format("error: no hello from {} yet", device);
  return EncodeJson(*it->second.hello, JsonStyle{.indent = 2});
}

}  // namespace

// Parse errors are printed as "error: " plus the parser's text.
std::string RunConsoleLine(Server& server, std::string_view line) {
  using Kind = ConsoleCommand::Kind;
  auto cmd = ParseConsoleLine(line);
  if (!cmd) return "error: " + cmd.error().text();
  Relay& relay = server.relay();
  switch (cmd->kind) {
    case Kind::kNothing:
      return "";
    case Kind::kHelp:
      return kConsoleHelp;
    case Kind::kCall:
      return FormatAnswer(CallAndWait(relay, std::move(cmd->call)));
    case Kind::kLevel:
      relay.SetLevel(cmd->level);
      return fmt::format("Calls now carry company level {}.", cmd->level);
    case Kind::kWatch: {
      // An empty device name selects the current device; on success the relay prints its own
      // lines, so nothing is returned.
      auto device = relay.Watch("", cmd->on);
      // The relay prints what it sent.
      return device ? "" : "error: " + device.error().text();
    }
    case Kind::kRevoke: {
      auto device = relay.Revoke("");
      return device ? "" : "error: " + device.error().text();
    }
    case Kind::kHello:
      return ShowHello(server);
    case Kind::kDevices:
      return ShowDevices(server);
  }
  // Reached only for a kind value outside the enumerators.
  return "";
}

}  // namespace orvane::devservice
