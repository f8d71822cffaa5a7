// The strings table, the page files and the records sent to the pages: no display needed.
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "desktop/embedded.h"
#include "desktop/pages.h"
#include "desktop/strings.h"
#include "desktop/view.h"

namespace orvane::desktop {
namespace {

// Checks the embedded strings table, the page files served at the root and the JSON records built
// for the pages, all without a display. The table tests parse the embedded JSON and hold every
// language against English by key count, non-empty text and the multiset of {word} placeholders.
// Language choice goes through LoadStrings, while Text and Fill are tried on small hand-made
// tables. PageFiles is probed by path, MIME type and the sizes in its PNG headers, and the View
// tests check which fields are left out and what the full state event carries. kLanguages is the
// set of codes the table must hold, with English as the reference.
const char* const kLanguages[] = {"en", "it", "de", "fr", "es", "pt"};

// Collects every lowercase {word} placeholder. A multiset keeps duplicates, so "{v} and {v}" gives
// two entries, and a translation that drops one copy no longer compares equal. Braces around
// digits, capitals or nothing are not counted.
std::multiset<std::string> Placeholders(const std::string& text) {
  static const std::regex placeholder(R"(\{[a-z]+\})");
  std::multiset<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
    found.insert(it->str());
  }
  return found;
}

TEST(StringsTableTest, EveryLanguageHasEveryKeyWithItsPlaceholders) {
  auto file = ParseStrings(EmbeddedStringsJson());
  ASSERT_TRUE(file) << file.error().text();
  // The file must hold exactly these six languages, so an extra or a missing one fails here,
  // before the per-language loop.
  ASSERT_EQ(file->size(), std::size(kLanguages));
  const Strings& en = file->at("en");
  // Pins the English key count, so adding or removing a key means changing this number. Every
  // other language is then measured against English.
  EXPECT_EQ(en.size(), 113u);
  for (const char* language : kLanguages) {
    ASSERT_TRUE(file->contains(language)) << language;
    const Strings& table = file->at(language);
    // Equal sizes, together with every English key being found below, also mean that no language
    // carries keys English lacks.
    EXPECT_EQ(table.size(), en.size()) << language;
    for (const auto& [key, english] : en) {
      auto found = table.find(key);
      ASSERT_NE(found, table.end()) << language << " lacks " << key;
      EXPECT_FALSE(found->second.empty()) << language << " " << key;
      // Placeholders are compared as multisets, so a translation may reorder {time} and {folder}
      // but may not rename, drop or repeat them.
      EXPECT_EQ(Placeholders(found->second), Placeholders(english)) << language << " " << key;
      // A text left in English is a forgotten translation, apart from the name and the words
      // these languages share with English.
      static const std::set<std::string> shared = {"app", "tray.level2", "tray.version"};
      // English is never compared with itself. For the other five languages, any key outside the
      // shared set must differ from its English text.
      if (std::string(language) != "en" && !shared.contains(key)) {
        EXPECT_NE(found->second, english) << language << " " << key;
      }
    }
  }
}

TEST(StringsTableTest, EnglishTextsAreTheProductsOwnWords) {
  auto file = ParseStrings(EmbeddedStringsJson());
  ASSERT_TRUE(file);
  const Strings& en = file->at("en");
  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"app", "Orvane Link"},
      {"tray.connecting", "Connecting to Orvane\u2026"},
      {"tray.level1", "1 \u00b7 Files"},
      {"window.doneLead",
       "Orvane can now read files in {folder}. Allow more folders or more control from the Orvane "
       "Link icon {where}."},
      {"error.network", "Orvane isn't reachable. Check the internet connection and try again."},
      {"orb.session.idle.watched", "Orvane can use this computer until {time} \u00b7 shown in Orvane"},
      {"update.found",
       "Updating to version {v}. Orvane Link restarts by itself as soon as it is not working."},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(en, c.key), c.text) << c.key;
}

