/*
 * Verifies a signature over data with a public key given as JWK-style fields, and picks the
 * algorithm from the key type: ES256 on P-256 for "EC", Ed25519 for "OKP" and RS256 for "RSA".
 * Each key builder decodes its base64url fields, checks their sizes and values, and builds an
 * OpenSSL key. On any failure it returns null. VerifySignature then passes that key to a single
 * one-shot digest verification. Every OpenSSL object is owned by a unique_ptr whose deleter calls
 * the matching free function. Any failure along the way yields false.
 */
#include "approval/internal/signature.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <optional>
#include <string>

#include "base/base64.h"

namespace orvane::approval {

namespace {

// The free function is a template argument, so each alias below carries no stored deleter and
// frees through the matching OpenSSL call.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A public key of `type` ("EC", "RSA") built from parameters, or null.
PkeyPtr FromParams(const char* type, OSSL_PARAM* params) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  // Stays null unless EVP_PKEY_fromdata succeeds, so a failed import leaves nothing to free.
  EVP_PKEY* pkey = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) <= 0) {
    return nullptr;
  }
  return PkeyPtr(pkey);
}

// `md` null: the key signs the data itself (Ed25519).
bool Verify(EVP_PKEY* pkey, const EVP_MD* md, std::string_view data, std::string_view sig) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // Only a return of 1 counts: 0 means a bad signature and a negative value means an error, and
  // both give false. Ed25519 needs this one-shot EVP_DigestVerify rather than update calls.
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, pkey) == 1 &&
         EVP_DigestVerify(ctx.get(), Bytes(sig), sig.size(), Bytes(data), data.size()) == 1;
}

PkeyPtr Es256Key(const phrase::Key& key) {
  if (key.crv != "P-256") return nullptr;
  auto x = DecodeBase64Url(key.x), y = DecodeBase64Url(key.y);
  // Each coordinate must be exactly 32 bytes, the P-256 field size. A coordinate whose leading
  // zero bytes were dropped is refused here rather than padded.
  if (!x || !y || x->size() != 32 || y->size() != 32) return nullptr;
  // SEC1 uncompressed form: the byte 0x04, then X, then Y, 65 bytes in all.
  std::string point = "\x04" + *x + *y;
  // A writable array because the param constructor takes char*; the size of 0 makes OpenSSL
  // measure the string itself.
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end()};
  PkeyPtr pkey = FromParams("EC", params);
  if (!pkey) return nullptr;
  // The import already refuses points off the curve; the full public-key check also covers
  // the point at infinity and the order of the point.
  PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return pkey;
}

PkeyPtr Ed25519Key(const phrase::Key& key) {
  if (key.crv != "Ed25519") return nullptr;
  auto x = DecodeBase64Url(key.x);
  if (!x || x->size() != 32) return nullptr;
  return PkeyPtr(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(*x), x->size()));
}

PkeyPtr Rs256Key(const phrase::Key& key) {
  auto n = DecodeBase64Url(key.n), e = DecodeBase64Url(key.e);
  // The exponent must be 1 to 4 bytes, so it fits the uint32_t below.
  if (!n || !e || e->empty() || e->size() > 4) return nullptr;
  uint32_t exponent = 0;
  // A big-endian fold. For example, bytes 01 00 01 give 1<<16 | 0<<8 | 1 = 65537.
  for (unsigned char c : *e) exponent = exponent << 8 | c;
  // An even exponent is no RSA key, and 1 would make every padded digest its own signature.
  if (exponent < 3 || exponent % 2 == 0) return nullptr;
  // Reads n as an unsigned big-endian number. An empty n gives zero, which the check below
  // refuses.
  BignumPtr modulus(BN_bin2bn(Bytes(*n), static_cast<int>(n->size()), nullptr));
  BignumPtr public_exponent(BN_new());
  if (!modulus || BN_is_zero(modulus.get()) || !public_exponent ||
      BN_set_word(public_exponent.get(), exponent) != 1) {
    return nullptr;
  }
  // The RSA import takes its numbers as params, so they go through a builder that turns them into
  // a param array owned by ParamsPtr.
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, public_exponent.get()) != 1) {
    return nullptr;
  }
  ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  if (!params) return nullptr;
  return FromParams("RSA", params.get());
}

}  // namespace

bool VerifySignature(const phrase::Key& key, std::string_view data, std::string_view signature) {
  // Every failure above leaves reasons on OpenSSL's per-thread error queue; none is wanted.
  struct ClearErrors {
    ~ClearErrors() { ERR_clear_error(); }
  } clear;
  // The curve is checked inside the EC and OKP builders. An "EC" key on another curve therefore
  // gives false, as does any other kty.
  if (key.kty == "EC") {
    PkeyPtr pkey = Es256Key(key);
    return pkey && Verify(pkey.get(), EVP_sha256(), data, signature);
  }
  if (key.kty == "OKP") {
    PkeyPtr pkey = Ed25519Key(key);
    return pkey && Verify(pkey.get(), nullptr, data, signature);
  }
  if (key.kty == "RSA") {
    PkeyPtr pkey = Rs256Key(key);
    return pkey && Verify(pkey.get(), EVP_sha256(), data, signature);
  }
  return false;
}

}  // namespace orvane::approval
