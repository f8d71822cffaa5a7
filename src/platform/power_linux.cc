#include <unistd.h>

#include <system_error>

#include "base/file.h"
#include "base/text.h"
#include "platform/internal/command_holder.h"
#include "platform/power.h"

namespace orvane::platform {

namespace {

namespace fs = std::filesystem;

// The lock lasts while the command under systemd-inhibit runs: a wait for this process, so that
// a crash of the program never leaves the computer kept awake.
std::vector<std::string> InhibitCommand() {
  return {"systemd-inhibit",
          "--what=idle:sleep",
          "--who=Orvane Link",
          "--why=The assistant is working on this computer",
          "--mode=block",
          "tail",
          "--pid=" + std::to_string(::getpid()),
          "-f",
          "/dev/null"};
}

class LinuxHolder : public WakeHolder {
 public:
  explicit LinuxHolder(LinuxPowerOptions options)
      : systemd_dir_(std::move(options.systemd_dir)),
        inhibit_(InhibitCommand(), std::move(options.search_path)) {}

  Status Hold() override {
    std::error_code ec;
    if (!fs::is_directory(systemd_dir_, ec)) {
      return Fail("cannot keep the computer awake: systemd is not running on this system");
    }
    return inhibit_.Hold();
  }
  void Release() override { inhibit_.Release(); }
  bool Holding() override { return inhibit_.Holding(); }

 private:
  fs::path systemd_dir_;
  CommandHolder inhibit_;
};

// One attribute file of a power supply, without its line break; empty when unreadable.
std::string Attribute(const fs::path& supply, const char* name) {
  auto text = ReadFile(supply / name, 4096);
  return text ? std::string(TrimSpace(*text)) : std::string();
}

}  // namespace

std::unique_ptr<WakeHolder> LinuxWakeHolder(LinuxPowerOptions options) {
  return std::make_unique<LinuxHolder>(std::move(options));
}

bool LinuxOnMains(const fs::path& power_supply_dir) {
  bool adapter = false, adapter_online = false;
  bool battery = false, battery_charging = false;
  std::error_code ec;
  for (fs::directory_iterator it(power_supply_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string type = Attribute(it->path(), "type");
    if (type == "Battery") {
      // Batteries of a mouse or a headset have the scope "Device"; they power nothing here.
      if (Attribute(it->path(), "scope") == "Device") continue;
      battery = true;
      std::string status = Attribute(it->path(), "status");
      battery_charging = battery_charging || status == "Charging" || status == "Full";
    } else if (!type.empty()) {
      adapter = true;
      adapter_online = adapter_online || Attribute(it->path(), "online") == "1";
    }
  }
  if (adapter) return adapter_online;
  return !battery || battery_charging;
}

std::unique_ptr<WakeHolder> SystemWakeHolder() {
#if defined(__APPLE__)
  return MacWakeHolder();
#else
  return LinuxWakeHolder();
#endif
}

bool SystemOnMains() {
#if defined(__APPLE__)
  return MacOnMains();
#else
  return LinuxOnMains();
#endif
}

}  // namespace orvane::platform
