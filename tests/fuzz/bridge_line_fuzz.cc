// The bridge server's reading of the lines a host sends: the handshake and every later line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "bridge/internal/wire.h"

using namespace orvane;
using namespace orvane::bridge::internal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(bytes), size);
  (void)DecodeHandshake(line);
  auto message = DecodeLine(line);
  if (!message) return 0;
  if (auto* answer = std::get_if<Answer>(&*message)) {
    if (answer->id == 0) std::abort();
    // The raw result handed to callers is always JSON itself.
    if (!answer->result.empty() && !Json::accept(answer->result)) std::abort();
  }
  return 0;
}
