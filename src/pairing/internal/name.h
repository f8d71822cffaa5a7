// The computer's name as the person knows it, sent to the service at pairing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::pairing {

struct NameOptions {
  // Asked first: `scutil --get ComputerName`, within 3 seconds.
  std::string scutil = "/usr/sbin/scutil";
  // Absent: the system's host name.
  std::function<Result<std::string>()> host_name;
};

// The computer name, else the host name without a final ".local".
std::string ComputerName(const NameOptions& options = {});

// A host name with a final ".local" removed, when it is at least 6 characters long.
std::string ShortHostName(std::string_view host);

}  // namespace orvane::pairing
