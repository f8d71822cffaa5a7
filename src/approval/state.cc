/*
 * Stores replay state as JSON: a value per nonce, one counter, and counters keyed by id.
 * EncodeState always writes "nonces" and "counter", and writes "counters" only when it is
 * non-empty. DecodeState reads leniently: an entry of the wrong type or out of range is dropped
 * rather than failing the read, so damaged text yields a partial or empty state. LoadState treats
 * a file that ReadFile does not return as empty state. SaveState creates the directory with mode
 * 0700 and writes the file atomically with mode 0600 and a sync.
 */
#include "approval/internal/state.h"

#include <limits>

#include "base/file.h"
#include "base/json.h"

namespace orvane::approval {

namespace {

// Far above what the nonces of a few minutes take; a bigger file is not ours.
constexpr size_t kMaxStateSize = 16 << 20;

}  // namespace

std::string EncodeState(const ReplayState& state) {
  OrderedJson nonces = OrderedJson::object();
  for (const auto& [nonce, exp] : state.nonces) nonces[nonce] = exp;
  OrderedJson j;
  j["nonces"] = std::move(nonces);
  j["counter"] = state.counter;
  if (!state.counters.empty()) {
    OrderedJson counters = OrderedJson::object();
    for (const auto& [id, counter] : state.counters) counters[id] = counter;
    j["counters"] = std::move(counters);
  }
  return EncodeJson(j);
}

ReplayState DecodeState(std::string_view text) {
  ReplayState state;
  // With exceptions off, unparsable text yields a discarded value, which is not an object, so the
  // check below returns an empty state.
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return state;
  auto as_u32 = [](const Json& v) -> std::optional<uint32_t> {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
      return static_cast<uint32_t>(v.get<uint64_t>());
    }
    return std::nullopt;
  };
  if (auto it = j.find("nonces"); it != j.end() && it->is_object()) {
    for (const auto& [nonce, exp] : it->items()) {
      // Negative integers are kept as they are. Non-negative ones parse as unsigned and are kept
      // only up to INT64_MAX, so 18446744073709551615 is dropped, as are floats and strings.
      if (exp.is_number_integer() && !exp.is_number_unsigned()) {
        state.nonces[nonce] = exp.get<int64_t>();
      } else if (exp.is_number_unsigned() &&
                 exp.get<uint64_t>() <= std::numeric_limits<int64_t>::max()) {
        state.nonces[nonce] = static_cast<int64_t>(exp.get<uint64_t>());
      }
    }
  }
  // A "counter" that is present but not a uint32 reads as 0, the same as an absent one.
  if (auto it = j.find("counter"); it != j.end()) state.counter = as_u32(*it).value_or(0);
  if (auto it = j.find("counters"); it != j.end() && it->is_object()) {
    for (const auto& [id, counter] : it->items()) {
      if (auto c = as_u32(counter)) state.counters[id] = *c;
    }
  }
  return state;
}

ReplayState LoadState(const std::filesystem::path& path) {
  auto text = ReadFile(path, kMaxStateSize);
  if (!text) return {};
  return DecodeState(*text);
}

Status SaveState(const std::filesystem::path& path, const ReplayState& state) {
  if (auto s = MakeDirs(path.parent_path(), 0700); !s) return s;
  return WriteFileAtomic(path, EncodeState(state), {.mode = 0600, .sync = true});
}

}  // namespace orvane::approval
