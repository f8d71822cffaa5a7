// Tool call arguments for the input tool: decoding, the checks, and the point's geometry
// never crash, and a decoded input survives its own JSON form unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "screen/geometry.h"
#include "screen/input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::screen;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto input = DecodeInput(text);
  if (!input) return 0;
  (void)Check(*input);
  auto again = DecodeInput(orvane::EncodeJson(ToJson(*input)));
  if (!again || !(*again == *input)) __builtin_trap();
  if (input->x && input->y) {
    for (Frame frame : {Fit(2560, 1600), Fit(1, 1), Frame{}}) {
      (void)Point(frame, *input->x, *input->y);
      (void)Absolute(frame, *input->x, *input->y);
    }
  }
  return 0;
}
