/*
 * Checks an origin string by hand: a case-insensitive http or https scheme, "//", and an authority
 * running up to the first "/", "?" or "#". User info is stripped, the host may be bracketed or
 * plain, and any port must be digits only.
 */
#include "bridge/company.h"

#include "base/text.h"

namespace orvane::bridge {

bool IsWebOrigin(std::string_view origin) {
  size_t colon = origin.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = ToLowerAscii(origin.substr(0, colon));
  if (scheme != "https" && scheme != "http") return false;
  std::string_view rest = origin.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // The authority runs to the first "/", "?" or "#"; only a path disqualifies.
  size_t end = rest.find_first_of("/?#");
  if (end != std::string_view::npos && rest[end] == '/') return false;
  std::string_view host = rest.substr(0, end);
  // rfind makes the last "@" the end of the user info.
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  std::string_view port;
  // A bracketed literal such as "[::1]:8080" keeps its brackets in host, and anything after "]"
  // must begin with ":".
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
    if (!port.empty() && port.front() != ':') return false;
  } else if (size_t port_at = host.find(':'); port_at != std::string_view::npos) {
    port = host.substr(port_at);
    host = host.substr(0, port_at);
  }
  // The colon is dropped before the digits are checked.
  if (!port.empty()) port.remove_prefix(1);
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return !host.empty();
}

}  // namespace orvane::bridge
