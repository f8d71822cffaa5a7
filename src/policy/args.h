// Reading a call's raw JSON arguments into the records the handlers use. Missing keys leave a
// field empty, unknown keys are ignored, a key matches its field whatever the letter case
// (ASCII), and when several keys match one field the last one wins. A value of the wrong type,
// or text that is not one JSON object (or null), is "invalid arguments".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace orvane::policy {

inline const Error ErrInvalidArguments{Error::kSentinel, "invalid arguments"};

// The members of `raw` that match `fields`, under the field's own name. Null, and an object
// without matching keys, give an empty object.
Result<Json> DecodeArgs(std::string_view raw, std::initializer_list<std::string_view> fields);

// The raw text as one free JSON object, keys exactly as sent.
Result<Json> DecodeObject(std::string_view raw);

// Typed reads of one decoded field: absent or null give the empty value, another type fails.
Result<std::string> TextArg(const Json& args, std::string_view field);
Result<int64_t> IntArg(const Json& args, std::string_view field);
Result<bool> BoolArg(const Json& args, std::string_view field);

// A text member of a free object, or "" when it is absent or not text.
std::string TextMember(const Json& object, std::string_view key);

// The number of Unicode characters of UTF-8 text.
size_t CountCharacters(std::string_view text);

}  // namespace orvane::policy
