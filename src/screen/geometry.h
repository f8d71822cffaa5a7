// Screenshot geometry: the size a screenshot is sent at, and where its pixels lie on the screen.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "screen/shot.h"

namespace orvane::screen {

// The longer side of a screenshot, at most; smaller screens are never enlarged.
inline constexpr int kMaxSide = 1280;

// The frame for a display of `real_w` × `real_h` points.
Frame Fit(int real_w, int real_h);

struct ScreenPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// The centre of screenshot pixel (x, y) in screen points; an error when the pixel lies outside.
Result<ScreenPoint> Point(const Frame& frame, int64_t x, int64_t y);

struct NormalisedPoint {
  int x = 0;  // 0 to 65535 across the screen
  int y = 0;
  bool operator==(const NormalisedPoint&) const = default;
};

// The centre of screenshot pixel (x, y) on the 0 to 65535 scale of absolute pointer events.
Result<NormalisedPoint> Absolute(const Frame& frame, int64_t x, int64_t y);

}  // namespace orvane::screen
