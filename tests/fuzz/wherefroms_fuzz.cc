// Any bytes given as a where-froms attribute yield a list or nothing, without crashing,
// reading outside the data or hanging, whatever the property list claims about its sizes,
// offsets and counts.
#include <cstdlib>
#include <string_view>

#include "check/internal/wherefroms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  for (const auto& s : orvane::check::WhereFroms(bytes)) total += s.size();
  // However often references repeat a string, the text stays within twice the data.
  if (total > 2 * size) std::abort();
  return 0;
}
