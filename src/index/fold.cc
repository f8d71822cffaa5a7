/*
 * Folds names and text for matching: ASCII is lowered and "_", "-" and "." become spaces byte by
 * byte, other runes are decoded, lowered and mapped to plain Latin letters where listed. Stem
 * chains these: it strips the extension, folds, splits into words, drops version words and joins
 * the rest. The word splitter has a byte-level ASCII path and a PCRE2 path for other text, whose
 * compiled pattern is built once and shared.
 */
#include "index/internal/fold.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "base/path.h"
#include "base/text.h"

namespace orvane::index {

namespace {

// The replacement of a lower-case rune in folded text, or 0 to keep it.
char FoldedLatin(char32_t r) {
  // The rune arrives already lowered, so 'É' reaches this as 'é' and gives 'e'.
  switch (r) {
    case U'à': case U'á': case U'â': case U'ã': case U'ä': case U'å': return 'a';
    case U'è': case U'é': case U'ê': case U'ë': return 'e';
    case U'ì': case U'í': case U'î': case U'ï': return 'i';
    case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': return 'o';
    case U'ù': case U'ú': case U'û': case U'ü': return 'u';
    case U'ç': return 'c';
    case U'ñ': return 'n';
    default: return 0;
  }
}

bool AsciiWordChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// A run of characters that are neither letters nor digits.
const pcre2_code* NonWord() {
  // The static is initialised once even under concurrent calls; a null result from a failed
  // compile is kept and handled by the caller.
  static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
    int err = 0;
    PCRE2_SIZE offset = 0;
    const char* pattern = "[^\\p{L}\\p{N}]+";
    std::unique_ptr<pcre2_code, CodeDeleter> c(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                      PCRE2_UTF | PCRE2_NO_UTF_CHECK, &err, &offset, nullptr));
    // A JIT failure is ignored: pcre2_match then runs the pattern interpreted.
    if (c) pcre2_jit_compile(c.get(), PCRE2_JIT_COMPLETE);
    return c;
  }();
  return code.get();
}

// Splits valid UTF-8 at runs of non-word characters, keeping the non-empty parts.
std::vector<std::string_view> WordParts(std::string_view text) {
  std::vector<std::string_view> parts;
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  // Pure ASCII skips PCRE2: "v2  final" gives "v2" and "final".
  if (ascii) {
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && !AsciiWordChar(text[i])) ++i;
      size_t start = i;
      while (i < text.size() && AsciiWordChar(text[i])) ++i;
      if (i > start) parts.push_back(text.substr(start, i - start));
    }
    return parts;
  }
  const pcre2_code* code = NonWord();
  // Without the pattern the whole text stays one part.
  if (code == nullptr) return {text};
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(
      pcre2_match_data_create_from_pattern(code, nullptr));
  size_t at = 0;
  // Each match covers at least one byte, so `at` always advances; for "caffè  menu" the spaces
  // match at bytes 6 to 8, giving "caffè", then the loop ends on no match and "menu" is added as
  // the tail.
  while (at <= text.size()) {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at,
                         PCRE2_NO_UTF_CHECK, match.get(), nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.get());
    // A separator at `at` itself adds nothing, so leading separators leave no empty part.
    if (ov[0] > at) parts.push_back(text.substr(at, ov[0] - at));
    at = ov[1];
  }
  if (at < text.size()) parts.push_back(text.substr(at));
  return parts;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string Lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(text.substr(i));
    AppendUtf8(out, LowerRune(d.rune));
    i += d.size;
  }
  return out;
}

void AppendFolded(std::string_view text, std::string& out) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') {
        c += 'a' - 'A';
      } else if (c == '_' || c == '-' || c == '.') {
        c = ' ';
      }
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(text.substr(i));
    i += d.size;
    char32_t r = LowerRune(d.rune);
    if (char plain = FoldedLatin(r)) {
      out.push_back(plain);
    } else if (r == U'ß') {
      // ß has no single plain letter, so it becomes two.
      out += "ss";
    } else {
      AppendUtf8(out, r);
    }
  }
}

std::string Fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendFolded(text, out);
  return out;
}

// "a/b" gives "a", "file" gives ".", and "/x" gives "/".
std::string_view DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Ext(std::string_view path) {
  std::string_view ext = Extension(path);
  // substr(1) drops the leading dot, so "Photo.JPG" gives "jpg".
  return ext.empty() ? std::string() : Lower(ext.substr(1));
}

bool VersionWord(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "final", "finale", "def",   "definitivo", "definitiva", "copy",   "copia",
      "new",   "nuovo",  "nuova", "old",        "vecchio",    "bozza",  "draft",
      "ultimo", "ultima", "updated", "aggiornato", "aggiornata", "rev"};
  for (std::string_view word : kWords) {
    if (w == word) return true;
  }
  // Only one or two digits count: "3" and "07" are version words, "2024" stays a word.
  if (!w.empty() && w.size() <= 2 && AllDigits(w)) return true;
  if (w.size() >= 2 && w[0] == 'v' && AllDigits(w.substr(1))) return true;
  if (w.size() > 3 && w.starts_with("rev") && AllDigits(w.substr(3))) return true;
  return false;
}

std::string Stem(std::string_view path) {
  std::string_view name = BaseName(path);
  // The extension is cut before folding, since folding turns every dot into a space:
  // "Report.v2.pdf" becomes "report v2" and then the stem "report".
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string folded = Fold(name);
  std::string stem;
  for (std::string_view part : WordParts(folded)) {
    if (VersionWord(part)) continue;
    if (!stem.empty()) stem.push_back(' ');
    stem.append(part);
  }
  // When every part was a version word, as in "final.docx", the lowered name "final" is kept so
  // the stem is never empty for a non-empty name.
  return stem.empty() ? Lower(name) : stem;
}

}  // namespace orvane::index
