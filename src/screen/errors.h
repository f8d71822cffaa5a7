// The screen errors that callers tell apart: the desktop application reacts to the three
// permission errors, and the policy engine answers with `ErrUnsupported` when no backend exists.
#pragma once

#include "base/error.h"

namespace orvane::screen {

inline const Error ErrUnsupported{Error::kSentinel,
                                  "screen control is not available on this computer yet"};

inline const Error ErrScreenPermission{
    Error::kSentinel,
    "macOS has not allowed Orvane Link to see the screen yet. Orvane Link's window on the "
    "computer now shows what to turn on (Screen & System Audio Recording; macOS may then ask to "
    "quit and reopen it): ask the person to do it, then try again"};

inline const Error ErrInputPermission{
    Error::kSentinel,
    "macOS has not allowed Orvane Link to use the mouse and keyboard yet. Orvane Link's window "
    "on the computer now shows what to turn on (Accessibility): ask the person to do it, then "
    "try again"};

inline const Error ErrInputReopen{
    Error::kSentinel,
    "Accessibility is on for Orvane Link, but macOS applies it only after Orvane Link reopens. "
    "Its window on the computer now shows Reopen Orvane Link: ask the person to press it, then "
    "try again"};

// Whether `error` is one of the permission errors above.
inline bool IsPermissionError(const Error& error) {
  return error.Is(ErrScreenPermission) || error.Is(ErrInputPermission) || error.Is(ErrInputReopen);
}

}  // namespace orvane::screen
