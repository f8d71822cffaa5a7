#include "base/process.h"
#include "platform/internal/command_holder.h"
#include "platform/power.h"

namespace orvane::platform {

std::unique_ptr<WakeHolder> MacWakeHolder(std::string search_path) {
  // -i: prevent idle sleep; the display may still sleep.
  return std::make_unique<CommandHolder>(std::vector<std::string>{"caffeinate", "-i"},
                                         std::move(search_path));
}

bool MacOnMains(std::string search_path) {
  TailBuffer out(64 << 10);
  auto result = RunProcess(Context::Background(), {.args = {"pmset", "-g", "ps"},
                                                   .search_path = std::move(search_path),
                                                   .out = out.Sink(),
                                                   .timeout = std::chrono::seconds(10)});
  // A pmset that fails counts as battery, which never keeps the computer awake.
  if (!result || result->exit_code != 0) return false;
  return out.Text().find("AC Power") != std::string::npos;
}

}  // namespace orvane::platform
