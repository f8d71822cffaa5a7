// Text folding and the name helpers of the index queries: folded text finds "Caffè_menu.pdf"
// by the word "caffe", and the stem of a name is what all versions of a document share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::index {

// Unicode lower case; each byte of invalid UTF-8 becomes U+FFFD.
std::string Lower(std::string_view text);

// Lower case, then accented Latin vowels, ç and ñ to their plain letters, ß to "ss", and
// "_", "-" and "." to a space. The result is valid UTF-8.
std::string Fold(std::string_view text);
void AppendFolded(std::string_view text, std::string& out);

// The folder that holds the last component of a path (its name is base's BaseName).
std::string_view DirName(std::string_view path);
// The last component's text after its last ".", lower case; empty when there is none.
std::string Ext(std::string_view path);

// Whether a whole word only marks a version: v2, 3, rev4, final, draft, copy, nuovo ...
bool VersionWord(std::string_view word);

// The name shared by all versions of a document: the folded name without extension, cut at
// everything that is neither letter nor digit, without version words, joined by spaces; when
// nothing is left, the name without extension in lower case.
std::string Stem(std::string_view path);

}  // namespace orvane::index
