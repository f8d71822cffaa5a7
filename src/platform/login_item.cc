#include "platform/login_item.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/file.h"
#include "platform/home.h"

namespace orvane::platform {

namespace {

// The id becomes a file name: anything that could leave the folder is refused.
Status CheckId(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") {
    return Failf("login item id {} is not a plain name", id);
  }
  return {};
}

std::string XmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// One argument of an Exec line: quoted when it holds anything but plain characters, with the
// quoting rules of the desktop entry format, then escaped once more as a string value.
std::string ExecArgument(std::string_view arg) {
  bool plain = !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos;
  std::string quoted;
  if (plain) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += "\"";
  }
  std::string out;
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Names and ids go into one-line values: line breaks would start new keys.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

Status WriteItem(const std::filesystem::path& dir, const std::string& file, std::string_view text) {
  if (auto made = MakeDirs(dir, 0700); !made) return made;
  return WriteFileAtomic(dir / file, text, {.mode = 0644});
}

}  // namespace

Status EnableMacLoginItem(const std::filesystem::path& launch_agents_dir, const LoginItem& item) {
  if (auto ok = CheckId(item.id); !ok) return ok;
  if (item.command.empty()) return Fail("login item has no command");
  std::string args;
  for (const auto& a : item.command) args += fmt::format("    <string>{}</string>\n", XmlEscaped(a));
  std::string plist = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "  <key>Label</key>\n  <string>{}</string>\n"
      "  <key>ProgramArguments</key>\n  <array>\n{}  </array>\n"
      "  <key>RunAtLoad</key>\n  <true/>\n"
      "  <key>LimitLoadToSessionType</key>\n  <string>Aqua</string>\n"
      "</dict>\n</plist>\n",
      XmlEscaped(item.id), args);
  return WriteItem(launch_agents_dir, item.id + ".plist", plist);
}

Status EnableLinuxLoginItem(const std::filesystem::path& autostart_dir, const LoginItem& item) {
  if (auto ok = CheckId(item.id); !ok) return ok;
  if (item.command.empty()) return Fail("login item has no command");
  std::string exec;
  for (const auto& a : item.command) {
    if (!exec.empty()) exec += ' ';
    exec += ExecArgument(a);
  }
  std::string comment =
      item.description.empty() ? "" : "Comment=" + OneLine(item.description) + "\n";
  std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\n{}Exec={}\nTerminal=false\nNoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n",
      OneLine(item.name.empty() ? item.id : item.name), comment, exec);
  return WriteItem(autostart_dir, item.id + ".desktop", entry);
}

Status DisableMacLoginItem(const std::filesystem::path& launch_agents_dir, const std::string& id) {
  if (auto ok = CheckId(id); !ok) return ok;
  return RemoveFile(launch_agents_dir / (id + ".plist"));
}

Status DisableLinuxLoginItem(const std::filesystem::path& autostart_dir, const std::string& id) {
  if (auto ok = CheckId(id); !ok) return ok;
  return RemoveFile(autostart_dir / (id + ".desktop"));
}

Result<std::filesystem::path> LoginItemDir() {
#if defined(__APPLE__)
  auto home = HomeDir();
  if (!home) return Fail(home.error());
  return *home / "Library" / "LaunchAgents";
#else
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::filesystem::path(config) / "autostart";
  auto home = HomeDir();
  if (!home) return Fail(home.error());
  return *home / ".config" / "autostart";
#endif
}

Status EnableLoginItem(const LoginItem& item) {
  auto dir = LoginItemDir();
  if (!dir) return Fail(dir.error());
#if defined(__APPLE__)
  return EnableMacLoginItem(*dir, item);
#else
  return EnableLinuxLoginItem(*dir, item);
#endif
}

Status DisableLoginItem(const std::string& id) {
  auto dir = LoginItemDir();
  if (!dir) return Fail(dir.error());
#if defined(__APPLE__)
  return DisableMacLoginItem(*dir, id);
#else
  return DisableLinuxLoginItem(*dir, id);
#endif
}

}  // namespace orvane::platform
