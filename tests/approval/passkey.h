// A passkey on the person's phone, as the tests need it: a fresh key pair, its public key as
// the service registers it, and assertions made the way a browser and an authenticator make
// them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "approval/approval.h"
#include "phrase/key.h"

namespace orvane::approval::testing {

enum class KeyType { kP256, kEd25519, kRsa };

class Passkey {
 public:
  explicit Passkey(KeyType type);
  ~Passkey();
  Passkey(Passkey&&) noexcept;

  // The public key in JSON Web Key members, base64url without padding.
  phrase::Key PublicKey() const;
  // ES256 (DER), Ed25519 or RS256 over `data`.
  std::string Sign(std::string_view data) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What goes into one assertion. The defaults make a good one for `challenge`.
struct Assertion {
  std::string challenge;
  std::string credential_id = "cred-1";
  std::string nonce = "nonce-1";
  int64_t exp = 0;
  std::string rp_id = "orvane.com";
  std::string origin = "https://app.orvane.com";
  std::string type = "webauthn.get";
  bool cross_origin = false;
  std::string more_client_data;  // further members, as browsers add them: `,"k":"v"`
  uint8_t flags = 0x05;          // user present and verified
  uint32_t counter = 0;
  std::string extensions;  // bytes after the counter
};

// Authenticator data: SHA-256 of the RP id, the flags, the counter big-endian, extensions.
std::string AuthenticatorData(const Assertion& a);
// Client data JSON as a browser writes it.
std::string ClientDataJson(const Assertion& a);
// The approval a service would send: the assertion signed by `key`.
Approval MakeApproval(const Passkey& key, const Assertion& a);
// The approval record as JSON text.
std::string ApprovalJson(const Approval& a);

}  // namespace orvane::approval::testing
