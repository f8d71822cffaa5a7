/*
 * Runs one HTTP GET through http::Receive and refuses any status but 200. It calls `open`, if one
 * is given, once the status is accepted, then passes body pieces to `take` until `limit` bytes
 * have been taken.
 */
#include "update/internal/fetch.h"

#include <fmt/format.h>

#include <algorithm>

namespace orvane::update {

Status Fetch(const Context& ctx, const http::Limits& limits, const std::string& ca_file,
             const std::string& url, int64_t limit, const std::function<Status()>& open,
             const std::function<Status(std::string_view)>& take) {
  int64_t taken = 0;
  http::Receiver receiver{
      .head = [&](int status) -> Status {
        if (status != 200) return Fail(fmt::format("update server answered {}", status));
        return open ? open() : Status{};
      },
      .body = [&](std::string_view piece) -> Result<bool> {
        // Each piece is cut to the bytes still allowed. With a limit of 100 and 90 taken, a piece
        // of 25 passes 10; taken then reaches 100, and returning false ends the body.
        piece = piece.substr(0, static_cast<size_t>(std::min<int64_t>(
                                    static_cast<int64_t>(piece.size()), limit - taken)));
        if (auto status = take(piece); !status) return std::unexpected(status.error());
        taken += static_cast<int64_t>(piece.size());
        return taken < limit;
      },
  };
  auto answer = http::Receive(ctx, {.url = url, .ca_file = ca_file}, receiver, limits);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace orvane::update
