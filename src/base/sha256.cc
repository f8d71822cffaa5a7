/*
 * Computes SHA-256 digests through OpenSSL and renders bytes as lower-case hex. Sha256 hashes one
 * buffer in a single call, while Sha256Stream keeps an EVP digest context behind an opaque pointer
 * that Update feeds and Finish closes. Callers must make all their Update calls before the single
 * Finish.
 */
#include "base/sha256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace orvane {

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest digest;
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return digest;
}

// Setting up fails only when memory runs out; the digest then reads as all zeros, which
// matches no expected digest.
Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ != nullptr) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::Update(std::string_view data) {
  if (ctx_ != nullptr) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

Sha256Digest Sha256Stream::Finish() {
  // The digest is zeroed first, so a null context leaves the all-zero digest described above.
  Sha256Digest digest{};
  unsigned int length = 0;
  if (ctx_ != nullptr) EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &length);
  return digest;
}

std::string HexLower(const uint8_t* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Each byte becomes two characters, high nibble first; the byte 0x3c gives "3c".
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kHex[data[i] >> 4];
    out[2 * i + 1] = kHex[data[i] & 15];
  }
  return out;
}

}  // namespace orvane
