// Passkey approvals. Steps that change the computer need the person's consent, given on their
// own device as a WebAuthn assertion over a challenge that binds this computer, the tool, its
// exact arguments, a one-time nonce and an expiry. A Verifier checks such an assertion against
// the passkeys this computer trusts and records its nonce and signature counter, so that no
// assertion is accepted twice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/time.h"
#include "config/config.h"

namespace orvane::approval {

// The approval that travels with a tool call.
struct Approval {
  std::string nonce;  // chosen by the service, recorded once used
  int64_t exp = 0;    // expiry, milliseconds since the Unix epoch
  std::string credential_id;
  std::string authenticator_data;  // base64url without padding
  std::string client_data_json;    // base64url without padding
  std::string signature;           // base64url without padding

  bool operator==(const Approval&) const = default;
};

// Reads a call's raw approval: a JSON object with "nonce", "exp" (an integer),
// "credentialId", "authenticatorData", "clientDataJSON" and "signature"; missing or null
// members stay empty, other members are ignored. Empty text, null and anything that does not
// decode into that form all mean that the call carries no approval.
std::optional<Approval> DecodeApproval(std::string_view raw);

// The identity of every failed check. Its text is "approval rejected: " and the reason.
inline const Error ErrRejected{Error::kSentinel, "approval rejected"};
Error Rejected(std::string_view reason);
// The reason of a rejection; empty for any other error.
std::string RejectedReason(const Error& error);

struct Verifier {
  std::string device_id;                    // this computer's, as the configuration has it
  std::vector<config::Approver> approvers;  // the trusted passkeys, the primary one first
  std::filesystem::path state;              // the replay state file
  std::shared_ptr<Clock> clock = SystemClock();

  // Checks the approval of one call of `tool` with its raw JSON `arguments`. Nothing when the
  // approval is good, a Rejected error otherwise. Safe to call from several threads: of two
  // calls carrying the same nonce exactly one is accepted.
  Status Check(std::string_view tool, std::string_view arguments,
               const std::optional<Approval>& approval) const;
};

// The replay state file: "approvals.json" in the support folder.
Result<std::filesystem::path> StatePath();
// Deletes the replay state file; no file is no error.
Status RemoveState();

}  // namespace orvane::approval
