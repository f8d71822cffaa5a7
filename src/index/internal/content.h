// Searchable text of one file: plain-text files as they are, and the text parts of Word,
// Excel and PowerPoint documents with their tags removed. Bounded in size and never cached.
#pragma once

#include <string>
#include <string_view>

namespace orvane::index {

inline constexpr size_t kTextLimit = 256 * 1024;                 // text of one file
inline constexpr int64_t kOfficeFileLimit = 50 * 1024 * 1024;    // size of an Office file
inline constexpr size_t kMemberLimit = 1024 * 1024;              // read from one member
// Uncompressed bytes read from one archive in all, so that thousands of members made of
// nothing but tags cannot keep a search busy.
inline constexpr size_t kArchiveReadLimit = 64 * 1024 * 1024;

// Whether the file's extension is one whose text can be searched.
bool Readable(std::string_view path);
// The same for an extension in lower case without its dot.
bool ReadableExt(std::string_view ext);

// The searchable text of the file; empty when it has none or cannot be read.
std::string Contents(const std::string& path);

// The text of an Office document already in memory (`ext` is docx, xlsx or pptx).
std::string OfficeText(std::string_view data, std::string_view ext);

// Replaces every "<" + one or more characters other than ">" + ">" with one space.
void AppendWithoutTags(std::string_view xml, std::string& out);

}  // namespace orvane::index
