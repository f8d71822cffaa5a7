#include "relay/internal/address.h"

#include "base/text.h"

namespace orvane::relay {

std::string ConnectionAddress(std::string_view base_url, std::string_view device_id) {
  std::string url(base_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (size_t at = url.find("http"); at != std::string::npos) url.replace(at, 4, "ws");
  return url + "/d/" + std::string(device_id) + "/connect";
}

Result<Endpoint> ParseEndpoint(std::string_view address) {
  auto bad = [&](std::string_view why) {
    return Failf("cannot use the relay address {}: {}", Quote(address), why);
  };
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7f) return bad("it holds a space or a control character");
  }
  Endpoint ep;
  std::string_view rest;
  if (address.starts_with("wss://")) {
    ep.tls = true;
    rest = address.substr(6);
  } else if (address.starts_with("ws://")) {
    rest = address.substr(5);
  } else {
    return bad("it is not an http or https address");
  }
  size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  ep.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (size_t hash = ep.target.find('#'); hash != std::string::npos) ep.target.erase(hash);
  if (ep.target.empty() || ep.target[0] != '/') ep.target.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) return bad("it carries a user name");
  ep.host_header = authority;
  std::string_view port;
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("the host is malformed");
    ep.host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return bad("the host is malformed");
      port = after.substr(1);
    }
  } else {
    size_t colon = authority.rfind(':');
    ep.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (ep.host.empty()) return bad("it names no host");
  if (port.empty()) {
    ep.port = ep.tls ? "443" : "80";
  } else {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(port)) > 65535) {
      return bad("the port is not a number from 0 to 65535");
    }
    ep.port = port;
  }
  return ep;
}

}  // namespace orvane::relay
