// The canonical form of a tool call's arguments and the challenge a passkey signs to approve
// the call. The service computes the same values byte for byte, so these are pure functions of
// their inputs: keys are ordered by UTF-16 code units and strings escaped as JSON
// canonicalization does, while numbers keep the literal text they have in the input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::approval {

// The canonical text of the one JSON value in `raw`: no white space outside strings, object
// members ordered by their keys as UTF-16 code units (a later duplicate key wins), strings with
// only the necessary escapes, numbers exactly as written (10 and 1e1 stay different). Fails on
// anything that is not exactly one JSON value, including an empty text and "trailing data".
Result<std::string> Canonical(std::string_view raw);

// The SHA-256 digest of the canonical text in 64 lowercase hexadecimal digits.
Result<std::string> ArgsHash(std::string_view raw);

// The challenge the passkey signs for one call: the SHA-256 digest of
// {"argsHash":…,"deviceId":…,"exp":…,"nonce":…,"tool":…} (no white space, strings in canonical
// form, exp in decimal) in base64url without padding, 43 characters.
std::string Challenge(std::string_view device_id, std::string_view tool, std::string_view args_hash,
                      std::string_view nonce, int64_t exp);

}  // namespace orvane::approval
