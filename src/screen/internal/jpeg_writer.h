// JPEG compression of an image whose rows may still be arriving, through libjpeg's scanline
// or raw data interface, with the settings of TurboJPEG's 4:2:0 compression (so the bytes are
// the same as tjCompress2 writes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "screen/image.h"

namespace orvane::screen {

// `ready(n)` returns how many of the image's first rows are written, waiting until at least
// `n` are, or fewer than `n` when the rest will never come. It is absent when every row is
// there from the start.
using RowsReady = std::function<int(int rows)>;

Result<std::string> CompressRows(const ImageView& image, int quality, const RowsReady& ready);

// The 4:2:0 YCbCr planes of an image, as libjpeg compresses them: Y over the image's width
// and height, each rounded up to 16, and Cb and Cr over half of that each way.
class Planes {
 public:
  Planes(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  int padded_width() const { return padded_width_; }
  int padded_height() const { return padded_height_; }
  uint8_t* y() const { return storage_.get(); }
  uint8_t* cb() const { return y() + size_t(padded_width_) * padded_height_; }
  uint8_t* cr() const { return cb() + size_t(padded_width_ / 2) * (padded_height_ / 2); }

 private:
  int width_, height_, padded_width_, padded_height_;
  std::unique_ptr<uint8_t[]> storage_;
};

// Fills planes from a picture a band of 16 rows at a time, exactly as libjpeg converts and
// downsamples while it compresses. One per thread; threads may fill different bands at once.
class PlaneConverter {
 public:
  PlaneConverter();
  ~PlaneConverter();
  PlaneConverter(const PlaneConverter&) = delete;
  PlaneConverter& operator=(const PlaneConverter&) = delete;

  // Converts rows [first, last) of `pixels`, four bytes a pixel (kBgrx or kRgbx), where `first`
  // is a multiple of 16 and `last` is at most 16 rows further. The picture must hold the
  // planes' padded width and height: the band is padded in it first, on the right, and below
  // when it is the last. False when the conversion fails.
  bool Convert(uint8_t* pixels, size_t stride, PixelFormat format, int first, int last,
               const Planes& planes);

 private:
  void* handle_ = nullptr;
};

// Compresses the planes with the settings of CompressRows; the bytes are the same as for the
// picture they were filled from. `ready` counts rows of the image.
Result<std::string> CompressPlanes(const Planes& planes, int quality, const RowsReady& ready);

}  // namespace orvane::screen
