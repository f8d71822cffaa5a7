// RFC 3339 times, as JSON records and the audit log write them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane {

using SystemTime = std::chrono::system_clock::time_point;
using Nanos = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// A moment together with the zone offset it was written in.
struct ZonedTime {
  Nanos time{};
  int offset_seconds = 0;  // east of UTC
  bool operator==(const ZonedTime&) const = default;
};

// "2026-03-14T09:26:53Z": UTC, whole seconds.
std::string FormatRfc3339(SystemTime t);
// "2026-03-14T10:26:53.123456789+01:00": fraction without trailing zeros, "Z" for offset 0.
std::string FormatRfc3339Nano(const ZonedTime& t);
// Accepts both forms above, with any fraction of up to nine digits.
Result<ZonedTime> ParseRfc3339(std::string_view text);

// The zone offset of the local time zone at `t`, in seconds east of UTC.
int LocalOffsetSeconds(SystemTime t);

}  // namespace orvane
