// The control side of the fake CoreGraphics/CoreFoundation/ApplicationServices library: what
// the fake answers, and the calls it received.
#pragma once

#include <cstdint>

extern "C" {

struct FakeFrameworks {
  double display_width;  // CGDisplayBounds, in points
  double display_height;
  bool screen_allowed;          // CGPreflightScreenCaptureAccess
  bool post_allowed;            // CGPreflightPostEventAccess
  bool trusted;                 // AXIsProcessTrusted
  bool refuse_source;           // CGEventSourceCreate returns null
  bool refuse_keyboard_events;  // CGEventCreateKeyboardEvent returns null
  double idle_seconds;          // CGEventSourceSecondsSinceLastEventType
  int live_objects;             // created and not yet released
};

// Sets the defaults: a 1512 × 982 point display, everything allowed, nothing recorded.
void FakeFrameworksReset();
FakeFrameworks* FakeFrameworksState();
// Every call since the last time, one per line.
const char* FakeFrameworksTakeCalls();
// One line per posted event, since the last time.
const char* FakeFrameworksTakePosts();
// Makes kAXTrustedCheckOptionPrompt null, as on a system that lacks it.
void FakeFrameworksDropPromptKey();
}
