// One connection to an X display for the screen backend: opened on first use, dropped when the
// display goes away (the next use opens it again), with the keyboard mapping and the shared
// memory segment that capture reuses.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/internal/x11.h"

namespace orvane::platform {

class X11Display {
 public:
  // ErrUnsupported when the display cannot be opened.
  static Result<std::unique_ptr<X11Display>> Open(const std::string& name);
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  // The connection broke; nothing more can be done with it.
  bool lost() const { return lost_; }
  bool has_xtest() const { return has_xtest_; }
  bool has_idle() const { return has_idle_; }

  // Waits until the display has handled every request so far. False when one of them failed
  // or the connection broke.
  bool Sync();

  // The whole root window, `width` × `height`, or nothing when it cannot be read. The image
  // stays valid until the next call.
  XImage* Grab(int width, int height);

  // A key that types `keysym` and whether Shift must be held for it; a spare key is bound to
  // keysyms that the keyboard lacks. Nothing when no key can be found or bound.
  struct KeyStroke {
    KeyCode code = 0;
    bool shift = false;
  };
  Result<KeyStroke> KeyFor(unsigned long keysym);
  // Reads the keyboard mapping afresh (the person may have changed it).
  void RefreshKeyboard();

  // Milliseconds since the last input event, or -1 when the display cannot tell.
  long IdleMilliseconds();

 private:
  explicit X11Display(Display* display);
  static void OnConnectionLost(Display*, void* self);
  XImage* GrabShared(int width, int height);
  void DropShared();
  Result<KeyCode> BindSpareKey(unsigned long keysym);

  Display* display_;
  bool lost_ = false;
  bool has_xtest_ = false;
  bool has_idle_ = false;
  bool has_shm_ = false;

  XShmSegmentInfo shm_{};
  XImage* shared_ = nullptr;
  XImage* plain_ = nullptr;

  int min_keycode_ = 0;
  int max_keycode_ = 0;
  int per_keycode_ = 0;
  std::vector<KeySym> keymap_;
  // Spare keys bound to keysyms the keyboard lacks, in the order they were bound; they are
  // unbound when the connection closes.
  std::vector<std::pair<KeyCode, KeySym>> bound_;
};

}  // namespace orvane::platform
