/*
 * Tests device keys: signing against a known vector, and a Store that prefers a keychain and falls
 * back to a key file. Store takes an optional keychain and a callback that resolves its folder.
 * Generate writes a new seed, Load reads and checks it, and Delete clears both places. Three
 * keychains are used: one in memory that can be told to refuse, the macOS one driven through a
 * loaded library that logs its calls, and the Secret Service on a private session bus.
 */
#include "keys/keys.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>

#include "base/base64.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace orvane::keys {
namespace {

namespace fs = std::filesystem;
using testing::Mode;
using testing::Slurp;
using testing::Spit;

// Turns each pair of hex digits into one byte, ignoring a trailing odd digit. std::stoi throws if
// a pair is not hex.
std::string Hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The first test vector of RFC 8032: seed, public key, signature of the empty message.
TEST(KeysTest, KnownAnswer) {
  // The seed and expected results are fixed vectors; only equality with them is checked.
  auto key =
      PrivateKey::FromSeed(Hex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f"));
  ASSERT_TRUE(key);
  std::string pub = Hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(key->PublicText(), EncodeBase64Url(pub));
  // 32 key bytes give 43 unpadded base64url characters; a 64-byte signature gives 86.
  EXPECT_EQ(key->PublicText().size(), 43u);
  std::string sig = Sign(*key, "");
  EXPECT_EQ(sig, EncodeBase64Url(
                     Hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                         "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")));
  EXPECT_EQ(sig.size(), 86u);
  EXPECT_EQ(Sign(*key, "m"), Sign(*key, "m"));  // deterministic
  EXPECT_TRUE(Verify(key->PublicText(), "", sig));
  EXPECT_FALSE(Verify(key->PublicText(), "x", sig));
  // Changing the final character alone is enough to break the signature.
  EXPECT_FALSE(Verify(key->PublicText(), "", sig.substr(0, 85) + "A"));
  EXPECT_FALSE(Verify("not a key", "", sig));
  // A truncated signature in the standard alphabet is rejected.
  EXPECT_FALSE(Verify(key->PublicText(), "", EncodeBase64(Hex("e556"))));
  // A seed must be exactly 32 bytes; 31 fails.
  EXPECT_FALSE(PrivateKey::FromSeed(std::string(31, 'a')));
}

// A keychain in memory that can be told to refuse.
class MemoryKeychain : public platform::Keychain {
 public:
  // Store overwrites any existing secret under the same service and account.
  Status Store(std::string_view s, std::string_view a, std::string_view secret) override {
    if (refuse_store) return Fail("refused");
    items[{std::string(s), std::string(a)}] = secret;
    return {};
  }
  Result<std::string> Read(std::string_view s, std::string_view a) override {
    if (refuse_read) return Fail("locked");
    auto it = items.find({std::string(s), std::string(a)});
    if (it == items.end()) return Fail("no such keychain item");
    return it->second;
  }
  // Delete shares the store refusal, and deleting a missing item succeeds.
  Status Delete(std::string_view s, std::string_view a) override {
    if (refuse_store) return Fail("refused");
    items.erase({std::string(s), std::string(a)});
    return {};
  }
  std::map<std::pair<std::string, std::string>, std::string> items;
  bool refuse_store = false, refuse_read = false;
};

// keychain_ is shared with each Store so tests can inspect and alter its items directly.
class StoreTest : public ::testing::Test {
 protected:
  Store FileOnly() { return Store({.keychain = nullptr, .dir = Dir()}); }
  Store WithKeychain() { return Store({.keychain = keychain_, .dir = Dir()}); }
  // The folder is resolved through a callback at use time, which NoHomeFolder relies on to inject
  // a failure.
  std::function<Result<fs::path>()> Dir() {
    return [this] { return dir_.path() / "support"; };
  }
  fs::path File() { return dir_.path() / "support" / "device.key"; }

