// A stand-in for the Security framework's generic password calls: an in-memory keychain
// that records every call (without secrets) and can be told to refuse writes or reads.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

using Key = std::pair<std::string, std::string>;
// The handle given out for an item; it holds only the key, so modify and delete act on whatever
// secret the map holds under that key.
struct Item {
  Key key;
};

std::map<Key, std::string> items;
// Log of calls, one per line, which never includes secret bytes.
std::string calls;
int32_t write_status = 0;
int32_t read_status = 0;
// Raised when find hands out an item or a data buffer and lowered on release or free, so zero
// means every handle and buffer was given back.
int live_items = 0;
int live_data = 0;

constexpr int32_t kNotFound = -25300;

// The lengths are passed explicitly, so the names need no terminating null.
Key MakeKey(uint32_t sl, const char* s, uint32_t al, const char* a) {
  return {std::string(s, sl), std::string(a, al)};
}

void Record(const std::string& line) { calls += line + "\n"; }

}  // namespace

extern "C" {

void FakeSecurityReset() {
  items.clear();
  calls.clear();
  write_status = read_status = 0;
}
// The calls since the last time, one per line.
const char* FakeSecurityTakeCalls() {
  // Static storage keeps the returned pointer valid until the next call, which reuses the buffer.
  static std::string taken;
  taken.swap(calls);
  calls.clear();
  return taken.c_str();
}
void FakeSecuritySetStatus(int32_t write, int32_t read) {
  write_status = write;
  read_status = read;
}
int FakeSecurityLive() { return live_items + live_data; }
const char* FakeSecuritySecret(const char* service, const char* account) {
  auto it = items.find({service, account});
  return it == items.end() ? nullptr : it->second.c_str();
}

int32_t SecKeychainFindGenericPassword(const void* keychains, uint32_t sl, const char* s,
                                       uint32_t al, const char* a, uint32_t* len, void** data,
                                       void** item) {
  Key key = MakeKey(sl, s, al, a);
  Record("find " + key.first + "/" + key.second + (keychains ? " in a list" : "") +
         (data ? " with data" : "") + (item ? " with item" : ""));
  // The forced status is checked before the lookup, so it wins even for an existing item.
  // Delete-by-handle starts with find, so a read refusal also blocks it.
  if (read_status != 0) return read_status;
  auto it = items.find(key);
  if (it == items.end()) return kNotFound;
  if (data != nullptr) {
    *len = static_cast<uint32_t>(it->second.size());
    *data = std::malloc(it->second.size() + 1);
    std::memcpy(*data, it->second.data(), it->second.size());
    ++live_data;
  }
  if (item != nullptr) {
    *item = new Item{key};
    ++live_items;
  }
  return 0;
}

int32_t SecKeychainAddGenericPassword(const void* keychain, uint32_t sl, const char* s, uint32_t al,
                                      const char* a, uint32_t len, const void* data, void** item) {
  Key key = MakeKey(sl, s, al, a);
  Record("add " + key.first + "/" + key.second + (keychain ? " to a keychain" : ""));
  if (write_status != 0) return write_status;
  // A second add for the same key fails, so callers must find an existing item and modify it
  // instead.
  if (items.count(key)) return -25299;  // errSecDuplicateItem
  items[key] = std::string(static_cast<const char*>(data), len);
  return 0;
}

int32_t SecKeychainItemModifyAttributesAndData(void* item, const void* attrs, uint32_t len,
                                               const void* data) {
  Record("modify");
  if (write_status != 0) return write_status;
  items[static_cast<Item*>(item)->key] = std::string(static_cast<const char*>(data), len);
  return 0;
}

int32_t SecKeychainItemDelete(void* item) {
  Record("delete");
  if (write_status != 0) return write_status;
  items.erase(static_cast<Item*>(item)->key);
  return 0;
}

int32_t SecKeychainItemFreeContent(void* attrs, void* data) {
  Record("free");
  std::free(data);
  --live_data;
  return 0;
}

// Every object released here is treated as an Item from find.
void CFRelease(const void* object) {
  Record("release");
  delete static_cast<const Item*>(object);
  --live_items;
}

}  // extern "C"
