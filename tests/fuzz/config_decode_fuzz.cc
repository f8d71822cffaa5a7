// Any file content decodes or fails cleanly; what decodes re-encodes to a file that decodes
// to the same configuration.
#include <cstdlib>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = orvane::config::Decode(text);
  if (!c) return 0;
  auto again = orvane::config::Decode(orvane::config::Encode(*c));
  if (!again || *again != *c) std::abort();
  return 0;
}
