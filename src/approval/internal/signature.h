// Verification of an assertion signature with a passkey's public key.
#pragma once

#include <string_view>

#include "phrase/key.h"

namespace orvane::approval {

// Whether `signature` is the passkey's signature over `data`. The key's parts are base64url
// without padding:
//   "EC"  crv "P-256", x and y of 32 bytes forming a valid point; ECDSA with SHA-256, DER.
//   "OKP" crv "Ed25519", x of 32 bytes; Ed25519 over the data itself.
//   "RSA" n and e big-endian, e of 1 to 4 bytes, odd and above 1; PKCS #1 v1.5 with SHA-256.
// Any other key, or one whose parts do not decode, verifies nothing.
bool VerifySignature(const phrase::Key& key, std::string_view data, std::string_view signature);

}  // namespace orvane::approval
