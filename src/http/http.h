// A small HTTP(S) client on libcurl for the service's interfaces and downloads: one request
// at a time under a context, with connection and total time limits and a cap on the answer's
// size. Redirects are never followed and only http and https are spoken; certificates are
// verified against the system's trust store.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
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
  // A PEM file of the certificate authorities to trust instead of the system's, for a server
  // with an authority of its own; the system's trust store when empty.
  std::string ca_file;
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

// Takes an answer as it arrives instead of keeping it whole, for downloads too large for memory.
struct Receiver {
  // Called once with the status when the answer's headers are in, before any of its body.
  std::function<Status(int status)> head;
  // Called with each piece of the body in order. Returning false ends the transfer early as
  // a success (the receiver has all it wants).
  std::function<Result<bool>(std::string_view piece)> body;
};

// Like Do, but the body goes to `receiver` and the response's body stays empty; `max_body`
// does not apply (the receiver decides what is enough). An error returned by the receiver ends
// the transfer and is returned as it is.
Result<Response> Receive(const Context& ctx, const Request& request, const Receiver& receiver,
                         const Limits& limits = {});

}  // namespace orvane::http
