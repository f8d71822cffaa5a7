// The audit log: an append-only JSON Lines record of everything the agent did or was asked
// to do. Writing it never makes an operation fail; every error inside it is swallowed.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "base/time.h"

namespace orvane::audit {

// Above this size the log is rotated to "audit.log.1" before the next record.
inline constexpr uintmax_t kRotateAbove = 5 * 1024 * 1024;

// Writes one record to home/.orvane/audit.log: the caller's fields plus "action" and "at".
// `fields` should be an object (anything else is recorded without fields).
void Log(std::string_view action, const Json& fields = Json::object());

// The log at an explicit path, with an explicit clock; `Log` uses home/.orvane/audit.log.
class Writer {
 public:
  explicit Writer(std::filesystem::path file, std::shared_ptr<Clock> clock = SystemClock())
      : file_(std::move(file)), clock_(std::move(clock)) {}

  void Log(std::string_view action, const Json& fields = Json::object()) const;

  // The line `Log` would write at time `at`, line feed included.
  static std::string Line(std::string_view action, const Json& fields, SystemTime at);

 private:
  std::filesystem::path file_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace orvane::audit
