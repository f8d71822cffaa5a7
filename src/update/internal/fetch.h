// One GET of the update server, for the manifest and the executable.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "http/http.h"

namespace orvane::update {

// Fetches `url`: a status other than 200 fails with "update server answered %d" before any of
// the body is taken. `open` is called once the answer is accepted; `take` gets the body piece
// by piece, at most `limit` bytes in all (reading stops silently there). `ca_file`: see
// http::Request.
Status Fetch(const Context& ctx, const http::Limits& limits, const std::string& ca_file,
             const std::string& url, int64_t limit, const std::function<Status()>& open,
             const std::function<Status(std::string_view)>& take);

}  // namespace orvane::update