  testing::TempDir dir_;
  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
};

TEST_F(StoreTest, FileFallback) {
  Store store = FileOnly();
  // Loading before any Generate fails with ErrNoKey and a user-facing hint.
  auto missing = store.Load(kDeviceLabel);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNoKey));
  EXPECT_EQ(missing.error().text(), "no device key: pair this computer first");

  auto key = store.Generate(kDeviceLabel);
  ASSERT_TRUE(key) << key.error().text();
  // The file holds the 43-character seed text, readable only by the owner inside an owner-only
  // folder.
  EXPECT_EQ(Slurp(File()), key->SeedText());
  EXPECT_EQ(Slurp(File()).size(), 43u);
  EXPECT_EQ(Mode(File()), 0600);
  EXPECT_EQ(Mode(File().parent_path()), 0700);
  auto loaded = store.Load(kDeviceLabel);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->PublicText(), key->PublicText());
  EXPECT_EQ(Sign(*loaded, "m"), Sign(*key, "m"));

  // A new key replaces the old one.
  auto second = store.Generate(kDeviceLabel);
  // Generating again replaces the key rather than keeping the old one.
  ASSERT_TRUE(second);
  EXPECT_NE(second->PublicText(), key->PublicText());
  EXPECT_EQ(store.Load(kDeviceLabel)->PublicText(), second->PublicText());

  store.Delete(kDeviceLabel);
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_TRUE(store.Load(kDeviceLabel).error().Is(ErrNoKey));
  // Deleting when nothing is stored still reports nothing.
  store.Delete(kDeviceLabel);  // nothing left: still quiet
}

TEST_F(StoreTest, DamagedKeys) {
  Store store = FileOnly();
  ASSERT_TRUE(store.Generate(kDeviceLabel));
  std::string good = Slurp(File());
  std::string standard = good;
  standard[0] = '+';
  standard[1] = '/';
  // Load accepts only exactly 43 base64url characters that decode to 32 bytes. Empty text, the
  // standard alphabet, a newline, one character too few or too many, a wrong seed length or
  // padding all give ErrDamaged.
  const std::string damaged[] = {
      "",                  // empty
      standard,            // the other alphabet
      good + "\n",         // a line break
      good.substr(0, 42),  // too short
      good + "A",          // too long
      EncodeBase64Url(std::string(31, 'k')),
      EncodeBase64Url(std::string(33, 'k')),
      EncodeBase64(std::string(32, 'k')),  // padded
  };
  for (const auto& text : damaged) {
    Spit(File(), text);
    auto got = store.Load(kDeviceLabel);
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().Is(ErrDamaged)) << text;
    EXPECT_EQ(got.error().text(), "device key is damaged: pair again");
  }
  // A file far larger than any key makes Load fail.
  Spit(File(), std::string(100000, 'A'));  // far too large to be a key: not read
  EXPECT_FALSE(store.Load(kDeviceLabel));
}

TEST_F(StoreTest, Keychain) {
  Store store = WithKeychain();
  // A key file already exists before the keychain is used.
  Spit((fs::create_directories(File().parent_path()), File()), "older file");
  auto key = store.Generate(kDeviceLabel);
  ASSERT_TRUE(key);
  // With a working keychain the seed goes there and the existing file is left untouched.
  EXPECT_EQ(keychain_->items.at({"Orvane Link", "device"}), key->SeedText());
  EXPECT_EQ(Slurp(File()), "older file");  // left in place
  EXPECT_EQ(store.Load(kDeviceLabel)->PublicText(), key->PublicText());

  // A keychain that cannot be read: the file is read instead.
  auto in_file = FileOnly().Generate(kDeviceLabel);
  // When the keychain read fails, Load reads the file, which FileOnly wrote into the same folder.
  keychain_->refuse_read = true;
  EXPECT_EQ(store.Load(kDeviceLabel)->PublicText(), in_file->PublicText());
  keychain_->refuse_read = false;

  // A damaged keychain item is not replaced by a good file.
  keychain_->items[{"Orvane Link", "device"}] = "damaged";
  // A damaged keychain item is reported as ErrDamaged; the good file is not used in its place.
  EXPECT_TRUE(store.Load(kDeviceLabel).error().Is(ErrDamaged));

  // A keychain that refuses: the file takes over.
  keychain_->items.clear();
  keychain_->refuse_store = true;
  // When the keychain refuses to store, Generate writes the file instead and Load then finds it
  // there.
  auto fallback = store.Generate(kDeviceLabel);
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(keychain_->items.empty());
  EXPECT_EQ(Slurp(File()), fallback->SeedText());
  EXPECT_EQ(store.Load(kDeviceLabel)->PublicText(), fallback->PublicText());

  // Delete clears both, whatever the keychain says.
  keychain_->refuse_store = false;
  ASSERT_TRUE(store.Generate(kDeviceLabel));
  // Delete removes the keychain item and the file.
  store.Delete(kDeviceLabel);
  EXPECT_TRUE(keychain_->items.empty());
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_TRUE(store.Load(kDeviceLabel).error().Is(ErrNoKey));
}

