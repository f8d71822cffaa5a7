// An encoded screenshot as the assistant receives it, and the geometry that ties its pixels to
// the real screen.
#pragma once

#include <string>

#include "base/json.h"

namespace orvane::screen {

inline constexpr char kJpegMime[] = "image/jpeg";

struct Shot {
  std::string image;  // the JPEG bytes in standard base64 with padding
  std::string mime = kJpegMime;
  int width = 0;  // of the encoded image, in pixels
  int height = 0;
  bool operator==(const Shot&) const = default;
};

// {"image", "mime", "width", "height"}, every key always present.
OrderedJson ToJson(const Shot& shot);

// Geometry of one screenshot; never serialised.
struct Frame {
  int real_w = 0;  // the captured display in screen points
  int real_h = 0;
  int w = 0;  // the screenshot that was sent, in pixels
  int h = 0;
  bool operator==(const Frame&) const = default;
};

}  // namespace orvane::screen
