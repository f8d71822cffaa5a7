// A release key of the tests' own, and envelopes signed with it.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/json.h"

namespace orvane::testing {

class Signer {
 public:
  Signer() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~Signer() { EVP_PKEY_free(key_); }
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // The 32 raw bytes of the public key.
  std::string PublicKey() const {
    std::string out(32, '\0');
    size_t len = out.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(out.data()), &len);
    return out;
  }

  std::string Sign(std::string_view message) const {
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }

  // The envelope of `manifest` as the release process writes it.
  std::string Envelope(std::string_view manifest) const {
    return EncodeJson(
        Json{{"manifest", EncodeBase64(manifest)}, {"signature", EncodeBase64(Sign(manifest))}});
  }

 private:
  EVP_PKEY* key_;
};

}  // namespace orvane::testing