TEST_F(StoreTest, NoHomeFolder) {
  // A file-only Store passes the folder error through from Generate and Load; Delete stays quiet.
  Store store({.keychain = nullptr, .dir = [] { return Result<fs::path>(Fail("no home")); }});
  EXPECT_EQ(store.Generate(kDeviceLabel).error().text(), "no home");
  EXPECT_EQ(store.Load(kDeviceLabel).error().text(), "no home");
  store.Delete(kDeviceLabel);
  // With a keychain that takes the key, no folder is needed.
  auto keychain = std::make_shared<MemoryKeychain>();
  // When the keychain accepts the key, Generate and Load succeed even though the folder callback
  // always fails.
  Store kept({.keychain = keychain, .dir = [] { return Result<fs::path>(Fail("no home")); }});
  auto key = kept.Generate(kDeviceLabel);
  ASSERT_TRUE(key);
  EXPECT_EQ(kept.Load(kDeviceLabel)->PublicText(), key->PublicText());
}

// The macOS keychain through a fake Security library that records the calls it gets.
class MacKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // FAKE_SECURITY names the library built from the in-memory keychain. RTLD_LOCAL keeps its
    // symbols out of the global namespace, and Reset clears its items, log and statuses before
    // each test.
    lib_ = ::dlopen(FAKE_SECURITY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << ::dlerror();
    Fn<void()>("FakeSecurityReset")();
  }
  void TearDown() override {
    if (lib_) ::dlclose(lib_);
  }
  // Looks a symbol up by name and casts it to the given function type, which must match the
  // library's signature.
  template <typename F>
  F* Fn(const char* name) {
    return reinterpret_cast<F*>(::dlsym(lib_, name));
  }
  // Drains the call log, so each check sees only the calls made since the previous one.
  std::string Calls() { return Fn<const char*()>("FakeSecurityTakeCalls")(); }
  void* lib_ = nullptr;
};

