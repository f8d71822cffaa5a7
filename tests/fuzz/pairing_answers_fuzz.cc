// Any answer of the service decodes or fails cleanly; a device id that decodes is safe to
// put into an address.
#include <cstdlib>

#include "pairing/internal/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = orvane::pairing::DecodeDeviceId(text)) {
    if (id->empty() || id->find_first_of("/?#%&= ") != std::string::npos) std::abort();
  }
  (void)orvane::pairing::DecodeStatus(text);
  return 0;
}
