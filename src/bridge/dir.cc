#include "bridge/dir.h"

#include "platform/home.h"

namespace orvane::bridge {

Result<std::filesystem::path> Dir() {
  auto home = platform::HomeDir();
  if (!home) return Fail(home.error());
  return *home / ".orvane";
}

}  // namespace orvane::bridge
