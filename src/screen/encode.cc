#include "screen/encode.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "base/base64.h"

namespace orvane::screen {

namespace {

int TurboFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::kRgb:
      return TJPF_RGB;
    case PixelFormat::kRgbx:
      return TJPF_RGBX;
    case PixelFormat::kBgrx:
      return TJPF_BGRX;
  }
  return TJPF_RGB;
}

// The source range [first, last) that target position `i` covers at `scale` source pixels per
// target pixel, cut to the source's `size`.
struct Span {
  int first, last;
};
Span SpanOf(int i, double scale, int size) {
  int first = static_cast<int>(i * scale);
  int last = std::max(static_cast<int>((i + 1) * scale), first + 1);
  return {std::min(first, size), std::min(last, size)};
}

// Adds one source row's bytes into `sums`, one sum per byte. Summing the padding byte of
// four-byte pixels too keeps the loop a plain widening add that the compiler vectorises.
void AddRow(const uint8_t* row, size_t bytes, uint32_t* sums) {
  for (size_t i = 0; i < bytes; ++i) sums[i] += row[i];
}

// floor(n / d) == (n * Reciprocal(d)) >> 48 whenever n * d < 2^48. A box's channel sum is at
// most 255 * d, so that holds for every box of fewer than kExactBelow pixels; larger boxes, from
// extreme size ratios only, divide.
constexpr uint64_t kExactBelow = uint64_t{1} << 20;
uint64_t Reciprocal(uint64_t d) { return (uint64_t{1} << 48) / d + 1; }

// Writes one target row from the column sums of its source rows: each target pixel averages
// the sums of its columns. `by[w]` is the box area of a box `w` columns wide, or its reciprocal
// when kMultiply.
template <bool kMultiply, int kBytes, int kR, int kG, int kB>
void AverageRow(const uint32_t* sums, const std::vector<Span>& columns, const uint64_t* by,
                uint8_t* dst) {
  for (const Span& cols : columns) {
    int span = cols.last - cols.first;
    if (span > 0) {
      uint64_t r = 0, g = 0, b = 0;
      for (const uint32_t* s = sums + cols.first * kBytes; s < sums + cols.last * kBytes;
           s += kBytes) {
        r += s[kR];
        g += s[kG];
        b += s[kB];
      }
      uint64_t k = by[span];
      if constexpr (kMultiply) {
        r = (r * k) >> 48, g = (g * k) >> 48, b = (b * k) >> 48;
      } else {
        r /= k, g /= k, b /= k;
      }
      dst[0] = static_cast<uint8_t>(r);
      dst[1] = static_cast<uint8_t>(g);
      dst[2] = static_cast<uint8_t>(b);
    }  // an empty box stays black
    dst += 3;
  }
}

template <bool kMultiply>
void AverageRow(PixelFormat format, const uint32_t* sums, const std::vector<Span>& columns,
                const uint64_t* by, uint8_t* dst) {
  switch (format) {
    case PixelFormat::kRgb:
      return AverageRow<kMultiply, 3, 0, 1, 2>(sums, columns, by, dst);
    case PixelFormat::kRgbx:
      return AverageRow<kMultiply, 4, 0, 1, 2>(sums, columns, by, dst);
    case PixelFormat::kBgrx:
      return AverageRow<kMultiply, 4, 2, 1, 0>(sums, columns, by, dst);
  }
}

struct TurboHandle {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Turbo = std::unique_ptr<void, TurboHandle>;

}  // namespace

