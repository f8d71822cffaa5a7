/*
 * Reads, writes and edits the JSON configuration file at the location the platform gives. Load
 * yields no config when the file does not exist, and Decode turns the text into a Config,
 * rejecting damaged JSON and wrongly typed members. Loader::Load adds a cache keyed on the file's
 * identity, size and times, guarded by a mutex. Each editing call loads the paired config, changes
 * one field and writes the whole file back with Save.
 */
#include "config/config.h"

#include <sys/stat.h>

#include "base/file.h"
#include "base/json.h"
#include "base/path.h"
#include "platform/file_info.h"
#include "platform/home.h"
#include "platform/locations.h"

namespace orvane::config {

namespace {

// 16 << 20 bytes, which is 16 MiB, the most ReadFile is asked to read.
constexpr size_t kMaxFileSize = 16 << 20;

OrderedJson ApproverJson(const Approver& a) {
  OrderedJson j;
  j["credentialId"] = a.credential_id;
  j["key"] = phrase::ToJson(a.key);
  j["rpId"] = a.rp_id;
  j["origin"] = a.origin;
  return j;
}

// Reads an optional string member: missing and null leave `out` as it is.
Status ReadString(const Json& obj, const char* name, std::string& out) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Failf("{:?} is not a text", name);
  out = it->get<std::string>();
  return {};
}

Result<Approver> ApproverFromJson(const Json& j) {
  Approver a;
  // A null approver reads as an empty one; a missing key leaves the key at its default.
  if (j.is_null()) return a;
  if (!j.is_object()) return Fail("an approver is not a JSON object");
  if (auto s = ReadString(j, "credentialId", a.credential_id); !s) return Fail(s.error());
  if (auto s = ReadString(j, "rpId", a.rp_id); !s) return Fail(s.error());
  if (auto s = ReadString(j, "origin", a.origin); !s) return Fail(s.error());
  if (auto it = j.find("key"); it != j.end()) {
    auto key = phrase::KeyFromJson(*it);
    if (!key) return Fail(key.error());
    a.key = std::move(*key);
  }
  return a;
}

Result<Config> FromJson(const Json& j) {
  if (!j.is_object()) return Fail("the file does not hold a JSON object");
  Config c;
  // Zero marks the level as unset, so a file without one ends at 1 in the final check.
  c.level = 0;
  for (auto [name, field] : {std::pair{"server", &c.server}, {"deviceId", &c.device_id},
                             {"relayUrl", &c.relay_url}}) {
    if (auto s = ReadString(j, name, *field); !s) return Fail(s.error());
  }
  if (auto it = j.find("approver"); it != j.end()) {
    auto a = ApproverFromJson(*it);
    if (!a) return Fail(a.error());
    c.approver = std::move(*a);
  }
  if (auto it = j.find("approvers"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Fail("\"approvers\" is not a list");
    for (const auto& item : *it) {
      auto a = ApproverFromJson(item);
      if (!a) return Fail(a.error());
      c.approvers.push_back(std::move(*a));
    }
  }
  if (auto it = j.find("level"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) return Fail("\"level\" is not a whole number");
    // Anything outside 1..3, including values too large to hold, reads as 1 below.
    bool huge = it->is_number_unsigned() && it->get<uint64_t>() > 3;
    int64_t level = huge ? 0 : it->get<int64_t>();
    c.level = level >= 1 && level <= 3 ? static_cast<int>(level) : 0;
  }
  if (auto it = j.find("folders"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Fail("\"folders\" is not a list");
    // An empty list still sets folders, which Encode then writes as [] rather than null.
    c.folders.emplace();
    for (const auto& item : *it) {
      if (!item.is_string()) return Fail("a folder is not a text");
      c.folders->push_back(item.get<std::string>());
    }
  }
  if (c.level < 1 || c.level > 3) c.level = 1;
  return c;
}

Result<fs::path> FilePath() { return locations::ConfigFile(); }

// Loads for a change: any failure, and no file, count as not paired.
Result<Config> LoadPaired() {
  auto loaded = Load();
  // A damaged or unreadable file is reported as not paired too, not with its own error.
  if (!loaded || !*loaded) return Fail(ErrNotPaired);
  return std::move(**loaded);
}

}  // namespace

std::vector<Approver> Config::Trusted() const {
  // The single approver comes first, followed by the extra ones.
  std::vector<Approver> all{approver};
  all.insert(all.end(), approvers.begin(), approvers.end());
  return all;
}

Result<fs::path> DefaultFolder() {
  auto home = platform::HomeDir();
  if (!home) return home;
  return *home / "Orvane";
}

std::string Encode(const Config& c) {
  OrderedJson j;
  j["server"] = c.server;
  j["deviceId"] = c.device_id;
  j["relayUrl"] = c.relay_url;
  j["approver"] = ApproverJson(c.approver);
  if (!c.approvers.empty()) {
    OrderedJson list = OrderedJson::array();
    for (const auto& a : c.approvers) list.push_back(ApproverJson(a));
    j["approvers"] = std::move(list);
  }
  j["level"] = c.level;
  // An unset folder list is written as null, so a reload keeps it unset rather than empty.
  j["folders"] = c.folders ? OrderedJson(*c.folders) : OrderedJson(nullptr);
  return EncodeJson(j, {.indent = 2});
}

Result<Config> Decode(std::string_view text) {
  // Parses first without exceptions; only damaged text is parsed again to get the library's
  // message.
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    // Say where: the parser's own messages are not meant for people.
    try {
      Json ignored = Json::parse(text);
    } catch (const Json::exception& e) {
      std::string what = e.what();
      // Drops the bracketed identifier that the library's messages begin with, keeping the
      // description of where parsing failed.
      if (auto at = what.find("] "); at != std::string::npos) what.erase(0, at + 2);
      return Failf("config.json is damaged: {}", what);
    }
    return Fail("config.json is damaged");
  }
  auto c = FromJson(j);
  if (!c) return Fail(c.error().Wrap("config.json is damaged"));
  return c;
}

Result<std::optional<Config>> Load() {
  auto path = FilePath();
  if (!path) return std::unexpected(path.error());
  auto text = ReadFile(*path, kMaxFileSize);
  if (!text) {
    // A missing file reads as no config, which LoadPaired counts as not paired.
    if (text.error().Is(ErrNotExist)) return std::optional<Config>();
    return std::unexpected(text.error());
  }
  auto c = Decode(*text);
  if (!c) return std::unexpected(c.error());
  return std::optional<Config>(std::move(*c));
}

Result<std::optional<Config>> Loader::Load() {
  auto path = FilePath();
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return config::Load();  // it says why
  // Taken before the read: should the file change in between, the newer text is kept under
  // the older version, which only makes the next call read it again.
  using std::chrono::time_point_cast;
  Version version{
      .device = st.st_dev,
      .inode = st.st_ino,
      .size = st.st_size,
      .changed = time_point_cast<SystemTime::duration>(platform::ChangedTime(st)),
      .modified = time_point_cast<SystemTime::duration>(platform::ModifiedTime(st))};
  std::lock_guard lock(mu_);
  // A version match returns the kept copy without reading the file; any other result drops it
  // before reading again.
  if (kept_ && kept_->version == version) return std::optional<Config>(kept_->config);
  kept_.reset();
  auto loaded = config::Load();
  // Only a file unchanged for kTrustAfter is kept, since a later write within the timestamps'
  // resolution could leave the same size and times; younger files are read on every call.
  if (loaded && loaded->has_value() &&
      clock_->Now() - std::max(version.changed, version.modified) >= kTrustAfter) {
    kept_ = Decoded{version, **loaded};
  }
  return loaded;
}

Status Save(const Config& c) {
  auto file = FilePath();
  if (!file) return Fail(file.error());
  // The folder is created with mode 0700, and the file is written with mode 0600 and synced.
  if (auto s = MakeDirs(file->parent_path(), 0700); !s) return s;
  return WriteFileAtomic(*file, Encode(c), {.mode = 0600, .sync = true});
}

Status Remove() {
  auto file = FilePath();
  if (!file) return Fail(file.error());
  return RemoveFile(*file);
}

Status SetLevel(int level) {
  if (level < 1 || level > 3) return Fail("the level is 1 (Files), 2 (Apps) or 3 (Full control)");
  auto c = LoadPaired();
  if (!c) return Fail(c.error());
  c->level = level;
  return Save(*c);
}

Status AddFolder(std::string_view path) {
  auto c = LoadPaired();
  if (!c) return Fail(c.error());
  auto abs = AbsPath(path);
  if (!abs) return Fail(abs.error());
  struct stat st;
  if (::stat(abs->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(*abs + " is not a folder");
  }
  if (*abs == "/") return Fail("a whole drive cannot be allowed; choose a folder");
  if (!c->folders) c->folders.emplace();
  for (const auto& f : *c->folders) {
    // Adding a folder that is already listed succeeds without writing the file.
    if (f == *abs) return {};
  }
  c->folders->push_back(*abs);
  return Save(*c);
}

Status RemoveFolder(std::string_view path) {
  auto c = LoadPaired();
  if (!c) return Fail(c.error());
  auto abs = AbsPath(path);
  if (!abs) return Fail(abs.error());
  std::vector<std::string> kept;
  for (auto& f : c->folders.value_or(std::vector<std::string>{})) {
    if (f != *abs) kept.push_back(std::move(f));
  }
  // The list ends up set even when it was unset before, so it is saved as a list, possibly empty.
  c->folders = std::move(kept);
  return Save(*c);
}

}  // namespace orvane::config
