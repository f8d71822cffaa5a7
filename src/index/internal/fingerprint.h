// Content fingerprints: SHA-256 of a whole file, read in chunks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/time.h"

namespace orvane::index {

// The SHA-256 of the file at `path`, provided it is still the regular file the index saw
// (same size and modification time, before and after reading). Nothing when it is not, when
// it cannot be read, or when `ctx` ends first. Links are not followed.
std::optional<std::array<uint8_t, 32>> Fingerprint(const Context& ctx, const std::string& path,
                                                   int64_t size, Nanos modified);

}  // namespace orvane::index
