// Any index file decodes or fails cleanly, within bounded memory; what decodes writes back to
// a file that decodes to the same snapshot.
#include <cstdlib>
#include <string>

#include "index/internal/snapshot.h"

namespace {

// Records are compared by position, so order must survive the round trip. A hash counts only when
// `hashed` is set, so leftover hash bytes on unhashed records never cause a mismatch.
bool Same(const orvane::index::Snapshot& a, const orvane::index::Snapshot& b) {
  if (a.entries.size() != b.entries.size() || a.events != b.events || a.folders != b.folders ||
      a.entries.names() != b.entries.names()) {
    return false;
  }
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const auto& x = a.entries.records()[i];
    const auto& y = b.entries.records()[i];
    if (x.path != y.path || x.size != y.size || x.modified != y.modified ||
        x.created != y.created || x.hashed != y.hashed || (x.hashed && x.hash != y.hash)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto snapshot = orvane::index::DecodeSnapshot(bytes);
  if (!snapshot) return 0;
  // Encoding from the decoded records, events and folders means each field Same checks must
  // survive encode then decode.
  std::string again = orvane::index::EncodeSnapshot(snapshot->entries.records(),
                                                    snapshot->events, snapshot->folders);
  auto decoded = orvane::index::DecodeSnapshot(again);
  if (!decoded || !Same(*snapshot, *decoded)) std::abort();
  return 0;
}