TEST_F(MacKeychainTest, GenericPasswordItem) {
  auto keychain = platform::MacKeychain(FAKE_SECURITY);
  // A first Store finds no item and adds one. The second finds the item, modifies it and releases
  // the handle.
  ASSERT_TRUE(keychain->Store("Orvane Link", "device", "secret-1"));
  EXPECT_EQ(Calls(), "find Orvane Link/device with item\nadd Orvane Link/device\n");
  ASSERT_TRUE(keychain->Store("Orvane Link", "device", "secret-2"));
  EXPECT_EQ(Calls(), "find Orvane Link/device with item\nmodify\nrelease\n");
  EXPECT_STREQ(
      Fn<const char*(const char*, const char*)>("FakeSecuritySecret")("Orvane Link", "device"),
      "secret-2");
  auto read = keychain->Read("Orvane Link", "device");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "secret-2");
  // Read asks only for the data and frees the buffer afterwards.
  EXPECT_EQ(Calls(), "find Orvane Link/device with data\nfree\n");
  EXPECT_FALSE(keychain->Read("Orvane Link", "other"));
  // Drains the log of the failed read of the missing account.
  Calls();
  ASSERT_TRUE(keychain->Delete("Orvane Link", "device"));
  // Delete finds the item's handle, deletes it and releases the handle. A second delete of a
  // missing item succeeds.
  EXPECT_EQ(Calls(), "find Orvane Link/device with item\ndelete\nrelease\n");
  EXPECT_FALSE(keychain->Read("Orvane Link", "device"));
  ASSERT_TRUE(keychain->Delete("Orvane Link", "device"));  // missing: no error
  EXPECT_EQ(Fn<int()>("FakeSecurityLive")(), 0);           // every item and buffer freed

  // A keychain that refuses writes or reads reports it.
  Fn<void(int32_t, int32_t)>("FakeSecuritySetStatus")(-25293, 0);
  // A nonzero write status makes Store fail. A nonzero read status makes Read fail, and also
  // Delete, because Delete starts with a find.
  EXPECT_FALSE(keychain->Store("Orvane Link", "device", "x"));
  Fn<void(int32_t, int32_t)>("FakeSecuritySetStatus")(0, -25293);
  EXPECT_FALSE(keychain->Read("Orvane Link", "device"));
  EXPECT_FALSE(keychain->Delete("Orvane Link", "device"));

  // Without the framework every operation fails, and the key store falls back to its file.
  auto none = platform::MacKeychain("/nonexistent/Security");
  // A library path that cannot be loaded makes every call fail.
  EXPECT_FALSE(none->Store("Orvane Link", "device", "x"));
  EXPECT_FALSE(none->Read("Orvane Link", "device"));
  EXPECT_FALSE(none->Delete("Orvane Link", "device"));
}

TEST_F(MacKeychainTest, KeyStoreOnTheKeychain) {
  testing::TempDir dir;
  Store store({.keychain = platform::MacKeychain(FAKE_SECURITY),
               .dir = [&] { return Result<fs::path>(dir.path()); }});
  auto key = store.Generate(kDeviceLabel);
  ASSERT_TRUE(key);
  // The seed lands in the keychain and no key file is written.
  EXPECT_EQ(
      Fn<const char*(const char*, const char*)>("FakeSecuritySecret")("Orvane Link", "device"),
      key->SeedText());
  EXPECT_FALSE(fs::exists(dir.path() / "device.key"));
  EXPECT_EQ(store.Load(kDeviceLabel)->PublicText(), key->PublicText());
  // The secret goes to the framework in memory only: no call line carries it.
  EXPECT_EQ(Calls().find(key->SeedText()), std::string::npos);

  // Once writes are refused, Generate falls back to the file, and Delete removes that file.
  Fn<void(int32_t, int32_t)>("FakeSecuritySetStatus")(-25293, 0);
  auto in_file = store.Generate(kDeviceLabel);
  ASSERT_TRUE(in_file);
  EXPECT_EQ(Slurp(dir.path() / "device.key"), in_file->SeedText());
  store.Delete(kDeviceLabel);
  EXPECT_FALSE(fs::exists(dir.path() / "device.key"));
}

