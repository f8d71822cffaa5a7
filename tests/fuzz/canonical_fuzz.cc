// Any arguments text gives a canonical form or an error, never a crash. A canonical form is
// valid UTF-8 and its own canonical form, and strings written in one pass match the two-step
// definition.
#include <cstdlib>

#include "approval/internal/canonical.h"
#include "approval/internal/json_string.h"
#include "base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto canonical = orvane::approval::Canonical(text)) {
    if (!orvane::ValidUtf8(*canonical)) std::abort();
    auto again = orvane::approval::Canonical(*canonical);
    if (!again || *again != *canonical) std::abort();
  }
  std::string one_pass, two_steps;
  orvane::approval::AppendCanonicalStringFromJson(one_pass, text);
  orvane::approval::AppendCanonicalString(two_steps, orvane::approval::UnescapeJsonString(text));
  if (one_pass != two_steps) std::abort();
  return 0;
}
