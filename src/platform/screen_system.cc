#include <cstdlib>

#include "platform/screen.h"

namespace orvane::platform {

std::unique_ptr<screen::Backend> SystemScreen() {
#if defined(__APPLE__)
  return MacScreen();
#else
  const char* display = std::getenv("DISPLAY");
  return X11Screen(display != nullptr ? display : "");
#endif
}

}  // namespace orvane::platform
