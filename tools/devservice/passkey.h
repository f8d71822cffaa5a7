// The person's passkey as the stand-in plays it: an Ed25519 key of its own, handed out at
// pairing as the approver, that approves one tool call at a time the way the phone would, with
// a WebAuthn assertion over the challenge that binds the device, the tool and its arguments.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "config/config.h"
#include "keys/keys.h"
#include "phrase/key.h"

namespace orvane::devservice {

class VirtualPasskey {
 public:
  // How long an approval stays good: within the five minutes a device accepts.
  static constexpr auto kLifetime = std::chrono::minutes(3);
  static constexpr char kRpId[] = "localhost";

  // A fresh key and credential id.
  VirtualPasskey();

  // The web origin the assertions come from, known once the stand-in listens:
  // "http://localhost:<port>".
  void SetOrigin(std::string origin);

  const std::string& credential_id() const { return credential_id_; }
  phrase::Key public_key() const;
  // The approver a paired computer trusts: credential id, key, relying-party id and origin.
  config::Approver Approver() const;

  // The approval record (JSON text) for calling `tool` with the raw JSON `arguments` on
  // `device_id`: a fresh nonce, an expiry kLifetime after `now`, authenticator data with the
  // user present and verified and a counter that grows with each approval, client data of a
  // "webauthn.get" ceremony at the origin, signed. Fails when the arguments are not JSON.
  Result<std::string> Approve(std::string_view device_id, std::string_view tool,
                              std::string_view arguments, SystemTime now);

 private:
  std::unique_ptr<keys::PrivateKey> key_;
  std::string credential_id_;
  mutable std::mutex mu_;
  std::string origin_;
  std::atomic<uint32_t> counter_{0};
};

}  // namespace orvane::devservice