// The Secret Service: a real GNOME Keyring on a private session bus. The test runs itself
// again inside that session; without the daemon it is skipped.
TEST(SecretServiceTest, RealDaemon) {
  // The parent branch checks for the tools, then reruns this binary filtered to this test inside a
  // new session bus with ORVANE_SECRET_SERVICE_CHILD set. The child takes the other branch.
  if (std::getenv("ORVANE_SECRET_SERVICE_CHILD") == nullptr) {
    for (const char* tool :
         {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon", "/usr/bin/dbus-send"}) {
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    testing::TempDir dir;
    fs::path self = fs::read_symlink("/proc/self/exe");
    fs::path log = dir.path() / "log";
    fs::create_directory(dir.path() / "run");
    // The runtime folder is made owner-only.
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    // The script starts the keyring daemon unlocked with a password fed on standard input. It
    // polls the bus up to 100 times at 0.1 s for the secrets name, exits 77 if the name never
    // appears, and otherwise runs the child and stops the daemon.
    std::string script =
        "export XDG_RUNTIME_DIR='" + (dir.path() / "run").string() +
        "'; "
        "(printf test | exec gnome-keyring-daemon --foreground --unlock --components=secrets "
        ">/dev/null 2>&1) & pid=$!; "
        "up=0; for i in $(seq 100); do "
        "  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null "
        "| grep -q true; then up=1; break; fi; sleep 0.1; done; "
        "if [ $up = 0 ]; then kill $pid; exit 77; fi; "
        "ORVANE_SECRET_SERVICE_CHILD=1 '" +
        self.string() +
        "' --gtest_filter=SecretServiceTest.RealDaemon; rc=$?; kill $pid; wait $pid; exit $rc";
    Spit(dir.path() / "session.sh", script);
    std::string cmd = "timeout 120 dbus-run-session -- sh '" +
                      (dir.path() / "session.sh").string() + "' >'" + log.string() + "' 2>&1";
    // The run is capped at 120 seconds, and all output goes to the log, which is printed on
    // failure.
    int status = std::system(cmd.c_str());
    // A run ended by a signal has no exit status and is counted as -1, which fails the check
    // below.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // 77 is the script's own exit code for a daemon that did not start, and it turns into a skip.
    if (code == 77) GTEST_SKIP() << "the keyring daemon did not start:\n" << Slurp(log);
    EXPECT_EQ(code, 0) << Slurp(log);
    return;
  }
  // The child branch runs against the real daemon.
  auto keychain = platform::SecretServiceKeychain();
  ASSERT_TRUE(keychain->Store("Orvane Link", "test", "one")) << "store";
  // A second Store replaces the secret, Read of another account fails, and deleting twice succeeds
  // both times.
  ASSERT_TRUE(keychain->Store("Orvane Link", "test", "two"));  // replaces
  auto read = keychain->Read("Orvane Link", "test");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, "two");
  EXPECT_FALSE(keychain->Read("Orvane Link", "other"));
  ASSERT_TRUE(keychain->Delete("Orvane Link", "test"));
  EXPECT_FALSE(keychain->Read("Orvane Link", "test"));
  EXPECT_TRUE(keychain->Delete("Orvane Link", "test"));

  testing::TempDir dir;
  // With a working Secret Service, the key lives there and no file is written.
  Store store(
      {.keychain = std::move(keychain), .dir = [&] { return Result<fs::path>(dir.path()); }});
  auto key = store.Generate(kDeviceLabel);
  ASSERT_TRUE(key);
  EXPECT_FALSE(fs::exists(dir.path() / "device.key"));
  EXPECT_EQ(store.Load(kDeviceLabel)->PublicText(), key->PublicText());
  store.Delete(kDeviceLabel);
  EXPECT_TRUE(store.Load(kDeviceLabel).error().Is(ErrNoKey));
}

// Without a session bus the Secret Service answers at once with an error, and the key
// lives in the file.
TEST(SecretServiceTest, NoSessionBus) {
  // Inside the child session a bus exists, so this check would not exercise the missing-bus path.
  if (std::getenv("ORVANE_SECRET_SERVICE_CHILD") != nullptr) GTEST_SKIP();
  // Both variables are saved so they can be restored for later tests; each is restored only if it
  // was set before.
  std::optional<std::string> bus, runtime;
  if (const char* b = std::getenv("DBUS_SESSION_BUS_ADDRESS")) bus = b;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR")) runtime = r;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  testing::TempDir dir;
  Store store({.keychain = platform::SecretServiceKeychain(),
               .dir = [&] { return Result<fs::path>(dir.path()); }});
  // Without a bus the keychain fails and Store writes the key file instead.
  auto key = store.Generate(kDeviceLabel);
  ASSERT_TRUE(key);
  EXPECT_EQ(Slurp(dir.path() / "device.key"), key->SeedText());
  EXPECT_EQ(store.Load(kDeviceLabel)->PublicText(), key->PublicText());
  if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
  if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
}

}  // namespace
}  // namespace orvane::keys
