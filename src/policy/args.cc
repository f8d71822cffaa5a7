/*
 * Turns a call's raw argument text into JSON and reads typed values from it. DecodeArgs parses
 * with member order kept, then copies each member whose key matches a requested field under the
 * field's own spelling. TextArg, IntArg and BoolArg then read those copied fields. DecodeObject
 * and TextMember work on an object whose keys are left exactly as sent.
 */
#include "policy/args.h"

#include "base/text.h"

namespace orvane::policy {

namespace {

// Only 'A' to 'Z' are folded, so non-ASCII letters must match byte for byte; the length check
// comes first because folding never changes the byte count.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Parses keeping the members in the order sent, so that "last one wins" means last in the
// text, not last in sorted order.
Result<OrderedJson> ParseOrdered(std::string_view raw) {
  // With exceptions off, bad text yields a discarded value instead of throwing, which is turned
  // into ErrInvalidArguments.
  OrderedJson value = OrderedJson::parse(raw, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Fail(ErrInvalidArguments);
  return value;
}

}  // namespace

Result<Json> DecodeArgs(std::string_view raw, std::initializer_list<std::string_view> fields) {
  auto parsed = ParseOrdered(raw);
  if (!parsed) return std::unexpected(parsed.error());
  Json out = Json::object();
  // The text "null" gives an empty object, so every field then reads as absent.
  if (parsed->is_null()) return out;
  if (!parsed->is_object()) return Fail(ErrInvalidArguments);
  // A later matching key overwrites an earlier one for the same field: {"Path":"a","path":"b"}
  // with field "path" gives {"path":"b"}.
  for (auto& [key, value] : parsed->items()) {
    for (std::string_view field : fields) {
      if (SameIgnoringCase(key, field)) out[std::string(field)] = Json(value);
    }
  }
  return out;
}

Result<Json> DecodeObject(std::string_view raw) {
  Json value = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return Fail(ErrInvalidArguments);
  return value;
}

Result<std::string> TextArg(const Json& args, std::string_view field) {
  auto it = args.find(field);
  if (it == args.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail(ErrInvalidArguments);
  return it->get<std::string>();
}

Result<int64_t> IntArg(const Json& args, std::string_view field) {
  auto it = args.find(field);
  if (it == args.end() || it->is_null()) return int64_t{0};
  // Non-negative integers parse as unsigned, so they land here: 5 gives 5, while
  // 9223372036854775808, one above INT64_MAX, fails.
  if (it->is_number_unsigned()) {
    // Above the signed range: a number no field of ours can hold.
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return Fail(ErrInvalidArguments);
    return static_cast<int64_t>(it->get<uint64_t>());
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  // Floats, even 2.0, fail like strings and other types.
  return Fail(ErrInvalidArguments);
}

Result<bool> BoolArg(const Json& args, std::string_view field) {
  auto it = args.find(field);
  if (it == args.end() || it->is_null()) return false;
  if (!it->is_boolean()) return Fail(ErrInvalidArguments);
  return it->get<bool>();
}

std::string TextMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  // Unlike TextArg, a wrong type is not an error here; it reads as "".
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

size_t CountCharacters(std::string_view text) {
  size_t n = 0;
  while (!text.empty()) {
    // The loop advances by each decoded rune's size, so the count is of runes rather than bytes.
    DecodedRune r = DecodeRune(text);
    text.remove_prefix(r.size);
    ++n;
  }
  return n;
}

}  // namespace orvane::policy