Image Downscale(const ImageView& source, int width, int height) {
  Image out{.pixels = std::vector<uint8_t>(static_cast<size_t>(width) * height * 3),
            .width = width,
            .height = height,
            .format = PixelFormat::kRgb};
  double sx = static_cast<double>(source.width) / width;
  double sy = static_cast<double>(source.height) / height;
  std::vector<Span> columns(width);
  int widest = 1;
  for (int x = 0; x < width; ++x) {
    columns[x] = SpanOf(x, sx, source.width);
    widest = std::max(widest, columns[x].last - columns[x].first);
  }
  // Column sums of the rows in the current target row's box, one per source byte. Sources are
  // at most 65535 rows high (the limit of JPEG and X11), so a column's sum fits 32 bits.
  size_t row_bytes = static_cast<size_t>(source.width) * BytesPerPixel(source.format);
  std::vector<uint32_t> sums(row_bytes);
  std::vector<uint64_t> by(widest + 1);
  uint8_t* dst = out.pixels.data();
  for (int y = 0; y < height; ++y, dst += static_cast<size_t>(width) * 3) {
    Span rows = SpanOf(y, sy, source.height);
    std::fill(sums.begin(), sums.end(), 0);
    for (int row = rows.first; row < rows.last; ++row) {
      AddRow(source.pixels + static_cast<size_t>(row) * source.stride, row_bytes, sums.data());
    }
    uint64_t row_count = rows.last - rows.first;
    if (row_count == 0) continue;  // past the source's last row: stays black
    if (row_count * widest < kExactBelow) {
      for (int span = 1; span <= widest; ++span) by[span] = Reciprocal(row_count * span);
      AverageRow<true>(source.format, sums.data(), columns, by.data(), dst);
    } else {
      for (int span = 1; span <= widest; ++span) by[span] = row_count * span;
      AverageRow<false>(source.format, sums.data(), columns, by.data(), dst);
    }
  }
  return out;
}

Result<std::string> EncodeJpeg(const ImageView& image) {
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) {
    return Fail("could not encode the screenshot: the image is empty");
  }
  Turbo handle(tjInitCompress());
  if (!handle) return Failf("could not encode the screenshot: {}", tjGetErrorStr2(nullptr));
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(handle.get(), image.pixels, image.width, static_cast<int>(image.stride),
                       image.height, TurboFormat(image.format), &jpeg, &size, TJSAMP_420,
                       kJpegQuality, 0);
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(jpeg, &tjFree);
  if (rc != 0) return Failf("could not encode the screenshot: {}", tjGetErrorStr2(handle.get()));
  return std::string(reinterpret_cast<const char*>(jpeg), size);
}

Result<Shot> Encode(const ImageView& image, const Frame& frame) {
  if (frame.w <= 0 || frame.h <= 0) return Fail("could not encode the screenshot: no frame");
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) {
    return Fail("could not encode the screenshot: the image is empty");
  }
  Result<std::string> jpeg;
  if (image.width == frame.w && image.height == frame.h) {
    jpeg = EncodeJpeg(image);
  } else {
    jpeg = EncodeJpeg(Downscale(image, frame.w, frame.h).View());
  }
  if (!jpeg) return Fail(jpeg.error());
  return Shot{.image = EncodeBase64(*jpeg), .mime = kJpegMime, .width = frame.w, .height = frame.h};
}

Result<Image> DecodeJpeg(std::string_view jpeg) {
  Turbo handle(tjInitDecompress());
  if (!handle) return Fail(tjGetErrorStr2(nullptr));
  auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, jpeg.size(), &width, &height, &subsampling,
                          &colorspace) != 0) {
    return Fail(tjGetErrorStr2(handle.get()));
  }
  if (width <= 0 || height <= 0 ||
      static_cast<size_t>(width) * static_cast<size_t>(height) > kMaxDecodedPixels) {
    return Failf("the image is too large ({}\u00d7{})", width, height);
  }
  Image out{.pixels = std::vector<uint8_t>(static_cast<size_t>(width) * height * 3),
            .width = width,
            .height = height,
            .format = PixelFormat::kRgb};
  if (tjDecompress2(handle.get(), data, jpeg.size(), out.pixels.data(), width, 0, height, TJPF_RGB,
                    0) != 0) {
    return Fail(tjGetErrorStr2(handle.get()));
  }
  return out;
}

}  // namespace orvane::screen
