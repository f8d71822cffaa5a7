/*
 * Downscales captured pixels with the box filter, compresses pixels to JPEG with libjpeg-turbo and
 * decodes JPEG bytes back into packed RGB. Encode hands its work to a fresh Encoder. EncodeJpeg
 * and DecodeJpeg each create their own turbojpeg handle, and the Turbo deleter destroys it on
 * every return path.
 */
#include "screen/encode.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "screen/encoder.h"
#include "screen/internal/box_filter.h"

namespace orvane::screen {

namespace {

// Maps the channel order onto turbojpeg's pixel format; the final return is reached only for a
// value outside the enum.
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

// Deleter that makes a Turbo unique_ptr release its handle with tjDestroy when it goes out of
// scope.
struct TurboHandle {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Turbo = std::unique_ptr<void, TurboHandle>;

}  // namespace

Image Downscale(const ImageView& source, int width, int height) {
  BoxFilter filter(source, width, height);
  // Four bytes a pixel because the filter writes kRgbx or kBgrx, with rows packed to match the
  // width × 4 stride below; e.g. 1280 × 800 × 4 = 4,096,000 bytes, multiplied in size_t.
  Image out{.pixels = std::vector<uint8_t>(static_cast<size_t>(width) * height * 4),
            .width = width,
            .height = height,
            .format = filter.format()};
  BoxFilter::Scratch scratch = filter.MakeScratch();
  filter.Rows(0, height, out.pixels.data(), static_cast<size_t>(width) * 4, scratch);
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
  // The view's own stride is passed, so padded capture rows are read as they are; turbojpeg
  // allocates the output buffer into `jpeg` and its length into `size`.
  int rc = tjCompress2(handle.get(), image.pixels, image.width, static_cast<int>(image.stride),
                       image.height, TurboFormat(image.format), &jpeg, &size, TJSAMP_420,
                       kJpegQuality, 0);
  // Ownership is taken before rc is checked, so whatever buffer turbojpeg left in `jpeg` is
  // released with tjFree on the failure path as well as after the copy below.
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(jpeg, &tjFree);
  if (rc != 0) return Failf("could not encode the screenshot: {}", tjGetErrorStr2(handle.get()));
  return std::string(reinterpret_cast<const char*>(jpeg), size);
}

Result<Shot> Encode(const ImageView& image, const Frame& frame) {
  return Encoder().Encode(image, frame);
}

Result<Image> DecodeJpeg(std::string_view jpeg) {
  Turbo handle(tjInitDecompress());
  if (!handle) return Fail(tjGetErrorStr2(nullptr));
  auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // Only the header is read first, so the size can be refused before the pixel buffer is
  // allocated.
  if (tjDecompressHeader3(handle.get(), data, jpeg.size(), &width, &height, &subsampling,
                          &colorspace) != 0) {
    return Fail(tjGetErrorStr2(handle.get()));
  }
  // The product is taken in size_t so that two large ints cannot overflow before the comparison.
  if (width <= 0 || height <= 0 ||
      static_cast<size_t>(width) * static_cast<size_t>(height) > kMaxDecodedPixels) {
    return Failf("the image is too large ({}\u00d7{})", width, height);
  }
  Image out{.pixels = std::vector<uint8_t>(static_cast<size_t>(width) * height * 3),
            .width = width,
            .height = height,
            .format = PixelFormat::kRgb};
  // A pitch of 0 means rows packed at width × 3 bytes, matching the kRgb buffer.
  if (tjDecompress2(handle.get(), data, jpeg.size(), out.pixels.data(), width, 0, height, TJPF_RGB,
                    0) != 0) {
    return Fail(tjGetErrorStr2(handle.get()));
  }
  return out;
}

}  // namespace orvane::screen
