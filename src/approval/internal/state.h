// The replay state: every nonce used, and the highest signature counter seen per passkey.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::approval {

struct ReplayState {
  std::map<std::string, int64_t> nonces;  // nonce -> its approval's exp (ms since the epoch)
  // The primary passkey's counter as earlier versions kept it: read, never changed, always
  // written back.
  uint32_t counter = 0;
  std::map<std::string, uint32_t> counters;  // credential id -> highest counter seen

  bool operator==(const ReplayState&) const = default;
};

// The file's compact JSON: {"nonces":{…},"counter":N,"counters":{…}}, "counters" left out when
// empty.
std::string EncodeState(const ReplayState& state);
// Reads as much as it can: text that is not a JSON object gives an empty state, and entries of
// the wrong type are skipped, so one damaged entry does not forget the others.
ReplayState DecodeState(std::string_view text);

// A missing, unreadable or damaged file is an empty state.
ReplayState LoadState(const std::filesystem::path& path);
// Creates the folder (0700) when needed and replaces the file (0600) through a temporary file.
Status SaveState(const std::filesystem::path& path, const ReplayState& state);

}  // namespace orvane::approval
