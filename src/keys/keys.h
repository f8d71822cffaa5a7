// The device key: one Ed25519 key pair per paired computer. The public half goes to the
// service at pairing; the private half never leaves the computer and proves the device's
// identity by signing. It lives in the keychain, or in a private file when the keychain
// cannot hold it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/keychain.h"

namespace orvane::keys {

namespace fs = std::filesystem;

// The keychain item's service name; the account is the label.
inline constexpr char kService[] = "Orvane Link";
// The label the program uses for its one key.
inline constexpr char kDeviceLabel[] = "device";

inline const Error ErrNoKey{Error::kSentinel, "no device key: pair this computer first"};
inline const Error ErrDamaged{Error::kSentinel, "device key is damaged: pair again"};

class PrivateKey {
 public:
  using Bytes = std::array<uint8_t, 32>;

  // The full key derived from a 32-byte seed.
  static Result<PrivateKey> FromSeed(std::string_view seed);

  PrivateKey(const PrivateKey&) = default;
  PrivateKey& operator=(const PrivateKey&) = default;
  ~PrivateKey();

  const Bytes& seed() const { return seed_; }
  const Bytes& public_key() const { return public_; }
  // The public key as the service knows it: URL-safe base64 without padding (43 characters).
  std::string PublicText() const;
  // The stored form: the seed in URL-safe base64 without padding.
  std::string SeedText() const;

 private:
  PrivateKey() = default;
  Bytes seed_{};
  Bytes public_{};
};

// The Ed25519 signature of `message`'s bytes, URL-safe base64 without padding (86 characters).
std::string Sign(const PrivateKey& key, std::string_view message);

// Whether `signature` (as `Sign` writes it) is `public_key`'s signature of `message`.
bool Verify(std::string_view public_key, std::string_view message, std::string_view signature);

// Where keys are kept: the keychain, and the fallback file "<label>.key" in a folder.
struct Options {
  // Absent: the keychain is never used and the file always is.
  std::shared_ptr<platform::Keychain> keychain;
  // The fallback file's folder; absent means the support folder.
  std::function<Result<fs::path>()> dir;
};

class Store {
 public:
  explicit Store(Options options);
  // The system keychain and the support folder.
  static Store System();

  // Creates a new key from the secure random source and stores it, replacing any earlier
  // one. Kept in the keychain when it accepts it (an older file stays), else in the file.
  Result<PrivateKey> Generate(std::string_view label) const;
  // The stored key: the keychain item first, then the file.
  Result<PrivateKey> Load(std::string_view label) const;
  // Removes the key from both places; errors are ignored.
  void Delete(std::string_view label) const;

  // The fallback file of `label`.
  Result<fs::path> FilePath(std::string_view label) const;

 private:
  Options options_;
};

}  // namespace orvane::keys
