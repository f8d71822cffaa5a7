#include "screen/encoder.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/base64.h"
#include "screen/encode.h"
#include "screen/internal/box_filter.h"
#include "screen/internal/jpeg_writer.h"

namespace orvane::screen {

namespace {

// Below this many target pixels a second thread costs more than it saves.
constexpr int64_t kOverlapFrom = 64 * 64;

// How long an expecting helper spins for the image: longer than a capture of the X display
// takes, short enough that a capture that fails wastes little.
constexpr auto kSpinFor = std::chrono::milliseconds(3);

}  // namespace

// The bands of a downscaled image's rows, each filtered by the thread that claims it first:
// the helper runs ahead of the encoder, and the encoder filters a band itself rather than
// wait for a helper that is not running yet.
class Bands {
 public:
  static constexpr int kRows = 16;  // one band of 4:2:0 blocks

  Bands(const BoxFilter& filter, uint8_t* pixels, size_t stride, int rows)
      : filter_(filter),
        pixels_(pixels),
        stride_(stride),
        rows_(rows),
        done_((rows + kRows - 1) / kRows, false) {}

  // The helper's part: filters bands until none is left to claim.
  void Help() {
    BoxFilter::Scratch scratch = filter_.MakeScratch();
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
    int first = band * kRows;
    filter_.Rows(first, std::min(first + kRows, rows_), pixels_ + first * stride_, stride_,
                 scratch);
    {
      std::lock_guard lock(mu_);
      done_[band] = true;
    }
    changed_.notify_all();
  }

  const BoxFilter& filter_;
  uint8_t* const pixels_;
  const size_t stride_;
  const int rows_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<bool> done_;
  int next_ = 0;   // the first band not claimed
  int ready_ = 0;  // the first band not filtered
};

Encoder::~Encoder() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (helper_.joinable()) helper_.join();
}

void Encoder::StartHelper() {
  if (helper_.joinable()) return;
  try {
    helper_ = std::thread([this] { Helper(); });
  } catch (const std::system_error&) {
    // no thread to spare: the encoder filters every band itself
  }
}

void Encoder::Expect() {
  {
    std::lock_guard lock(mu_);
    StartHelper();
    expected_ = true;
  }
  wake_.notify_all();
}

void Encoder::Helper() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || work_ != nullptr || expected_; });
    if (stop_) return;
    if (work_ == nullptr) {  // expected: stay on the core until the image comes
      expected_ = false;
      lock.unlock();
      auto until = std::chrono::steady_clock::now() + kSpinFor;
      while (work_.load(std::memory_order_relaxed) == nullptr &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      lock.lock();
      continue;
    }
    Bands* bands = work_.exchange(nullptr);
    working_ = true;
    lock.unlock();
    bands->Help();
    lock.lock();
    working_ = false;
    idle_.notify_all();
  }
}

Result<std::string> Encoder::DownscaleAndCompress(const ImageView& image, int width,
                                                  int height) {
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
  Bands bands(filter, pixels.get(), stride, height);
  {
    std::lock_guard lock(mu_);
    StartHelper();
    if (helper_.joinable()) work_ = &bands;
  }
  wake_.notify_all();
  auto jpeg =
      CompressRows(scaled, kJpegQuality, [&](int rows) { return bands.WaitFor(rows, scratch); });
  // The bands and the pixels live in this frame: the helper lets go of them first.
  std::unique_lock lock(mu_);
  if (work_ == &bands) work_ = nullptr;  // never taken
  idle_.wait(lock, [&] { return !working_; });
  return jpeg;
}

Result<Shot> Encoder::Encode(const ImageView& image, const Frame& frame) {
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

}  // namespace orvane::screen
