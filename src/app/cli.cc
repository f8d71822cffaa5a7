#include "app/cli.h"

#include <charconv>
#include <istream>
#include <ostream>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "app/build_settings.h"
#include "audit/audit.h"
#include "base/text.h"
#include "config/config.h"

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

Status Status_(Args, Streams io) {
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

Status NotYet(std::string_view what) {
  return Failf("{} is not available in this build of Orvane Link", what);
}

Status Command(Args args, Streams io) {
  const std::string& word = args[0];
  Args rest = args.subspan(1);
  if (word == "status") return Status_(rest, io);
  if (word == "level") return Level(rest, io);
  if (word == "folders") return FoldersCommand(rest, io);
  if (word == "uninstall") return Fail("drag Orvane Link to the Trash to remove it");
  if (word == "pair") return NotYet("pairing");
  if (word == "unpair") return NotYet("unpairing");
  if (word == "run") return NotYet("the service");
  return Failf("unknown command {}", Quote(word));
}

bool NamesExtension(Args args) {
  for (const auto& a : args) {
    if (a.starts_with("chrome-extension://")) return true;
  }
  return false;
}

}  // namespace

int Main(Args args, Streams io) {
  if (NamesExtension(args)) {
    // The browser's host: standard output belongs to its framed protocol, so nothing is
    // printed. Not available yet in this build.
    return 1;
  }
  Status result = args.empty() ? NotYet("the desktop application") : Command(args, io);
  if (!result) {
    io.err << "Error: " << result.error().text() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace orvane::app
