// The Secret Service (GNOME Keyring, KWallet and others) through libsecret. Items carry the
// attributes "service" and "account", the same pair the macOS keychain is searched by.
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "platform/keychain.h"

namespace orvane::platform {

namespace {

const SecretSchema* Schema() {
  static const SecretSchema schema = {"com.orvane.link.Password",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Without a session bus libsecret would try to start one; report "not available" instead.
bool HasSessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code ec;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

Error TakeError(GError* error, std::string_view what) {
  std::string text = error != nullptr && error->message != nullptr
                         ? fmt::format("{}: {}", what, error->message)
                         : std::string(what);
  if (error != nullptr) g_error_free(error);
  return Error(std::move(text));
}

class SecretServiceImpl : public Keychain {
 public:
  Status Store(std::string_view service, std::string_view account,
               std::string_view secret) override {
    if (!HasSessionBus()) return Unavailable();
    std::string s(service), a(account), value(secret);
    std::string label = s + " " + a;
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             value.c_str(), nullptr, &error, "service", s.c_str(),
                                             "account", a.c_str(), nullptr);
    if (!ok || error != nullptr) return std::unexpected(TakeError(error, "secret service"));
    return {};
  }

  Result<std::string> Read(std::string_view service, std::string_view account) override {
    if (!HasSessionBus()) return Unavailable();
    std::string s(service), a(account);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, "service", s.c_str(),
                                               "account", a.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(TakeError(error, "secret service"));
    if (found == nullptr) return Fail("no such keychain item");
    std::string secret(found);
    secret_password_free(found);
    return secret;
  }

  Status Delete(std::string_view service, std::string_view account) override {
    if (!HasSessionBus()) return Unavailable();
    std::string s(service), a(account);
    GError* error = nullptr;
    secret_password_clear_sync(Schema(), nullptr, &error, "service", s.c_str(), "account",
                               a.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(TakeError(error, "secret service"));
    return {};
  }

 private:
  static std::unexpected<Error> Unavailable() { return Fail("no secret service on this session"); }
};

}  // namespace

std::unique_ptr<Keychain> SecretServiceKeychain() { return std::make_unique<SecretServiceImpl>(); }

std::unique_ptr<Keychain> SystemKeychain() {
#ifdef __APPLE__
  return MacKeychain();
#else
  return SecretServiceKeychain();
#endif
}

}  // namespace orvane::platform
