// The service's answers during pairing, read strictly: anything unexpected is an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace orvane::pairing {

// One poll's answer.
struct PairStatus {
  std::string status;  // "waiting", "active", or the service's own words in between
  std::string relay_url;
  std::optional<config::Approver> approver;  // the phone's passkey, once it is known
};

// The "deviceId" of the registration answer. It goes into addresses unchanged, so only
// the characters that need no escaping in a path are accepted.
Result<std::string> DecodeDeviceId(std::string_view body);

Result<PairStatus> DecodeStatus(std::string_view body);

}  // namespace orvane::pairing
