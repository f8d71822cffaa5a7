// Reading update envelopes and manifests never crashes and keeps its promises: a properly signed
// envelope never fails its signature, a manifest read has a version, and version comparison is
// a strict order. The first byte picks the mode: even bytes feed the rest as an envelope, odd
// bytes sign the rest and feed it as the manifest inside a valid envelope.
#include <openssl/evp.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/json.h"
#include "update/manifest.h"

namespace {

struct Key {
  Key() {
    unsigned char seed[32] = {7};
    pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
    size_t len = 32;
    pub.resize(32);
    EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(pub.data()), &len);
  }
  std::string Sign(std::string_view message) const {
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  EVP_PKEY* pkey;
  std::string pub;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Key key;
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto manifest = orvane::update::Parse(rest, key.pub);
    if (manifest && manifest->version.empty()) std::abort();
  } else {
    std::string envelope =
        orvane::EncodeJson(orvane::Json{{"manifest", orvane::EncodeBase64(rest)},
                                        {"signature", orvane::EncodeBase64(key.Sign(rest))}});
    auto manifest = orvane::update::Parse(envelope, key.pub);
    if (!manifest && manifest.error().Is(orvane::update::ErrSignature)) std::abort();
    if (manifest && manifest->version.empty()) std::abort();
  }
  size_t half = rest.size() / 2;
  std::string_view a = rest.substr(0, half), b = rest.substr(half);
  if (orvane::update::Newer(a, a)) std::abort();
  if (orvane::update::Newer(a, b) && orvane::update::Newer(b, a)) std::abort();
  return 0;
}
