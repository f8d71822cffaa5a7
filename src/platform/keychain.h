// The system keychain: one secret per (service, account) pair. The secret is handed over in
// memory only, never on a command line, in an environment variable or in a log.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::platform {

class Keychain {
 public:
  virtual ~Keychain() = default;
  // Creates the item or replaces its secret.
  virtual Status Store(std::string_view service, std::string_view account,
                       std::string_view secret) = 0;
  // The secret; an error when the item is missing or the keychain cannot be reached.
  virtual Result<std::string> Read(std::string_view service, std::string_view account) = 0;
  // A missing item is no error.
  virtual Status Delete(std::string_view service, std::string_view account) = 0;
};

// macOS: a generic password item of the login keychain, through the Security framework's
// functions looked up by name in `library` (tests hand in a fake library).
inline constexpr char kSecurityFramework[] =
    "/System/Library/Frameworks/Security.framework/Security";
std::unique_ptr<Keychain> MacKeychain(std::string library = kSecurityFramework);

// Linux: the Secret Service of the session bus through libsecret. Every operation fails at
// once when the session has no bus, so that callers fall back without waiting.
std::unique_ptr<Keychain> SecretServiceKeychain();

// The keychain of the running system.
std::unique_ptr<Keychain> SystemKeychain();

}  // namespace orvane::platform
