/*
 * Turns the built-in JSON strings file into key-to-text tables per language, picks one table from
 * locale settings, and looks up and fills texts. LoadStrings parses the embedded file, takes the
 * first non-empty setting and passes it to PickLanguage. Text and Fill then work on the chosen
 * table.
 */
#include "desktop/strings.h"

#include <cstdlib>

#include "base/json.h"
#include "base/text.h"
#include "platform/locale.h"

namespace orvane::desktop {

Result<StringsFile> ParseStrings(std::string_view json) {
  Json doc = Json::parse(json, nullptr, false);
  // The parse runs without exceptions, so malformed JSON comes back as a discarded value instead
  // of throwing.
  if (doc.is_discarded() || !doc.is_object()) return Fail("strings file is not a JSON object");
  StringsFile file;
  for (const auto& [language, table] : doc.items()) {
    if (!table.is_object()) return Failf("strings of {} are not an object", Quote(language));
    Strings& strings = file[language];
    for (const auto& [key, text] : table.items()) {
      if (!text.is_string()) return Failf("string {} of {} is not text", Quote(key), Quote(language));
      strings[key] = text.get<std::string>();
    }
  }
  return file;
}

std::string PickLanguage(const StringsFile& file, std::string_view locale) {
  if (locale.size() >= 2) {
    // Only the first two letters count: "it_IT.UTF-8" becomes "it", while "C" is too short and
    // falls through to "en".
    std::string language = ToLowerAscii(locale.substr(0, 2));
    if (file.contains(language)) return language;
  }
  return "en";
}

Strings LoadStrings(const std::vector<std::string>& settings) {
  auto file = ParseStrings(EmbeddedStringsJson());
  // The built-in file is checked by the tests; a broken one shows empty texts, not a crash.
  if (!file) return {};
  std::string locale;
  // The first non-empty setting ends the search even when it names no known language, so later
  // settings are then never tried.
  for (const auto& s : settings) {
    if (!s.empty()) {
      locale = s;
      break;
    }
  }
  auto found = file->find(PickLanguage(*file, locale));
  // "en" may itself be absent from the file, which gives an empty table.
  return found != file->end() ? found->second : Strings{};
}

Strings LoadSystemStrings() {
  auto env = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  };
  return LoadStrings({platform::SystemLocale(), env("LC_ALL"), env("LANG")});
}

std::string Text(const Strings& table, std::string_view key) {
  auto found = table.find(std::string(key));
  return found != table.end() ? found->second : "";
}

std::string Fill(std::string text,
                 const std::vector<std::pair<std::string_view, std::string_view>>& values) {
  for (const auto& [placeholder, value] : values) {
    // An empty placeholder would match at the same position forever.
    if (placeholder.empty()) continue;
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(placeholder, from)) != std::string::npos;
         from = at + placeholder.size()) {
      out.append(text, from, at - from);
      out += value;
    }
    out.append(text, from);
    // Later placeholders also match text inserted by earlier ones.
    text = std::move(out);
  }
  return text;
}

}  // namespace orvane::desktop
