// The CoreGraphics, CoreFoundation and ApplicationServices functions the macOS screen backend
// calls, looked up by name in the frameworks once, on first use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/screen.h"

namespace orvane::platform {

struct CGPoint {
  double x, y;
};
struct CGSize {
  double width, height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};

using CFRef = void*;

struct MacSystem {
  uint32_t (*CGMainDisplayID)() = nullptr;
  CGRect (*CGDisplayBounds)(uint32_t display) = nullptr;
  bool (*CGPreflightScreenCaptureAccess)() = nullptr;
  bool (*CGRequestScreenCaptureAccess)() = nullptr;
  bool (*CGPreflightPostEventAccess)() = nullptr;
  bool (*CGRequestPostEventAccess)() = nullptr;
  CFRef (*CGEventSourceCreate)(int32_t state) = nullptr;
  CFRef (*CGEventCreateMouseEvent)(CFRef source, uint32_t type, CGPoint at,
                                   uint32_t button) = nullptr;
  CFRef (*CGEventCreateKeyboardEvent)(CFRef source, uint16_t key, bool down) = nullptr;
  CFRef (*CGEventCreateScrollWheelEvent2)(CFRef source, uint32_t units, uint32_t wheels,
                                          int32_t wheel1, int32_t wheel2, int32_t wheel3) = nullptr;
  void (*CGEventKeyboardSetUnicodeString)(CFRef event, unsigned long length,
                                          const uint16_t* text) = nullptr;
  void (*CGEventSetFlags)(CFRef event, uint64_t flags) = nullptr;
  void (*CGEventSetIntegerValueField)(CFRef event, uint32_t field, int64_t value) = nullptr;
  void (*CGEventPost)(uint32_t tap, CFRef event) = nullptr;
  double (*CGEventSourceSecondsSinceLastEventType)(int32_t state, uint32_t type) = nullptr;
  void (*CFRelease)(const void* object) = nullptr;

  // The accessibility part; set only when `ax`.
  bool ax = false;
  CFRef (*CFDictionaryCreate)(CFRef allocator, const void** keys, const void** values, long count,
                              const void* key_callbacks, const void* value_callbacks) = nullptr;
  const void* kCFTypeDictionaryKeyCallBacks = nullptr;
  const void* kCFTypeDictionaryValueCallBacks = nullptr;
  const void* kCFBooleanTrue = nullptr;
  unsigned char (*AXIsProcessTrusted)() = nullptr;
  unsigned char (*AXIsProcessTrustedWithOptions)(CFRef options) = nullptr;
  const void* kAXTrustedCheckOptionPrompt = nullptr;

  // Why the frameworks could not be used; nothing when every function was found.
  std::optional<Error> load_error;
};

// Opens the frameworks and fills the table. The libraries stay open for the process's life,
// as the system frameworks would anyway.
MacSystem LoadMacSystem(const MacFrameworks& frameworks);

}  // namespace orvane::platform
