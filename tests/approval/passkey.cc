/*
 * Generates OpenSSL key pairs for tests, exports their public part as JSON Web Key members, and
 * builds WebAuthn-style assertions. MakeApproval joins authenticator data, client data JSON and a
 * signature over the first followed by SHA-256 of the second into an Approval with base64url
 * fields. ApprovalJson then writes that record in a fixed member order. Passkey owns its EVP_PKEY
 * through Impl and frees it on destruction, and a moved-from Passkey has a null impl_, so
 * PublicKey and Sign must not be called on it.
 */
#include "passkey.h"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "base/base64.h"
#include "base/json.h"
#include "base/sha256.h"

namespace orvane::approval::testing {

namespace {

// Returns the 32 raw digest bytes as a string, so they can be concatenated with other binary data.
std::string Digest(std::string_view data) {
  Sha256Digest d = Sha256(data);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// Reads a named big-integer parameter as big-endian bytes, zero-padded on the left to pad bytes,
// or at minimal length when pad is 0. Throws with the parameter name if the parameter cannot be
// read. EC coordinates pass 32 so a coordinate with leading zero bytes still has the fixed width.
std::string BignumParam(EVP_PKEY* pkey, const char* name, int pad) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) throw std::runtime_error(name);
  std::string out(pad ? pad : BN_num_bytes(bn), '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
  BN_free(bn);
  return out;
}

}  // namespace

struct Passkey::Impl {
  KeyType type;
  EVP_PKEY* pkey;
};

Passkey::Passkey(KeyType type) : impl_(std::make_unique<Impl>()) {
  impl_->type = type;
  switch (type) {
    case KeyType::kP256:
      impl_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case KeyType::kEd25519:
      impl_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    case KeyType::kRsa:
      impl_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
      break;
  }
  // Throws before the constructor completes, so no Passkey exists without a key.
  if (!impl_->pkey) throw std::runtime_error("key generation failed");
}

Passkey::~Passkey() {
  // impl_ is null after a move, and the check keeps it from being dereferenced.
  if (impl_) EVP_PKEY_free(impl_->pkey);
}
Passkey::Passkey(Passkey&&) noexcept = default;

phrase::Key Passkey::PublicKey() const {
  EVP_PKEY* pkey = impl_->pkey;
  switch (impl_->type) {
    case KeyType::kP256:
      return {.kty = "EC",
              .crv = "P-256",
              .x = EncodeBase64Url(BignumParam(pkey, OSSL_PKEY_PARAM_EC_PUB_X, 32)),
              .y = EncodeBase64Url(BignumParam(pkey, OSSL_PKEY_PARAM_EC_PUB_Y, 32))};
    case KeyType::kEd25519: {
      std::string raw(32, '\0');
      size_t size = raw.size();
      EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(raw.data()), &size);
      return {.kty = "OKP", .crv = "Ed25519", .x = EncodeBase64Url(raw)};
    }
    case KeyType::kRsa:
      return {.kty = "RSA",
              .n = EncodeBase64Url(BignumParam(pkey, OSSL_PKEY_PARAM_RSA_N, 0)),
              .e = EncodeBase64Url(BignumParam(pkey, OSSL_PKEY_PARAM_RSA_E, 0))};
  }
  return {};
}

std::string Passkey::Sign(std::string_view data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 signs the message itself and takes no digest, so md is null. EC and RSA hash with
  // SHA-256, giving ES256 in DER and RS256.
  const EVP_MD* md = impl_->type == KeyType::kEd25519 ? nullptr : EVP_sha256();
  size_t size = 0;
  std::string sig;
  auto bytes = reinterpret_cast<const unsigned char*>(data.data());
  // The first EVP_DigestSign call, with a null buffer, only reports the maximum size. The second
  // writes the signature and updates size, which is needed because DER ECDSA signatures vary in
  // length.
  if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, impl_->pkey) == 1 &&
      EVP_DigestSign(ctx, nullptr, &size, bytes, data.size()) == 1) {
    sig.resize(size);
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size, bytes,
                       data.size()) == 1) {
      sig.resize(size);
    } else {
      sig.clear();
    }
  }
  EVP_MD_CTX_free(ctx);
  // Every failure path leaves sig empty, so this one check covers them all after the context is
  // freed.
  if (sig.empty()) throw std::runtime_error("signing failed");
  return sig;
}

std::string AuthenticatorData(const Assertion& a) {
  std::string data = Digest(a.rp_id);
  data += static_cast<char>(a.flags);
  // Writes the counter as four big-endian bytes, so 258 gives 00 00 01 02, and the result is 37
  // bytes before the extensions.
  for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>(a.counter >> shift);
  return data + a.extensions;
}

std::string ClientDataJson(const Assertion& a) {
  std::string out = "{\"type\":";
  // Members go out in the order type, challenge, origin, crossOrigin. more_client_data is spliced
  // in raw before the closing brace, so it must begin with a comma.
  AppendJsonString(out, a.type, false);
  out += ",\"challenge\":";
  AppendJsonString(out, a.challenge, false);
  out += ",\"origin\":";
  AppendJsonString(out, a.origin, false);
  out += fmt::format(",\"crossOrigin\":{}", a.cross_origin);
  return out + a.more_client_data + "}";
}

Approval MakeApproval(const Passkey& key, const Assertion& a) {
  std::string auth = AuthenticatorData(a), client = ClientDataJson(a);
  return {.nonce = a.nonce,
          .exp = a.exp,
          .credential_id = a.credential_id,
          .authenticator_data = EncodeBase64Url(auth),
          .client_data_json = EncodeBase64Url(client),
          .signature = EncodeBase64Url(key.Sign(auth + Digest(client)))};
}

std::string ApprovalJson(const Approval& a) {
  // OrderedJson keeps insertion order, so members appear as assigned rather than sorted.
  OrderedJson j;
  j["nonce"] = a.nonce;
  j["exp"] = a.exp;
  j["credentialId"] = a.credential_id;
  j["authenticatorData"] = a.authenticator_data;
  j["clientDataJSON"] = a.client_data_json;
  j["signature"] = a.signature;
  return EncodeJson(j);
}

}  // namespace orvane::approval::testing
