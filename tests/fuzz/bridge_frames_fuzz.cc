// The host's copying of native-messaging frames from the browser, and of the app's lines back,
// fed with arbitrary bytes in arbitrary pieces.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/framing.h"

using namespace orvane;
using namespace orvane::bridge;

namespace {

// Hands out the input in pieces whose sizes come from the input's first byte.
ReadFn Source(std::string_view& data, size_t piece) {
  return [&data, piece](std::span<char> buf) -> Result<size_t> {
    size_t n = std::min({buf.size(), data.size(), piece});
    std::copy_n(data.data(), n, buf.data());
    data.remove_prefix(n);
    return n;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  size_t piece = 1 + bytes[0] % 17;
  std::string_view input(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  std::string_view frames = input;
  std::string lines;
  Status copied = CopyFramesToLines(Source(frames, piece), [&](std::string_view s) -> Status {
    lines.append(s);
    return {};
  });
  // Reading frames never fails by itself, and never writes more than it read.
  if (!copied || lines.size() > input.size()) std::abort();

  std::string_view text = input;
  std::string out;
  Status framed = CopyLinesToFrames(Source(text, piece), [&](std::string_view s) -> Status {
    out.append(s);
    return {};
  });
  if (!framed && !framed.error().Is(ErrTooLargeForBrowser)) std::abort();
  // Every frame written holds one line of the input without its line feed.
  size_t frame_bytes = 0;
  for (size_t at = 0; at + 4 <= out.size();) {
    uint32_t n = uint8_t(out[at]) | uint8_t(out[at + 1]) << 8 | uint8_t(out[at + 2]) << 16 |
                 uint32_t(uint8_t(out[at + 3])) << 24;
    if (out.compare(at + 4, n, input, frame_bytes, n) != 0) std::abort();
    frame_bytes += n + 1;
    at += 4 + n;
  }
  return 0;
}
