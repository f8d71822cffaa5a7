// The "notify" call: a notice for the person, answered before every gate.
#include "policy/notify.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <optional>

#include "audit/audit.h"
#include "base/text.h"
#include "policy/args.h"
#include "policy/policy.h"

namespace orvane::policy {

namespace {

struct ParsedUrl {
  std::string url;  // normal form
  std::string scheme;
  std::string host;  // without the brackets of an IPv6 address
  std::string port;  // "" when none is written
  std::string path;
  bool has_user = false;
};

std::optional<std::string> Part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

std::optional<ParsedUrl> ParseUrl(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  std::string copy(text);
  if (curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  ParsedUrl p;
  auto url = Part(u.get(), CURLUPART_URL);
  auto scheme = Part(u.get(), CURLUPART_SCHEME);
  auto host = Part(u.get(), CURLUPART_HOST);
  if (!url || !scheme || !host) return std::nullopt;
  p.url = *url;
  p.scheme = ToLowerAscii(*scheme);
  p.host = *host;
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') {
    p.host = p.host.substr(1, p.host.size() - 2);
  }
  p.port = Part(u.get(), CURLUPART_PORT).value_or("");
  p.path = Part(u.get(), CURLUPART_PATH).value_or("");
  p.has_user =
      Part(u.get(), CURLUPART_USER).has_value() || Part(u.get(), CURLUPART_PASSWORD).has_value();
  return p;
}

bool IsIpAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool HostAccepted(const std::string& link_host, const std::string& server_host) {
  if (link_host == server_host) return true;
  if (IsIpAddress(server_host)) return false;
  size_t dot = server_host.find('.');
  if (dot == std::string::npos) return false;
  std::string parent = server_host.substr(dot + 1);
  if (parent.find('.') == std::string::npos && parent != "localhost") return false;
  if (!link_host.ends_with("." + parent)) return false;
  std::string label = link_host.substr(0, link_host.size() - parent.size() - 1);
  return !label.empty() && label.find('.') == std::string::npos;
}

bool IsControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

}  // namespace

std::string CleanLine(std::string_view text) {
  std::string spaced;
  while (!text.empty()) {
    DecodedRune r = DecodeRune(text);
    if (IsControl(r.rune)) {
      spaced.push_back(' ');
    } else {
      AppendUtf8(spaced, r.rune);
    }
    text.remove_prefix(std::max<size_t>(r.size, 1));
  }
  std::string line;
  for (std::string_view word : Fields(spaced)) {
    if (!line.empty()) line.push_back(' ');
    line.append(word);
  }
  if (CountCharacters(line) <= kMaxLineCharacters) return line;
  std::string cut;
  std::string_view rest = line;
  for (size_t i = 0; i + 1 < kMaxLineCharacters; ++i) {
    DecodedRune r = DecodeRune(rest);
    cut.append(rest.substr(0, r.size));
    rest.remove_prefix(r.size);
  }
  return cut + "\u2026";
}

std::string ChatURL(std::string_view link, std::string_view server) {
  auto l = ParseUrl(link);
  auto s = ParseUrl(server);
  if (!l || !s || l->has_user) return "";
  if (!(l->scheme == "https" || (l->scheme == "http" && s->scheme == "http"))) return "";
  if (!l->path.starts_with("/c/")) return "";
  if (l->port != s->port) return "";
  if (!HostAccepted(l->host, s->host)) return "";
  return l->url;
}

Result<Json> Policy::Notice(const config::Config& config, std::string_view raw, int company) {
  auto args = DecodeArgs(raw, {"kind", "line", "url", "tool"});
  if (!args) return std::unexpected(args.error());
  auto kind = TextArg(*args, "kind");
  auto line = TextArg(*args, "line");
  auto url = TextArg(*args, "url");
  auto tool = TextArg(*args, "tool");
  if (!kind || !line || !url || !tool) return Fail(ErrInvalidArguments);
  if (*kind != "approval" && *kind != "turn" && *kind != "reply" && *kind != "clear") {
    return Fail("kind must be approval, turn, reply or clear");
  }
  if (PausedUntil()) return Json{{"shown", false}};
  audit::Log("notify", {{"kind", *kind}});
  if (!options_.notify) return Json{{"shown", false}};
  options_.notify(*kind, CleanLine(*line), ChatURL(*url, config.server));
  if (*kind == "clear") DropEarly();
  if (*kind == "approval") AskEarly(config, *tool, company);
  return Json{{"shown", true}};
}

}  // namespace orvane::policy
