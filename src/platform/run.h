// Runs a program and collects what it prints: no shell, arguments as given, its own process
// group, standard input from /dev/null, and a time limit after which the whole group is
// killed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

struct RunLimits {
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
  size_t max_output = 1 << 20;  // further output is dropped
};

// Standard output of `program` (an absolute path) started with `args`. Fails when it cannot
// start, does not end within the time limit, or ends with a status other than 0.
Result<std::string> Output(const std::string& program, const std::vector<std::string>& args,
                           RunLimits limits = {});

}  // namespace orvane::platform
