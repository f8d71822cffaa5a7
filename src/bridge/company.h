// The company the extension works for: told to the extension whenever it says hello.
#pragma once

#include <string>
#include <string_view>

namespace orvane::bridge {

struct Company {
  std::string origin;  // the web origin of the company's service, e.g. "https://acme.example"
  std::string device;  // this computer's device id
};

// Whether `origin` may be sent to the extension: scheme "https" or "http", a host, a port
// of digits if any, and no path.
bool IsWebOrigin(std::string_view origin);

}  // namespace orvane::bridge
