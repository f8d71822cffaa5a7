// The words the desktop application shows, in six languages, chosen once at start from the
// computer's language.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvane::desktop {

// Key to text, of one language.
using Strings = std::map<std::string, std::string>;
// Language code ("en", "it", ...) to its table.
using StringsFile = std::map<std::string, Strings>;

// The strings file built into the program (ui/strings.json).
std::string_view EmbeddedStringsJson();

// Reads a strings file: an object of languages, each an object of key to text. Anything else
// in it is an error.
Result<StringsFile> ParseStrings(std::string_view json);

// The language of `file` that the locale setting names by its first two letters (any case),
// else "en".
std::string PickLanguage(const StringsFile& file, std::string_view locale);

// The table of the first non-empty setting among `settings` (the system's, then LC_ALL, then
// LANG), read from the built-in file; English when none names a language of it.
Strings LoadStrings(const std::vector<std::string>& settings);

// The table for this computer.
Strings LoadSystemStrings();

// The text under `key`; empty when missing.
std::string Text(const Strings& table, std::string_view key);

// `text` with every occurrence of each placeholder replaced, in order, as plain text.
std::string Fill(std::string text,
                 const std::vector<std::pair<std::string_view, std::string_view>>& values);

}  // namespace orvane::desktop
