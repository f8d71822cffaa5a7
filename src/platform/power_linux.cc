#include <unistd.h>

#include <mutex>
#include <system_error>

#include "base/file.h"
#include "base/process.h"
#include "base/text.h"
#include "platform/internal/bus_inhibit.h"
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
        search_path_(options.search_path),
        inhibit_(InhibitCommand(), std::move(options.search_path)),
        bus_(BusInhibitHolder(std::move(options.session_bus_address), options.bus_timeout)) {}

  Status Hold() override {
    std::lock_guard lock(mu_);
    // Looked at on every hold, not once: systemd may come up after this program.
    std::error_code ec;
    bool systemd = fs::is_directory(systemd_dir_, ec) &&
                   LookPath("systemd-inhibit", SearchPathFor({.search_path = search_path_}));
    WakeHolder* chosen = systemd ? static_cast<WakeHolder*>(&inhibit_) : bus_.get();
    if (active_ != nullptr && active_ != chosen) active_->Release();
    active_ = chosen;
    Status held = chosen->Hold();
    if (!held && !systemd) {
      return Fail(
          "cannot keep the computer awake: no systemd and no session bus inhibit service (" +
          held.error().text() + ")");
    }
    return held;
  }
  void Release() override {
    std::lock_guard lock(mu_);
    if (active_ != nullptr) active_->Release();
  }
  bool Holding() override {
    std::lock_guard lock(mu_);
    return active_ != nullptr && active_->Holding();
  }

 private:
  const fs::path systemd_dir_;
  const std::string search_path_;
  CommandHolder inhibit_;
  std::unique_ptr<WakeHolder> bus_;

  std::mutex mu_;
  WakeHolder* active_ = nullptr;  // the one the latest Hold used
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
