// The index file: one snapshot of the table, the events and the folder list, in MessagePack.
// A map of named fields {"format", "version", "entries", "events", "folders"}; an entry is
// [path, size, modified, created, fingerprint], an event [path, kind, at], and a time
// [seconds, nanoseconds, zone offset in seconds]. A fingerprint is 32 raw bytes or none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "index/internal/table.h"

namespace orvane::index {

// A change seen by a scan.
struct Event {
  std::string path;
  std::string kind;  // "added", "changed" or "removed"
  ZonedTime at;      // start of the scan that saw it, local time with its zone
  bool operator==(const Event&) const = default;
};

struct Snapshot {
  Table entries;
  std::vector<Event> events;
  std::vector<std::string> folders;
};

inline constexpr size_t kMaxEntries = 500'000;
inline constexpr size_t kMaxEvents = 50'000;

// The file's bytes for these records, events and folders.
std::string EncodeSnapshot(const std::vector<Record>& entries, const std::vector<Event>& events,
                           const std::vector<std::string>& folders);

// Decodes a whole file. Anything that is not a complete snapshot of this format fails.
Result<Snapshot> DecodeSnapshot(std::string_view data);

}  // namespace orvane::index
