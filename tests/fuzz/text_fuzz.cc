// Quoting, UTF-8 repair, base64 and time parsing never crash, and keep their promises.
#include <cstdlib>

#include "base/base64.h"
#include "base/text.h"
#include "base/time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string quoted = orvane::Quote(text);
  // Quote must give valid UTF-8 for any bytes, and ToValidUtf8 must repair any bytes, so both are
  // checked on raw fuzz input.
  if (!orvane::ValidUtf8(quoted) || !orvane::ValidUtf8(orvane::ToValidUtf8(text))) std::abort();
  if (auto raw = orvane::DecodeBase64Url(text)) {
    // The round trip compares decoded bytes rather than text, so input that spells the same bytes
    // another way still passes.
    if (orvane::DecodeBase64Url(orvane::EncodeBase64Url(*raw)) != raw) std::abort();
  }
  if (auto raw = orvane::DecodeBase64(text)) {
    if (orvane::DecodeBase64(orvane::EncodeBase64(*raw)) != raw) std::abort();
  }
  if (auto t = orvane::ParseRfc3339(text)) {
    // The nanosecond form must lose nothing, so reparsing it gives back exactly the time first
    // parsed.
    auto back = orvane::ParseRfc3339(orvane::FormatRfc3339Nano(*t));
    if (!back || *back != *t) std::abort();
  }
  return 0;
}
