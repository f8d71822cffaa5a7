#include "keys/keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "base/base64.h"
#include "base/file.h"
#include "platform/locations.h"

namespace orvane::keys {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Pkey PrivatePkey(const PrivateKey::Bytes& seed) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

// The stored key file holds nothing but the seed text, so anything far larger is not a key.
constexpr size_t kMaxFileSize = 4096;

}  // namespace

Result<PrivateKey> PrivateKey::FromSeed(std::string_view seed) {
  if (seed.size() != 32) return Fail(ErrDamaged);
  PrivateKey key;
  std::copy(seed.begin(), seed.end(), key.seed_.begin());
  Pkey pkey = PrivatePkey(key.seed_);
  size_t len = key.public_.size();
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), key.public_.data(), &len) != 1 ||
      len != key.public_.size()) {
    return Fail(ErrDamaged);
  }
  return key;
}

PrivateKey::~PrivateKey() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

std::string PrivateKey::PublicText() const {
  return EncodeBase64Url({reinterpret_cast<const char*>(public_.data()), public_.size()});
}

std::string PrivateKey::SeedText() const {
  return EncodeBase64Url({reinterpret_cast<const char*>(seed_.data()), seed_.size()});
}

std::string Sign(const PrivateKey& key, std::string_view message) {
  Pkey pkey = PrivatePkey(key.seed());
  MdCtx ctx(EVP_MD_CTX_new());
  std::array<unsigned char, 64> sig{};
  size_t len = sig.size();
  // A key built from a seed always signs; these calls fail only when memory runs out.
  if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return "";
  }
  return EncodeBase64Url({reinterpret_cast<const char*>(sig.data()), len});
}

bool Verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  auto pub = DecodeBase64Url(public_key);
  auto sig = DecodeBase64Url(signature);
  if (!pub || pub->size() != 32 || !sig || sig->size() != 64) return false;
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(pub->data()), 32));
  MdCtx ctx(EVP_MD_CTX_new());
  return pkey && ctx &&
         EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()),
                          sig->size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

Store::Store(Options options) : options_(std::move(options)) {
  if (!options_.dir) options_.dir = [] { return locations::KeyFolder(); };
}

Store Store::System() {
  return Store(Options{.keychain = platform::SystemKeychain(), .dir = nullptr});
}

Result<fs::path> Store::FilePath(std::string_view label) const {
  auto dir = options_.dir();
  if (!dir) return dir;
  return *dir / (std::string(label) + ".key");
}

Result<PrivateKey> Store::Generate(std::string_view label) const {
  PrivateKey::Bytes seed{};
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
    return Fail("the secure random source failed");
  }
  auto key = PrivateKey::FromSeed({reinterpret_cast<const char*>(seed.data()), seed.size()});
  OPENSSL_cleanse(seed.data(), seed.size());
  if (!key) return Fail("could not create a device key");
  std::string stored = key->SeedText();
  auto clear = [&] { OPENSSL_cleanse(stored.data(), stored.size()); };
  if (options_.keychain && options_.keychain->Store(kService, label, stored)) {
    clear();
    return key;
  }
  auto file = FilePath(label);
  if (!file) return (clear(), Fail(file.error()));
  if (auto s = MakeDirs(file->parent_path(), 0700); !s) return (clear(), Fail(s.error()));
  Status written = WriteFileAtomic(*file, stored, {.mode = 0600, .sync = true});
  clear();
  if (!written) return Fail(written.error());
  return key;
}

Result<PrivateKey> Store::Load(std::string_view label) const {
  Result<std::string> stored = Fail(ErrNoKey);
  if (options_.keychain) stored = options_.keychain->Read(kService, label);
  if (!stored) {
    auto file = FilePath(label);
    if (!file) return Fail(file.error());
    stored = ReadFile(*file, kMaxFileSize);
    if (!stored) return Fail(ErrNoKey);
  }
  auto seed = DecodeBase64Url(*stored);
  OPENSSL_cleanse(stored->data(), stored->size());
  if (!seed) return Fail(ErrDamaged);
  auto key = PrivateKey::FromSeed(*seed);
  OPENSSL_cleanse(seed->data(), seed->size());
  return key;
}

void Store::Delete(std::string_view label) const {
  if (options_.keychain) (void)options_.keychain->Delete(kService, label);
  if (auto file = FilePath(label)) {
    std::error_code ec;
    fs::remove(*file, ec);
  }
}

}  // namespace orvane::keys
