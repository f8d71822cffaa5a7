/*
 * Plays a person's passkey for tests with a random Ed25519 key and credential id made at
 * construction, an origin set later, and one counter shared by every approval. Approve hashes the
 * arguments and builds the approval challenge from the device, tool, hash, a fresh nonce and the
 * expiry. It then assembles WebAuthn authenticator data and client data and signs them the way an
 * assertion is signed. The origin is read under the mutex, so SetOrigin may run on another thread
 * while approvals are made.
 */
#include "devservice/passkey.h"

#include <fmt/format.h>

#include "approval/internal/canonical.h"
#include "base/base64.h"
#include "base/json.h"
#include "base/sha256.h"
#include "devservice/random.h"

namespace orvane::devservice {

namespace {

// Returns the 32 raw digest bytes as a byte string, not hex, because they are concatenated into
// authenticator data and the signed message.
std::string Digest(std::string_view data) {
  Sha256Digest d = Sha256(data);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// User present (0x01) and user verified (0x04): the phone asked for the person's unlock.
constexpr uint8_t kFlags = 0x05;

}  // namespace

VirtualPasskey::VirtualPasskey()
    : key_(std::make_unique<keys::PrivateKey>(*keys::PrivateKey::FromSeed(RandomBytes(32)))),
      credential_id_(EncodeBase64Url(RandomBytes(16))) {}

void VirtualPasskey::SetOrigin(std::string origin) {
  std::lock_guard lock(mu_);
  origin_ = std::move(origin);
}

phrase::Key VirtualPasskey::public_key() const {
  return phrase::Key{.kty = "OKP", .crv = "Ed25519", .x = key_->PublicText()};
}

config::Approver VirtualPasskey::Approver() const {
  std::lock_guard lock(mu_);
  return config::Approver{
      .credential_id = credential_id_, .key = public_key(), .rp_id = kRpId, .origin = origin_};
}

Result<std::string> VirtualPasskey::Approve(std::string_view device_id, std::string_view tool,
                                            std::string_view arguments, SystemTime now) {
  auto hash = approval::ArgsHash(arguments);
  if (!hash) return Fail(hash.error().Wrap("the arguments are not JSON"));
  std::string nonce = EncodeBase64Url(RandomBytes(16));
  // Expiry in Unix milliseconds: with now at 1,000,000 ms and a three-minute lifetime, exp is
  // 1,180,000 ms.
  int64_t exp =
      std::chrono::duration_cast<std::chrono::milliseconds>((now + kLifetime).time_since_epoch())
          .count();
  std::string challenge = approval::Challenge(device_id, tool, *hash, nonce, exp);

  // Pre-incrementing the atomic gives each approval its own value even across threads; the first
  // approval carries 1, the next 2.
  uint32_t counter = ++counter_;
  // Authenticator data is 37 bytes: the 32-byte RP id hash, one flags byte, then the counter
  // big-endian; a counter of 258 appends bytes 00 00 01 02.
  std::string authenticator = Digest(kRpId);
  authenticator += static_cast<char>(kFlags);
  for (int shift = 24; shift >= 0; shift -= 8) authenticator += static_cast<char>(counter >> shift);

  std::string client = "{\"type\":\"webauthn.get\",\"challenge\":";
  AppendJsonString(client, challenge, false);
  client += ",\"origin\":";
  {
    std::lock_guard lock(mu_);
    AppendJsonString(client, origin_, false);
  }
  client += ",\"crossOrigin\":false}";

  OrderedJson j;
  j["nonce"] = nonce;
  j["exp"] = exp;
  j["credentialId"] = credential_id_;
  j["authenticatorData"] = EncodeBase64Url(authenticator);
  j["clientDataJSON"] = EncodeBase64Url(client);
  // The signed message is the authenticator data followed by the SHA-256 of the client data text,
  // as a WebAuthn assertion is signed.
  j["signature"] = keys::Sign(*key_, authenticator + Digest(client));
  return EncodeJson(j);
}

}  // namespace orvane::devservice
