// Screenshots encoded with a helper thread that downscales and converts to YCbCr while the
// encoder takes the rows already done, so that a screenshot takes little longer than its JPEG
// encoding alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "screen/image.h"
#include "screen/shot.h"

namespace orvane::screen {

class Bands;

// A capture backend keeps one and calls Expect() just before it asks for the screen: the
// helper then spins, yielding, until the image comes, so that it is already running on
// another core. A helper woken or started only when the image is there often waits for a
// core until the scheduler balances its queues, which costs more than the overlap saves.
// Encode may be called from one thread at a time.
class Encoder {
 public:
  Encoder() = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  ~Encoder();

  // A screenshot is about to be encoded.
  void Expect();

  // Downscales `image` to the frame's W × H (an image of that size is used as it is), encodes
  // it as JPEG of quality 70 and returns it in standard base64.
  Result<Shot> Encode(const ImageView& image, const Frame& frame);

 private:
  void StartHelper();  // under mu_
  void Helper();
  Result<std::string> DownscaleAndCompress(const ImageView& image, int width, int height);

  std::mutex mu_;
  std::condition_variable wake_;  // for the helper: expected, work or stop
  std::condition_variable idle_;  // for Encode: the helper let go of the work
  std::thread helper_;
  // The work for the helper to take. Set and taken under mu_; read without it while the
  // helper spins.
  std::atomic<Bands*> work_ = nullptr;
  bool working_ = false;  // the helper holds work
  bool expected_ = false;
  bool stop_ = false;
};

}  // namespace orvane::screen
