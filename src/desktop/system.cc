/*
 * Returns the macOS system on Apple builds and the X11 one elsewhere.
 */
#include "desktop/internal/system.h"

namespace orvane::desktop::internal {

std::unique_ptr<System> RunningSystem() {
#if defined(__APPLE__)
  return MacSystem();
#else
  return X11System();
#endif
}

}  // namespace orvane::desktop::internal
