// Where the client dials: the relay's base address turned into the device's WebSocket
// address, and that address taken apart for the connection.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::relay {

// The base address without trailing "/", its first "http" replaced by "ws", then "/d/", the
// device id as it stands and "/connect".
std::string ConnectionAddress(std::string_view base_url, std::string_view device_id);

struct Endpoint {
  bool tls = false;         // wss
  std::string host;         // a name or an address; IPv6 without its brackets
  std::string port;         // "80" / "443" when the address names none
  std::string host_header;  // as the Host header carries it
  std::string target;       // the path and query, at least "/"
};

// Fails with a clear error for anything but a ws or wss address with a host, and for
// characters that cannot travel in a request line (controls, spaces).
Result<Endpoint> ParseEndpoint(std::string_view address);

}  // namespace orvane::relay
