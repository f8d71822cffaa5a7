// The console over HTTP, for scripts and tests (JSON in, JSON out; errors are {"error": text}):
//
//   POST /console/call     {"name": "files.list", "arguments": {...}, "approve": false,
//                           "level": 3, "device": "dev-…"}; only "name" is required.
//                          200 {"result": …} or 200 {"error": "…"}: the device's answer.
//                          400 the request is wrong, 409 no such device is connected,
//                          502 the connection ended or the answer was malformed, 504 no answer
//                          in time: {"error": "…"} from the stand-in.
//   GET  /console/hello    200 {"device": "dev-…", "hello": {…}}: the last hello of the device
//                          that connected last; 409 none connected, 404 no hello yet.
//   GET  /console/watch    200 {"device", "watch", "watching", "frames", "lastFrame"?}
//   POST /console/watch    {"on": true|false} (and "device"): 200 {"device": "dev-…"}
//   GET  /console/level    200 {"level": 3}
//   POST /console/level    {"level": 2}: 200 {"level": 2}, for later calls
//   POST /console/revoke   {} or {"device": "dev-…"}: 200 {"device": "dev-…"}, closed with 4003
//   GET  /console/devices  200 [{"id", "name", "os", "state", "connections", "ready"}]
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "devservice/answer.h"
#include "devservice/devservice.h"

namespace orvane::devservice {

bool IsConsolePath(std::string_view path);

// Answers one console request. `reply` gets the answer exactly once: at once, or for a call
// later, on the thread that has the device's answer.
void HandleConsoleRequest(Server& server, std::string_view method, std::string_view path,
                          const std::string& body, std::function<void(Answer)> reply);

}  // namespace orvane::devservice
