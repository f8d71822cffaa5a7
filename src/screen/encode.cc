#include "screen/encode.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "base/base64.h"

namespace orvane::screen {

namespace {

struct Channels {
  int r, g, b;
};

constexpr Channels ChannelsOf(PixelFormat format) {
  return format == PixelFormat::kBgrx ? Channels{2, 1, 0} : Channels{0, 1, 2};
}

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

// Adds the red, green and blue of each pixel of one source row into `sums` (3 per column).
template <int kBytes, int kR, int kG, int kB>
void AddRow(const uint8_t* row, int width, uint32_t* sums) {
  for (int x = 0; x < width; ++x, row += kBytes, sums += 3) {
    sums[0] += row[kR];
    sums[1] += row[kG];
    sums[2] += row[kB];
  }
}

void AddRow(const ImageView& source, int y, uint32_t* sums) {
  const uint8_t* row = source.pixels + static_cast<size_t>(y) * source.stride;
  switch (source.format) {
    case PixelFormat::kRgb:
      return AddRow<3, 0, 1, 2>(row, source.width, sums);
    case PixelFormat::kRgbx:
      return AddRow<4, 0, 1, 2>(row, source.width, sums);
    case PixelFormat::kBgrx:
      return AddRow<4, 2, 1, 0>(row, source.width, sums);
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
  for (int x = 0; x < width; ++x) columns[x] = SpanOf(x, sx, source.width);
  // Column sums of the rows in the current target row's box, three channels each. Sources are
  // at most 65535 rows high (the limit of JPEG and X11), so a column's sum fits 32 bits.
  std::vector<uint32_t> sums(static_cast<size_t>(source.width) * 3);
  uint8_t* dst = out.pixels.data();
  for (int y = 0; y < height; ++y) {
    Span rows = SpanOf(y, sy, source.height);
    std::fill(sums.begin(), sums.end(), 0);
    for (int row = rows.first; row < rows.last; ++row) AddRow(source, row, sums.data());
    uint64_t row_count = rows.last - rows.first;
    for (int x = 0; x < width; ++x, dst += 3) {
      Span cols = columns[x];
      uint64_t count = row_count * (cols.last - cols.first);
      if (count == 0) continue;  // stays black
      uint64_t r = 0, g = 0, b = 0;
      for (const uint32_t* s = &sums[cols.first * 3]; s < &sums[cols.last * 3]; s += 3) {
        r += s[0];
        g += s[1];
        b += s[2];
      }
      dst[0] = static_cast<uint8_t>(r / count);
      dst[1] = static_cast<uint8_t>(g / count);
      dst[2] = static_cast<uint8_t>(b / count);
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
