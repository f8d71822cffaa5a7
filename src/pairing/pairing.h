// Pairing binds this computer to the person's account: a fresh device key is registered with
// the 6-digit code from the service, the service is polled until the person confirms on the
// phone (both sides show the same four-word phrase), and the result becomes the
// configuration. Unpairing tells the service and forgets everything local.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "config/config.h"
#include "http/http.h"
#include "keys/keys.h"

namespace orvane::pairing {

inline const Error ErrCode{Error::kSentinel,
                           "that code is wrong or has expired; start again in Orvane"};
inline const Error ErrTimedOut{Error::kSentinel, "pairing timed out; start again in Orvane"};
// The service confirmed the pairing without naming the phone's passkey.
inline const Error ErrNoApprover{
    Error::kSentinel,
    "the service confirmed the pairing without the phone's passkey; start again in Orvane"};

// Receives the four words of the check phrase, once per pairing.
using PhraseFn = std::function<void(const std::string&)>;

struct Options {
  // Absent: the system keychain with the file fallback.
  std::optional<keys::Store> keys;
  // Absent: `ComputerName()`.
  std::function<std::string()> computer_name;
  // Time stamps of the signed addresses.
  std::shared_ptr<Clock> clock = SystemClock();
  std::chrono::milliseconds poll_interval = std::chrono::seconds(2);
  std::chrono::milliseconds deadline = std::chrono::minutes(10);
  // A registration or poll that hangs must not hold up pairing: each request has its limit.
  http::Limits register_limits{
      .connect = std::chrono::seconds(30), .total = std::chrono::seconds(60), .max_body = 1 << 20};
  http::Limits poll_limits{
      .connect = std::chrono::seconds(30), .total = std::chrono::seconds(30), .max_body = 1 << 20};
  http::Limits unpair_limits{
      .connect = std::chrono::seconds(10), .total = std::chrono::seconds(10), .max_body = 1 << 20};
};

// Only the ASCII digits of `text`, in order.
std::string CleanCode(std::string_view text);

// Pairs with the service at `server` (trailing slashes are dropped) by `code`. Blocks until
// the pairing is active, the 10-minute deadline passes or `ctx` ends. The new key stays
// stored even when pairing fails; the configuration is written only on success.
Result<config::Config> Pair(const Context& ctx, std::string_view server, std::string_view code,
                            const PhraseFn& on_phrase, const Options& options = {});

// Tells the service (when paired and the key loads; network errors are ignored) and then
// forgets everything local.
Status Unpair(const Options& options = {});

// Deletes the device key, the configuration, the approval state and the file index.
Status Forget(const Options& options = {});

// "<server>/api/link/pair/<device>?ts=<ts>&sig=<sig>".
std::string SignedAddress(std::string_view server, std::string_view device_id, std::string_view ts,
                          std::string_view sig);

}  // namespace orvane::pairing
