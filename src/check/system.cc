/*
 * Picks the macOS implementation on Apple builds, otherwise the Linux one.
 */
#include "check/system.h"

namespace orvane::check {

std::shared_ptr<const System> RunningSystem() {
#if defined(__APPLE__)
  return MacSystem();
#else
  return LinuxSystem();
#endif
}

}  // namespace orvane::check
