/*
 * Checks and normalizes what the person asked to open, then hands it to a platform::Opener.
 * WebAddress accepts only http(s) addresses and writes them out in one form. IsAppName matches a
 * bare name with a compiled PCRE2 pattern. Files go through Expand and Within from reach and must
 * be regular files with a listed extension. Plan builds the command without running it; Open runs
 * Plan with the same opener and then starts that command.
 */
#include "tools/open.h"

#include <sys/stat.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "base/path.h"
#include "base/text.h"
#include "tools/files.h"

namespace orvane::tools {

namespace {

// Dotted, lower-case extensions. Openable lowers the file's extension in ASCII first, so
// "Report.PDF" matches ".pdf".
constexpr std::string_view kOpenable[] = {
    // documents
    ".pdf", ".txt", ".md", ".rtf", ".csv", ".tsv", ".doc", ".docx", ".xls", ".xlsx", ".ppt",
    ".pptx", ".odt", ".ods", ".odp", ".pages", ".numbers", ".key", ".epub",
    // images
    ".png", ".jpg", ".jpeg", ".gif", ".webp", ".heic", ".heif", ".bmp", ".tif", ".tiff",
    // audio and video
    ".mp3", ".m4a", ".wav", ".aac", ".flac", ".ogg", ".mp4", ".mov", ".m4v", ".avi", ".mkv",
    ".webm"};

// With PCRE2_UTF the classes count characters, not bytes: one leading letter or digit plus up to
// 59 more gives 1 to 60. No slash can match, so any path is refused.
constexpr char kAppName[] = "^[\\p{L}\\p{N}][\\p{L}\\p{N} ._+-]{0,59}$";

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};

const pcre2_code* AppPattern() {
  // Compiled once, on first use. A failed compile leaves a null pointer, and IsAppName then
  // refuses every name. PCRE2_DOLLAR_ENDONLY keeps "$" from matching before a final newline, so
  // "Notes\n" fails.
  static const std::unique_ptr<pcre2_code, CodeFree> code = [] {
    int err = 0;
    PCRE2_SIZE offset = 0;
    return std::unique_ptr<pcre2_code, CodeFree>(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kAppName), PCRE2_ZERO_TERMINATED,
                      PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err, &offset, nullptr));
  }();
  return code.get();
}

bool Openable(std::string_view path) {
  std::string ext = ToLowerAscii(Extension(path));
  for (auto e : kOpenable) {
    if (e == ext) return true;
  }
  return false;
}

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// Characters a host and port may hold; anything else makes the address unusable.
bool IsHostChar(char c) {
  // Bytes of multibyte UTF-8 pass, so hosts in non-Latin letters survive.
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:[]%").find(c) != std::string_view::npos;
}

// Escapes what may not stand in a path, query or fragment as it is.
std::string EscapeRest(std::string_view rest) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : rest) {
    unsigned char u = static_cast<unsigned char>(c);
    // Spaces, controls, bytes from 0x7F up and the listed punctuation become "%" plus two
    // upper-case hex digits: a space gives "%20", the byte 0xC3 gives "%C3". "%" itself is copied,
    // which is why ValidEscapes must pass first.
    if (u <= 0x20 || u >= 0x7F || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether every "%" in `text` starts an escape of two hexadecimal digits.
bool ValidEscapes(std::string_view text) {
  // "a%4" fails because only one character follows the "%"; "a%41" passes.
  for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 1)) {
    if (i + 2 >= text.size() || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) {
      return false;
    }
  }
  return true;
}

// The path, query and fragment of an address written out again: the path and the fragment
// escaped where they must be, the query exactly as given. Nothing when an escape is invalid.
std::optional<std::string> NormalTail(std::string_view tail) {
  // The fragment is cut at the first "#" before looking for "?", so a "?" inside the fragment
  // stays there. For "/a b?x=1#c d" the result is "/a%20b?x=1#c%20d".
  size_t hash = tail.find('#');
  std::string_view fragment = hash == std::string_view::npos ? "" : tail.substr(hash);
  std::string_view before = tail.substr(0, hash);
  size_t question = before.find('?');
  std::string_view query = question == std::string_view::npos ? "" : before.substr(question);
  std::string_view path = before.substr(0, question);
  if (!ValidEscapes(path) || !ValidEscapes(fragment)) return std::nullopt;
  return EscapeRest(path) + std::string(query) + EscapeRest(fragment);
}

}  // namespace

