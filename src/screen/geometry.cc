/*
 * Maps between a screen's size and the screenshot frame. Fit shrinks the longer side to at most
 * kMaxSide, and Point and Absolute turn a screenshot pixel back into screen coordinates once
 * Inside has checked it.
 */
#include "screen/geometry.h"

#include <algorithm>
#include <cmath>

namespace orvane::screen {

namespace {

int ScaledSide(int real, double scale) {
  // Never 0, so a side that rounds to nothing still gets one pixel.
  return std::max(1, static_cast<int>(std::round(real * scale)));
}

Status Inside(const Frame& frame, int64_t x, int64_t y) {
  if (frame.w != 0 && x >= 0 && x < frame.w && y >= 0 && y < frame.h) return {};
  return Failf("the point ({}, {}) is outside the screenshot ({}\u00d7{}): take a new one", x, y,
               frame.w, frame.h);
}

}  // namespace

Frame Fit(int real_w, int real_h) {
  double longer = std::max(real_w, real_h);
  double scale = std::min(1.0, kMaxSide / longer);
  return Frame{.real_w = real_w,
               .real_h = real_h,
               .w = ScaledSide(real_w, scale),
               .h = ScaledSide(real_h, scale)};
}

Result<ScreenPoint> Point(const Frame& frame, int64_t x, int64_t y) {
  if (auto inside = Inside(frame, x, y); !inside) return Fail(inside.error());
  // Adding 0.5 aims at the pixel's centre; e.g. x = 0 on a 1280-wide frame of a 2560-point screen
  // gives 1.0.
  return ScreenPoint{frame.real_w * (x + 0.5) / frame.w, frame.real_h * (y + 0.5) / frame.h};
}

Result<NormalisedPoint> Absolute(const Frame& frame, int64_t x, int64_t y) {
  if (auto inside = Inside(frame, x, y); !inside) return Fail(inside.error());
  auto scale = [](double v) { return static_cast<int>(std::min(65535.0, std::round(v))); };
  return NormalisedPoint{scale(65535 * (x + 0.5) / frame.w), scale((y + 0.5) * 65535 / frame.h)};
}

}  // namespace orvane::screen
