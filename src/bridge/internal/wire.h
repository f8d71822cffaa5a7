// The bridge's line protocol: one compact JSON object per line, written with its keys in
// alphabetical order; the extension's lines are read by key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "bridge/company.h"

namespace orvane::bridge::internal {

// An answer to call `id` (≥ 1). `result` is the raw JSON of "result", empty when absent.
struct Answer {
  uint64_t id = 0;
  bool ok = false;
  std::string result;
  std::string error;
};

// A line with "id" 0 or none: "hello" (with its "browser") or "stop"; other operations are
// carried too and ignored by the server.
struct Event {
  std::string op;
  std::string browser;
};

using Message = std::variant<Answer, Event>;

// Reads one line from the extension (without its line feed). Nothing when it is not a JSON
// object or its "id" is not a whole number from 0 up. Invalid UTF-8 reads as U+FFFD.
std::optional<Message> DecodeLine(std::string_view line);

// The secret of the host's first line; nothing when the line is not an object holding a text
// "secret".
std::optional<std::string> DecodeHandshake(std::string_view line);

// The lines the bridge writes, each ended by a line feed.
std::string HandshakeLine(std::string_view secret);
std::string CallLine(uint64_t id, std::string_view op, const Json& args);
std::string CompanyLine(const Company& company);
std::string NoticeLine(std::string_view name);

// Compares two secrets in time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace orvane::bridge::internal
