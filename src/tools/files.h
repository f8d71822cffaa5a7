// The read-only file tools: list a folder, read a file as text, hand a document over whole,
// and a plain search for when no index exists. Each checks reach first and keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "tools/reach.h"

namespace orvane::tools {

inline constexpr size_t kMaxListed = 500;
inline constexpr uint64_t kMaxText = 2 * 1024 * 1024;
inline constexpr uint64_t kMaxWhole = 20 * 1024 * 1024;
inline constexpr size_t kMaxMatches = 50;
inline constexpr size_t kSearchBytes = 256 * 1024;

struct Entry {
  std::string name;
  bool folder = false;
  int64_t size = 0;
  std::string modified;  // RFC 3339, seconds, local zone offset
};

struct Listing {
  std::string path;
  std::vector<Entry> entries;
  int64_t more = 0;
  std::vector<std::string> folders;
  std::string home;
  std::vector<Place> places;
};

struct File {
  std::string path;
  std::string text;
  std::string note;
  std::string name;
  std::string mime;
  int64_t size = 0;
  std::string data;  // standard base64 with padding
};

struct Match {
  std::string path;
  int64_t size = 0;
  std::string modified;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
};

OrderedJson ToJson(const Entry& entry);
OrderedJson ToJson(const Listing& listing);
OrderedJson ToJson(const File& file);
OrderedJson ToJson(const Match& match);

// The MIME type of the file types that can be sent whole, by extension; nothing for others.
std::optional<std::string_view> MimeType(std::string_view path);

Result<Listing> List(std::string_view path, const Folders& folders);
Result<File> Read(std::string_view path, const Folders& folders);
Result<File> Get(std::string_view path, const Folders& folders);
// Walks the folders for files whose name or first 256 KiB hold every word of `query`; stops
// with the context's error when `ctx` ends.
Result<std::vector<Match>> Search(const Context& ctx, std::string_view query,
                                  const Folders& folders);

}  // namespace orvane::tools
