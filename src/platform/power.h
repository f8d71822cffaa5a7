// Keeping the computer awake and telling whether it runs on mains power.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"

namespace orvane::platform {

// Holds off idle system sleep while it holds.
class WakeHolder {
 public:
  virtual ~WakeHolder() = default;
  // Takes the hold; fails, holding nothing, when it cannot be taken.
  virtual Status Hold() = 0;
  // Lets go; nothing happens when nothing is held.
  virtual void Release() = 0;
  // Whether the hold taken by Hold still stands: false after Release, and when the system
  // ended it behind our back (the helper program died).
  virtual bool Holding() = 0;
};

// macOS: runs "caffeinate -i" (prevent idle sleep) until released, when it is killed.
// `search_path` is where caffeinate is looked up (the program's own PATH when empty).
std::unique_ptr<WakeHolder> MacWakeHolder(std::string search_path = "");

// macOS: "pmset -g ps" succeeds and its output names "AC Power".
bool MacOnMains(std::string search_path = "");

struct LinuxPowerOptions {
  // Where systemd-inhibit is looked up (the program's own PATH when empty).
  std::string search_path;
  // Present exactly when systemd runs the system, and with it the login manager that takes
  // inhibitor locks.
  std::filesystem::path systemd_dir = "/run/systemd/system";
  // The bus asked for the inhibit when there is no systemd: "unix:path=..." and the like; the
  // session's own bus when empty.
  std::string session_bus_address;
  // How long any exchange with that bus, connecting included, may take.
  std::chrono::milliseconds bus_timeout = std::chrono::seconds(5);
  std::filesystem::path power_supply_dir = "/sys/class/power_supply";
};

// Linux: "systemd-inhibit --what=idle:sleep ..." over a command that waits for this process,
// until released, when its process group is killed. Without systemd (no `systemd_dir`, or no
// systemd-inhibit) the session bus's org.freedesktop.ScreenSaver Inhibit call takes the hold on
// a private connection kept open until released, when UnInhibit ends it; the hold stops when
// that connection closes or the program that granted it leaves the bus. With neither, the hold
// fails with a line that says so.
std::unique_ptr<WakeHolder> LinuxWakeHolder(LinuxPowerOptions options = {});

// Linux, from the kernel's power-supply folder: an adapter that is online means mains; adapters
// all offline mean battery; with no adapter listed, a system battery means battery unless it
// reports charging or full; no system battery at all (a desktop) means mains.
bool LinuxOnMains(const std::filesystem::path& power_supply_dir = "/sys/class/power_supply");

// The ones for the running system.
std::unique_ptr<WakeHolder> SystemWakeHolder();
bool SystemOnMains();

}  // namespace orvane::platform
