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

// How long the encoder spins for a band the helper is preparing before it sleeps: a few
// bands' time.
constexpr auto kSpinForBand = std::chrono::microseconds(300);

// Keeps the thread on its core, yielding, until `done()` or `limit` has passed.
template <typename Done>
void SpinUntil(std::chrono::steady_clock::duration limit, const Done& done) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

}  // namespace

// What a thread needs of its own to prepare bands.
struct Worker {
  BoxFilter::Scratch scratch;
  PlaneConverter converter;
};

// The bands of a downscaled image's rows, each prepared (downscaled, then converted to the
// encoder's planes) by the thread that claims it first: the helper runs ahead of the
// encoder, and the encoder prepares a band itself rather than wait for a helper that is not
// running yet.
class Bands {
 public:
  static constexpr int kRows = 16;  // one band of 4:2:0 blocks

  Bands(const BoxFilter& filter, uint8_t* pixels, size_t stride, const Planes& planes)
      : filter_(filter),
        pixels_(pixels),
        stride_(stride),
        planes_(planes),
        rows_(planes.height()),
        done_((rows_ + kRows - 1) / kRows, false) {}

  // The helper's part: prepares bands until none is left to claim.
  void Help() {
    Worker worker{.scratch = filter_.MakeScratch()};
    while (auto band = Claim()) {
      if (!Prepare(*band, worker)) return;
    }
  }

  // The encoder's part: returns how many of the first rows are prepared, once at least
  // `rows` are, preparing unclaimed bands itself meanwhile; -1 when a band failed.
  int WaitFor(int rows, Worker& worker) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (failed_) return -1;
      while (ready_ < static_cast<int>(done_.size()) && done_[ready_]) ++ready_;
      int ready_rows = std::min(ready_ * kRows, rows_);
      if (ready_rows >= rows) return ready_rows;
      if (next_ == ready_) {  // the band needed first is unclaimed: take it
        int band = next_++;
        lock.unlock();
        Prepare(band, worker);
        lock.lock();
      } else {
        // The helper is at the band: waiting for it briefly on the core is cheaper than
        // sleeping, whose wake-up can take longer than a band.
        int seen = prepared_.load(std::memory_order_relaxed);
        lock.unlock();
        SpinUntil(kSpinForBand, [&] { return prepared_.load(std::memory_order_relaxed) != seen; });
        lock.lock();
        if (prepared_.load(std::memory_order_relaxed) == seen && !failed_) changed_.wait(lock);
      }
    }
  }

 private:
  std::optional<int> Claim() {
    std::lock_guard lock(mu_);
    if (failed_ || next_ >= static_cast<int>(done_.size())) return std::nullopt;
    return next_++;
  }

  bool Prepare(int band, Worker& worker) {
    int first = band * kRows;
    int last = std::min(first + kRows, rows_);
    filter_.Rows(first, last, pixels_ + first * stride_, stride_, worker.scratch);
    bool converted =
        worker.converter.Convert(pixels_, stride_, filter_.format(), first, last, planes_);
    {
      std::lock_guard lock(mu_);
      if (converted) {
        done_[band] = true;
        prepared_.fetch_add(1, std::memory_order_relaxed);
      } else {
        failed_ = true;
      }
    }
    changed_.notify_all();
    return converted;
  }

  const BoxFilter& filter_;
  uint8_t* const pixels_;
  const size_t stride_;
  const Planes& planes_;
  const int rows_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<bool> done_;
  int next_ = 0;   // the first band not claimed
  int ready_ = 0;  // the first band not prepared
  bool failed_ = false;
  std::atomic<int> prepared_ = 0;  // bands prepared so far; changed under mu_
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
    // no thread to spare: the encoder prepares every band itself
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
      SpinUntil(kSpinFor, [&] { return work_.load(std::memory_order_relaxed) != nullptr; });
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
  if (int64_t{width} * height < kOverlapFrom) {
    size_t stride = static_cast<size_t>(width) * 4;
    // Every byte is written by the filter, so the buffer is not cleared first.
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[stride * height]);
    BoxFilter::Scratch scratch = filter.MakeScratch();
    filter.Rows(0, height, pixels.get(), stride, scratch);
    return CompressRows({pixels.get(), width, height, stride, filter.format()}, kJpegQuality, {});
  }
  // The bands are converted to the encoder's planes on the helper too, which leaves the
  // encoder only its own work. The picture has the planes' padding.
  Planes planes(width, height);
  size_t stride = static_cast<size_t>(planes.padded_width()) * 4;
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[stride * planes.padded_height()]);
  Bands bands(filter, pixels.get(), stride, planes);
  {
    std::lock_guard lock(mu_);
    StartHelper();
    if (helper_.joinable()) work_ = &bands;
  }
  wake_.notify_all();
  Worker worker{.scratch = filter.MakeScratch()};
  auto jpeg = CompressPlanes(planes, kJpegQuality,
                             [&](int rows) { return bands.WaitFor(rows, worker); });
  // The bands, the picture and the planes live in this frame: the helper lets go of them
  // first.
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
