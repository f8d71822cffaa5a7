// Decoded pixels as captures hand them over: 8 bits a channel, in one of a few byte orders,
// rows possibly padded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::screen {

enum class PixelFormat {
  kRgb,   // 3 bytes: red, green, blue
  kRgbx,  // 4 bytes: red, green, blue, unused
  kBgrx,  // 4 bytes: blue, green, red, unused (X11 and most framebuffers)
};

constexpr int BytesPerPixel(PixelFormat format) { return format == PixelFormat::kRgb ? 3 : 4; }

// Pixels owned by someone else (a capture buffer, a decoded file).
struct ImageView {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  size_t stride = 0;  // bytes from one row to the next
  PixelFormat format = PixelFormat::kRgb;
};

// Pixels owned here, rows packed.
struct Image {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::kRgb;

  ImageView View() const {
    return {pixels.data(), width, height, static_cast<size_t>(width) * BytesPerPixel(format),
            format};
  }
};

}  // namespace orvane::screen
