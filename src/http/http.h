// A small HTTP(S) client on libcurl for the service's interfaces and downloads: one request
// at a time under a context, with connection and total time limits and a cap on the answer's
// size. Redirects are never followed and only http and https are spoken; certificates are
// verified against the system's trust store.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace orvane::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when not empty, or always for POST and PUT
};

struct Response {
  int status = 0;
  std::string body;
};

struct Limits {
  // Time to set up the connection (TCP and TLS).
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  // Time for the whole exchange; zero means none beyond the context's deadline.
  std::chrono::milliseconds total{0};
  // Larger answers fail with "the answer is too large".
  size_t max_body = 8 << 20;
};

inline const Error ErrTooLarge{Error::kSentinel, "the answer is too large"};

// Sends `request` and reads the whole answer. Any status is a response; failures are
// transport errors ("connect to ...", "timed out", TLS), a too large answer, or the
// context's own error when it ends first (at once, not at the next time-out).
Result<Response> Do(const Context& ctx, const Request& request, const Limits& limits = {});

}  // namespace orvane::http
