// The records of the index queries: finding files by words, type and date, and describing
// the indexed folders as a whole. Their JSON forms are what the assistant receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace orvane::index {

// The arguments of "files.search".
struct Query {
  std::string text;    // "query": words to find
  std::string type;    // "type": a kind of file or an extension
  std::string since;   // "changedSince": modified at or after this date
  std::string before;  // "changedBefore": modified before the end of this date
};

struct Version {
  std::string path;
  std::string modified;  // time stamp; for removed files, when the removal was seen
  bool operator==(const Version&) const = default;
};

struct File {
  std::string path;
  int64_t size = 0;
  std::string modified;
  std::string created;          // empty when the file system gave none
  std::vector<Version> older;   // older versions of the same document, newest first
  bool operator==(const File&) const = default;
};

// The answer of Search.
struct SearchResult {
  std::vector<File> files;  // at most 50, newest first
  int total = 0;            // results in all, counting each version group once
  int content_not_checked = 0;  // files whose text the time budget left unread
};

struct TypeCount {
  std::string type;
  int count = 0;
  int64_t size = 0;
};

struct Duplicate {
  int64_t size = 0;                // of one copy
  std::vector<std::string> paths;  // byte order
};

struct Changes {
  int added = 0;  // "new": modified and created since the date
  int changed = 0;
  int removed = 0;
  std::vector<File> recent;   // up to 30, newest first
  std::vector<Version> gone;  // up to 30 removals, most recently seen first
};

struct Summary {
  int files = 0;
  int64_t size = 0;
  std::vector<TypeCount> by_type;  // most numerous first; null in JSON when empty
  std::optional<Changes> since;
  std::vector<Duplicate> duplicates;  // at most 20, most wasteful first
  int pending = 0;                    // files still waiting for a fingerprint
  std::vector<std::string> folders;   // of the last scan; null in JSON when none
  std::string updated;                // time stamp of the last scan; empty when none ran
};

inline constexpr size_t kMaxResults = 50;
inline constexpr size_t kMaxRecent = 30;
inline constexpr size_t kMaxDuplicates = 20;

inline const Error ErrDate{Error::kSentinel, "dates are YYYY-MM-DD"};

// A date argument: empty is no limit, RFC 3339 is that instant, YYYY-MM-DD is midnight UTC
// of that day, or of the day after for the end of a range.
Result<std::optional<Nanos>> ParseDay(std::string_view text, bool end_of_range);

// Whether a file's extension (lower case, no dot) is of the kind or extension `type` names.
class TypeMatcher {
 public:
  explicit TypeMatcher(std::string_view type);
  bool Matches(std::string_view ext) const;
  // Whether every file matches, whatever its extension.
  bool all() const { return all_; }

 private:
  bool all_ = false;
  std::string ext_;
  const std::vector<std::string_view>* kind_ = nullptr;
};

// The kind a summary counts a file under: "document", "spreadsheet", ... or "other".
std::string_view KindOf(std::string_view ext);

// RFC 3339 with whole seconds in the time's own zone; empty for a zero time.
std::string Stamp(const ZonedTime& t);
std::string Stamp(Nanos utc);

Result<Query> QueryFromJson(const Json& args);
OrderedJson ToJson(const SearchResult& result);
OrderedJson ToJson(const Summary& summary);

}  // namespace orvane::index