TEST(StringsTableTest, RefusesFilesOfAnotherShape) {
  // Each input breaks a different rule: empty text, a top-level array, a language that is not an
  // object, a number or a null as a value, and an object with its closing brace missing.
  for (const char* bad : {"", "[]", "{\"en\": []}", "{\"en\": {\"app\": 1}}", "{\"en\": {\"a\": null}}",
                          "{\"en\": {\"app\": \"x\"}"}) {
    EXPECT_FALSE(ParseStrings(bad)) << bad;
  }
  // A language with no keys still parses, so the shape check does not require the languages to
  // share keys. That is left to the first test.
  auto ok = ParseStrings(R"({"en": {"app": "A"}, "it": {}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->at("en").at("app"), "A");
}

TEST(StringsTableTest, LanguageComesFromTheFirstTwoLettersOfTheFirstSetting) {
  struct Case {
    std::vector<std::string> settings;
    std::string app_quit;  // "tray.quit" of the language chosen
  };
  // Only the first non-empty setting decides, by its first two letters in any case: {"",
  // "de_DE.UTF-8", "fr_FR"} gives German, and {"ja_JP", "it_IT"} gives English, not Italian. "C",
  // a single letter, all-empty settings and no settings at all fall back to English.
  const Case cases[] = {
      {{"it_IT", "de_DE.UTF-8", ""}, "Esci da Orvane Link"},
      {{"IT", "", ""}, "Esci da Orvane Link"},
      {{"", "de_DE.UTF-8", "fr_FR"}, "Orvane Link beenden"},
      {{"", "", "pt_BR.UTF-8"}, "Sair do Orvane Link"},
      {{"es-419", "", ""}, "Salir de Orvane Link"},
      {{"fr", "", ""}, "Quitter Orvane Link"},
      {{"ja_JP", "it_IT", ""}, "Quit Orvane Link"},  // the first setting decides, even unknown
      {{"C", "", ""}, "Quit Orvane Link"},
      {{"i", "", ""}, "Quit Orvane Link"},
      {{"", "", ""}, "Quit Orvane Link"},
      {{}, "Quit Orvane Link"},
  };
  for (const auto& c : cases) {
    Strings table = LoadStrings(c.settings);
    // The trace message guards against the empty settings vector before reading its first element.
    EXPECT_EQ(Text(table, "tray.quit"), c.app_quit)
        << (c.settings.empty() ? "" : c.settings[0]);
  }
}

TEST(StringsTableTest, MissingKeysReadAsEmptyAndPlaceholdersFillEveryOccurrence) {
  Strings table = {{"a", "x"}};
  EXPECT_EQ(Text(table, "a"), "x");
  // Text gives an empty string for a key the table lacks instead of failing.
  EXPECT_EQ(Text(table, "missing"), "");
  struct Case {
    std::string text;
    std::string want;
  };
  // Fill replaces every occurrence of each placeholder, but text inserted by one replacement is
  // not scanned again, so the {v} inside the {name} value survives as "a {v} b". Unknown and
  // unclosed placeholders stay as written.
  const Case cases[] = {
      {"Version {v}", "Version 1.2"},
      {"{v} and {v}", "1.2 and 1.2"},
      {"{name} at {time}", "a {v} b at 09:05"},  // a value is never filled again
      {"{other} stays", "{other} stays"},
      {"{v", "{v"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fill(c.text, {{"{v}", "1.2"}, {"{name}", "a {v} b"}, {"{time}", "09:05"}}), c.want)
        << c.text;
  }
}

TEST(PageFilesTest, ServesTheEmbeddedFolderAtTheRoot) {
  AssetHandler pages = PageFiles();
  struct Case {
    std::string path;
    bool found;
    std::string mime;
  };
  // Text types carry a UTF-8 charset and the PNG does not. A relative path, an empty path and one
  // that climbs with ".." all find nothing, and "/" stands for index.html.
  const Case cases[] = {
      {"/", true, "text/html; charset=utf-8"},
      {"/index.html", true, "text/html; charset=utf-8"},
      {"/orb.html", true, "text/html; charset=utf-8"},
      {"/app.js", true, "text/javascript; charset=utf-8"},
      {"/orb.js", true, "text/javascript; charset=utf-8"},
      {"/style.css", true, "text/css; charset=utf-8"},
      {"/presence.css", true, "text/css; charset=utf-8"},
      {"/icon.png", true, "image/png"},
      {"/missing.html", false, ""},
      {"/../strings.json", false, ""},
      {"index.html", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto asset = pages(c.path);
    ASSERT_EQ(asset.has_value(), c.found) << c.path;
    if (asset) {
      EXPECT_EQ(asset->mime_type, c.mime) << c.path;
      EXPECT_FALSE(asset->body.empty()) << c.path;
    }
  }
  // "/" must serve the very bytes of index.html, not a page of its own.
  EXPECT_EQ(pages("/")->body, pages("/index.html")->body);
  // The images are real PNGs of the sizes the pages and the tray expect.
  for (auto [path, size] : {std::pair{"/icon.png", 256}, std::pair{"/tray.png", 44}}) {
    std::string png = pages(path)->body;
    // The height occupies offsets 20 to 23, so more than 24 bytes are needed before reading it.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Builds a 32-bit value most significant byte first. Each char goes through uint8_t so that
    // bytes above 127 do not sign-extend into the upper bits.
    auto be32 = [&](size_t at) {
      return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
             (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), uint32_t(size)) << path;
    EXPECT_EQ(be32(20), uint32_t(size)) << path;
  }
}

TEST(ViewTest, LeavesOutTheEmptyFieldsButNotOnline) {
  // Empty strings, absent permissions and false flags are dropped, but online is written even when
  // it is false. Members come out in a fixed order, not alphabetically.
  EXPECT_EQ(EncodeJson(ToJson(View{.view = "code"})), R"({"view":"code","online":false})");
  View full{.view = "permissions",
            .phrase = "a b c d",
            .perms = screen::Permissions{.screen = true, .accessibility = true},
            .reopen = true,
            .folder = "/a, /b",
            .error = "e",
            .online = true};
  // Once perms is present it is written in full, so the permissions left unset appear as false.
  EXPECT_EQ(EncodeJson(ToJson(full)),
            R"({"view":"permissions","phrase":"a b c d","perms":{"screen":true,"input":false,)"
            R"("accessibility":true,"postEvent":false},"reopen":true,"folder":"/a, /b",)"
            R"("error":"e","online":true})");
}

TEST(ViewTest, StateEventCarriesTheWholeTableAndTheSystemName) {
  Strings table = LoadStrings({"de"});
  // The event nests the View under "view", adds the system name under "os" and carries the whole
  // table under "strings". Here that is the German table chosen from the bare "de" setting.
  OrderedJson event = StateEvent(View{.view = "status", .online = true}, table);
  EXPECT_EQ(event["view"]["view"], "status");
  EXPECT_EQ(event["os"], "darwin");
  EXPECT_EQ(event["strings"].size(), table.size());
  EXPECT_EQ(event["strings"]["tray.quit"], "Orvane Link beenden");
}

}  // namespace
}  // namespace orvane::desktop