OrderedJson ToJson(const Opened& o) {
  OrderedJson j;
  j["kind"] = o.kind;
  j["target"] = o.target;
  return j;
}

bool IsAppName(std::string_view name) {
  const pcre2_code* code = AppPattern();
  // Only valid UTF-8 reaches the UTF-mode match. Match data is made per call, so the shared
  // pattern is only read.
  if (code == nullptr || !ValidUtf8(name)) return false;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code, nullptr), pcre2_match_data_free);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0,
                       data.get(), nullptr);
  return rc >= 0;
}

std::optional<std::string> WebAddress(std::string_view text) {
  // A control character anywhere, tab and newline included, refuses the whole text.
  if (text.empty() || text.size() > kMaxUrl) return std::nullopt;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
  }
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(text[i], i == 0)) return std::nullopt;
  }
  std::string scheme = ToLowerAscii(text.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // Refusing "@" keeps user information from ever reaching the opener.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  // A bracketed host such as "[::1]:8080" keeps everything through "]". Text after it must begin
  // with a colon, and "[]" alone is too short to be a host.
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    host = host.substr(0, close + 1);
    if (host.size() <= 2) return std::nullopt;
  } else if (size_t port = host.rfind(':'); port != std::string_view::npos) {
    for (char c : host.substr(port + 1)) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    host = host.substr(0, port);
  }
  if (host.empty()) return std::nullopt;
  for (char c : authority) {
    if (!IsHostChar(c)) return std::nullopt;
  }
  if (!ValidEscapes(authority)) return std::nullopt;
  auto normal_tail = NormalTail(tail);
  if (!normal_tail) return std::nullopt;
  return scheme + "://" + std::string(authority) + *normal_tail;
}

Result<Planned> Plan(std::string_view kind, std::string_view target, const Folders& folders,
                     const platform::Opener* opener) {
  // With no opener given, the system's is made here and owned for this call only.
  std::unique_ptr<platform::Opener> owned;
  if (opener == nullptr) {
    owned = platform::SystemOpener();
    opener = owned.get();
  }
  std::string t(TrimSpace(target));
  if (kind == "app") {
    if (!IsAppName(t)) return Fail("give the app's name, not a path");
    return Planned{opener->OpenApp(t), t};
  }
  if (kind == "url") {
    auto url = WebAddress(t);
    if (!url) return Fail("only https and http web addresses can be opened");
    return Planned{opener->OpenUrl(*url), *url};
  }
  if (kind == "file") {
    // Within resolves every link, so the regular-file and extension tests below judge the real
    // target. A link named "a.pdf" that leads to a script is judged by the script's own name.
    auto expanded = Expand(t, folders);
    if (!expanded) return std::unexpected(expanded.error());
    auto real = Within(*expanded, folders);
    if (!real) return std::unexpected(real.error());
    struct stat st;
    if (::stat(real->c_str(), &st) != 0) return Fail(ErrnoError("stat", *real, errno));
    if (!S_ISREG(st.st_mode) || !Openable(*real)) {
      return Fail("only documents, images, audio and video can be opened, not programs or scripts");
    }
    return Planned{opener->OpenFile(*real), *real};
  }
  return Fail("kind must be url, file or app");
}

Result<Opened> Open(std::string_view kind, std::string_view target, const Folders& folders,
                    const platform::Opener* opener) {
  std::unique_ptr<platform::Opener> owned;
  // Made here rather than left to Plan, so one opener both builds the command and starts it.
  if (opener == nullptr) {
    owned = platform::SystemOpener();
    opener = owned.get();
  }
  auto plan = Plan(kind, target, folders, opener);
  if (!plan) return std::unexpected(plan.error());
  if (!opener->Start(plan->command)) return Fail("could not open it on this computer");
  // The kind is echoed as given; the target is the shown form, meaning the normalized address or
  // the resolved path.
  return Opened{std::string(kind), plan->shown};
}

}  // namespace orvane::tools
