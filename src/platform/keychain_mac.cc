// The login keychain through the Security framework's generic password calls. They take
// plain C arguments, so they are looked up by name at run time and the code builds (and is
// tested against a fake library) on any system.
#include <dlfcn.h>

#include <cstdint>

#include "platform/keychain.h"

namespace orvane::platform {

namespace {

using OSStatus = int32_t;
using ItemRef = void*;

constexpr OSStatus kNoErr = 0;
constexpr OSStatus kItemNotFound = -25300;  // errSecItemNotFound

using FindFn = OSStatus (*)(const void* keychains, uint32_t service_len, const char* service,
                            uint32_t account_len, const char* account, uint32_t* secret_len,
                            void** secret, ItemRef* item);
using AddFn = OSStatus (*)(const void* keychain, uint32_t service_len, const char* service,
                           uint32_t account_len, const char* account, uint32_t secret_len,
                           const void* secret, ItemRef* item);
using ModifyFn = OSStatus (*)(ItemRef item, const void* attributes, uint32_t secret_len,
                              const void* secret);
using DeleteFn = OSStatus (*)(ItemRef item);
using FreeFn = OSStatus (*)(void* attributes, void* data);
using ReleaseFn = void (*)(const void* object);

class MacKeychainImpl : public Keychain {
 public:
  explicit MacKeychainImpl(const std::string& library) {
    handle_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    find_ = Symbol<FindFn>("SecKeychainFindGenericPassword");
    add_ = Symbol<AddFn>("SecKeychainAddGenericPassword");
    modify_ = Symbol<ModifyFn>("SecKeychainItemModifyAttributesAndData");
    delete_ = Symbol<DeleteFn>("SecKeychainItemDelete");
    free_ = Symbol<FreeFn>("SecKeychainItemFreeContent");
    release_ = Symbol<ReleaseFn>("CFRelease");
  }
  ~MacKeychainImpl() override {
    if (handle_ != nullptr) ::dlclose(handle_);
  }

  Status Store(std::string_view service, std::string_view account,
               std::string_view secret) override {
    if (!Ready()) return Unavailable();
    ItemRef item = nullptr;
    OSStatus s = find_(nullptr, Len(service), service.data(), Len(account), account.data(), nullptr,
                       nullptr, &item);
    if (s == kNoErr) {
      s = modify_(item, nullptr, Len(secret), secret.data());
      Release(item);
    } else if (s == kItemNotFound) {
      s = add_(nullptr, Len(service), service.data(), Len(account), account.data(), Len(secret),
               secret.data(), nullptr);
    }
    if (s != kNoErr) return Failf("the keychain refused the item (status {})", s);
    return {};
  }

  Result<std::string> Read(std::string_view service, std::string_view account) override {
    if (!Ready()) return Unavailable();
    uint32_t len = 0;
    void* data = nullptr;
    OSStatus s = find_(nullptr, Len(service), service.data(), Len(account), account.data(), &len,
                       &data, nullptr);
    if (s == kItemNotFound) return Fail("no such keychain item");
    if (s != kNoErr) return Failf("the keychain could not be read (status {})", s);
    std::string secret(static_cast<const char*>(data), len);
    free_(nullptr, data);
    return secret;
  }

  Status Delete(std::string_view service, std::string_view account) override {
    if (!Ready()) return Unavailable();
    ItemRef item = nullptr;
    OSStatus s = find_(nullptr, Len(service), service.data(), Len(account), account.data(), nullptr,
                       nullptr, &item);
    if (s == kItemNotFound) return {};
    if (s == kNoErr) {
      s = delete_(item);
      Release(item);
    }
    if (s != kNoErr) return Failf("the keychain item could not be deleted (status {})", s);
    return {};
  }

 private:
  template <typename Fn>
  Fn Symbol(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(handle_, name));
  }
  bool Ready() const {
    return find_ != nullptr && add_ != nullptr && modify_ != nullptr && delete_ != nullptr &&
           free_ != nullptr && release_ != nullptr;
  }
  static std::unexpected<Error> Unavailable() { return Fail("the keychain is not available"); }
  static uint32_t Len(std::string_view s) { return static_cast<uint32_t>(s.size()); }
  void Release(ItemRef item) const {
    if (item != nullptr) release_(item);
  }

  void* handle_ = nullptr;
  FindFn find_ = nullptr;
  AddFn add_ = nullptr;
  ModifyFn modify_ = nullptr;
  DeleteFn delete_ = nullptr;
  FreeFn free_ = nullptr;
  ReleaseFn release_ = nullptr;
};

}  // namespace

std::unique_ptr<Keychain> MacKeychain(std::string library) {
  return std::make_unique<MacKeychainImpl>(library);
}

}  // namespace orvane::platform
