#include "screen/encode.h"

#include <turbojpeg.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/base64.h"
#include "screen/internal/box_filter.h"
#include "screen/internal/jpeg_writer.h"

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

// The bands of a downscaled image's rows, each filtered by the thread that claims it first:
// a helper thread runs ahead of the encoder, and the encoder filters a band itself rather
// than wait for a helper that has not been scheduled yet.
class Bands {
 public:
  static constexpr int kRows = 16;  // one band of 4:2:0 blocks

  Bands(int rows, std::function<void(int first, int last, BoxFilter::Scratch&)> filter)
      : rows_(rows), filter_(std::move(filter)), done_((rows + kRows - 1) / kRows, false) {}

  // The helper's part: filters bands until none is left to claim.
  void Help(BoxFilter::Scratch& scratch) {
    while (auto band = Claim()) Filter(*band, scratch);
  }

  // The encoder's part: returns how many of the first rows are filtered, once at least
  // `rows` are, filtering unclaimed bands itself meanwhile.
  int WaitFor(int rows, BoxFilter::Scratch& scratch) {
    std::unique_lock lock(mu_);
    for (;;) {
      while (ready_ < static_cast<int>(done_.size()) && done_[ready_]) ++ready_;
      int ready_rows = std::min(ready_ * kRows, rows_);
      if (ready_rows >= rows) return ready_rows;
      if (next_ == ready_) {  // the band needed first is unclaimed: take it
        int band = next_++;
        lock.unlock();
        Filter(band, scratch);
        lock.lock();
      } else {
        changed_.wait(lock);
      }
    }
  }

 private:
  std::optional<int> Claim() {
    std::lock_guard lock(mu_);
    if (next_ >= static_cast<int>(done_.size())) return std::nullopt;
    return next_++;
  }
  void Filter(int band, BoxFilter::Scratch& scratch) {
    filter_(band * kRows, std::min((band + 1) * kRows, rows_), scratch);
    {
      std::lock_guard lock(mu_);
      done_[band] = true;
    }
    changed_.notify_all();
  }

  const int rows_;
  const std::function<void(int, int, BoxFilter::Scratch&)> filter_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<bool> done_;
  int next_ = 0;   // the first band not claimed
  int ready_ = 0;  // the first band not filtered
};

// Below this many target pixels a second thread costs more than it saves.
constexpr int64_t kOverlapFrom = 64 * 64;

// Downscales on a second thread while this one encodes the rows already done: a screenshot
// then takes little longer than its encoding alone.
Result<std::string> DownscaleAndCompress(const ImageView& image, int width, int height) {
  BoxFilter filter(image, width, height);
  size_t stride = static_cast<size_t>(width) * 4;
  // Every byte is written by the filter, so the buffer is not cleared first.
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[stride * height]);
  ImageView scaled{pixels.get(), width, height, stride, filter.format()};
  BoxFilter::Scratch scratch = filter.MakeScratch();
  if (int64_t{width} * height < kOverlapFrom) {
    filter.Rows(0, height, pixels.get(), stride, scratch);
    return CompressRows(scaled, kJpegQuality, {});
  }
  Bands bands(height, [&](int first, int last, BoxFilter::Scratch& own) {
    filter.Rows(first, last, pixels.get() + first * stride, stride, own);
  });
  std::thread helper;
  try {
    helper = std::thread([&, helper_scratch = filter.MakeScratch()]() mutable {
      bands.Help(helper_scratch);
    });
  } catch (const std::system_error&) {
    // no thread to spare: the encoder filters every band itself
  }
  auto jpeg =
      CompressRows(scaled, kJpegQuality, [&](int rows) { return bands.WaitFor(rows, scratch); });
  if (helper.joinable()) helper.join();
  return jpeg;
}

struct TurboHandle {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Turbo = std::unique_ptr<void, TurboHandle>;

}  // namespace

Image Downscale(const ImageView& source, int width, int height) {
  BoxFilter filter(source, width, height);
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
  Result<std::string> jpeg = image.width == frame.w && image.height == frame.h
                                 ? EncodeJpeg(image)
                                 : DownscaleAndCompress(image, frame.w, frame.h);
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
