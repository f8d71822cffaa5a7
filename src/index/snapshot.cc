/*
 * Writes the index to bytes and reads it back, using MessagePack. The bytes hold a map with the
 * keys format, version, entries, events and folders. Each entry is an array of path, size,
 * modified time, created time and either a 32-byte binary fingerprint or nil. Each event is an
 * array of path, kind and time, and each time is an array of seconds, nanoseconds and offset.
 * SnapshotReader checks this layout while parsing and rejects anything else; DecodeSnapshot also
 * requires the whole input to be read.
 */
#include "index/internal/snapshot.h"

#include <algorithm>
#include <limits>

#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

namespace orvane::index {

namespace {

constexpr std::string_view kFormat = "orvane-index";
constexpr uint64_t kVersion = 1;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
// The highest second count for which seconds times 10^9 plus up to 999,999,999 nanoseconds still
// fits in int64, which Time relies on.
constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / kNanosPerSecond - 1;
constexpr int64_t kMaxOffset = 24 * 3600;
constexpr size_t kMaxFolders = 100'000;
constexpr size_t kMaxDepth = 16;
constexpr size_t kMaxPath = 16 * 1024;

// Appends the packer's writes to a string.
struct StringWriter {
  std::string& out;
  void write(const char* data, size_t size) { out.append(data, size); }
};

// Splits nanoseconds into whole seconds and a fraction that is never negative: -1 ns becomes
// second -1 with fraction 999,999,999.
template <typename Packer>
void PackTime(Packer& p, Nanos t, int offset) {
  auto ns = t.time_since_epoch().count();
  int64_t sec = ns / kNanosPerSecond;
  int64_t frac = ns % kNanosPerSecond;
  if (frac < 0) {
    frac += kNanosPerSecond;
    --sec;
  }
  p.pack_array(3);
  p.pack_int64(sec);
  p.pack_uint32(static_cast<uint32_t>(frac));
  p.pack_int32(offset);
}

template <typename Packer>
void PackStr(Packer& p, std::string_view s) {
  p.pack_str(static_cast<uint32_t>(s.size()));
  p.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
}

// Builds the snapshot straight from the parser's events, without an object tree, and
// stops at the first thing out of place.
class SnapshotReader : public msgpack::null_visitor {
 public:
  explicit SnapshotReader(size_t size) : file_size_(size) {}
  bool Complete() const { return depth_ == 0 && saw_format_ && saw_version_; }
  Snapshot Take() { return std::move(snapshot_); }

  // Nil is accepted only as the fingerprint slot (item 4) of an entry, or inside a skipped value.
  bool visit_nil() { return Skipping() || (At(3, kEntries) && index_[3] == 4); }
  bool visit_boolean(bool) { return Skipping(); }
  bool visit_float32(float) { return Skipping(); }
  bool visit_float64(double) { return Skipping(); }
  bool visit_ext(const char*, uint32_t) { return Skipping(); }

  // A string at depth 1 while reading a key names the next section; any other string must sit at
  // one of the positions tested below.
  bool visit_str(const char* data, uint32_t size) {
    std::string_view s(data, size);
    if (depth_ == 1 && in_key_) return Key(s);
    if (Skipping()) return true;
    if (At(1, kFormatField)) return saw_format_ = s == kFormat;
    if (At(2, kFolders)) {
      snapshot_.folders.emplace_back(s);
      return true;
    }
    // Item 0 of an entry is its path.
    if (At(3, kEntries) && index_[3] == 0) {
      // Real paths are far shorter; this bounds the name buffer.
      if (s.size() > kMaxPath) return false;
      path_ = s;
      return true;
    }
    if (At(3, kEvents) && index_[3] == 0) {
      event_.path = s;
      return true;
    }
    if (At(3, kEvents) && index_[3] == 1) {
      event_.kind = s;
      // Only the three known event kinds are accepted.
      return s == "added" || s == "changed" || s == "removed";
    }
    return false;
  }

  // At depth 1 this can only be the version value, which must equal kVersion; item 1 of an entry
  // is its size, and every other integer must be a part of a time.
  bool visit_positive_integer(uint64_t v) {
    if (InKey()) return false;
    if (Skipping()) return true;
    if (At(1, kVersionField)) return saw_version_ = v == kVersion;
    if (At(3, kEntries) && index_[3] == 1) {
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
      size_ = static_cast<int64_t>(v);
      return true;
    }
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    return TimePart(static_cast<int64_t>(v));
  }

  // Negative numbers can only be parts of a time, so a negative size or version is rejected.
  bool visit_negative_integer(int64_t v) { return !InKey() && (Skipping() || TimePart(v)); }

  // A binary value is accepted only as an entry's fingerprint and only with the exact digest size.
  bool visit_bin(const char* data, uint32_t size) {
    if (InKey()) return false;
    if (Skipping()) return true;
    if (!At(3, kEntries) || index_[3] != 4 || size != hash_.size()) return false;
    std::copy(data, data + size, hash_.begin());
    hashed_ = true;
    return true;
  }

  // The top value must be a map, so an array at depth 0 fails. Nesting is limited to kMaxDepth,
  // which also keeps index_ in range.
  bool start_array(uint32_t n) {
    if (depth_ == 0 || depth_ >= kMaxDepth || InKey()) return false;
    if (!Skipping()) {
      // Each array must have the expected length at its place: section lists within their limits,
      // entries of 5, events of 3, and times of 3 at an entry's items 2 and 3 or an event's item
      // 2.
      bool fits = (At(1, kEntries) && n <= kMaxEntries) || (At(1, kEvents) && n <= kMaxEvents) ||
                  (At(1, kFolders) && n <= kMaxFolders) || (At(2, kEntries) && n == 5) ||
                  (At(2, kEvents) && n == 3) || (At(3, kEntries) && n == 3 &&
                                                 (index_[3] == 2 || index_[3] == 3)) ||
                  (At(3, kEvents) && n == 3 && index_[3] == 2);
      if (!fits) return false;
      // Reserve for the entries the file can really hold (about 30 bytes each at least).
      if (At(1, kEntries)) snapshot_.entries.Reserve(std::min<size_t>(n, file_size_ / 30));
    }
    Open();
    // A new record starts without a fingerprint, so a nil slot leaves hashed_ false.
    if (depth_ == 3) hashed_ = false;
    return true;
  }
  bool start_array_item() {
    ++index_[depth_];
    return true;
  }
  // Closing a time array stores the time, and closing a record array stores the record; a record
  // refused at its limit fails the parse.
  bool end_array() {
    if (!Skipping()) {
      if (depth_ == 4) Time();
      if (depth_ == 3 && !EndRecord()) return false;
    }
    --depth_;
    return true;
  }

  // A map is allowed only as the top value or inside a value that is being skipped.
  bool start_map(uint32_t) {
    if (depth_ >= kMaxDepth || InKey() || (depth_ != 0 && !Skipping())) return false;
    Open();
    return true;
  }
  bool start_map_key() {
    if (depth_ == 1) in_key_ = true;
    return true;
  }
  bool end_map_key() {
    if (depth_ == 1) in_key_ = false;
    return true;
  }
  bool end_map() {
    --depth_;
    return true;
  }

 private:
  enum Section { kNoSection, kFormatField, kVersionField, kEntries, kEvents, kFolders, kUnknown };

  bool At(size_t depth, Section section) const { return depth_ == depth && section_ == section; }
  // Keys of the snapshot's own map are texts only.
  bool InKey() const { return depth_ == 1 && in_key_; }
  // Inside a value of an unknown key every element is accepted and ignored; keys at depth 1 are
  // not skipped, so the next key can still be read.
  bool Skipping() const { return section_ == kUnknown && depth_ >= 1 && !in_key_; }

  void Open() {
    ++depth_;
    index_[depth_] = -1;
  }

  // Sets the section for the value that follows; any other key makes that value skipped.
  bool Key(std::string_view key) {
    section_ = key == "format"    ? kFormatField
               : key == "version" ? kVersionField
               : key == "entries" ? kEntries
               : key == "events"  ? kEvents
               : key == "folders" ? kFolders
                                  : kUnknown;
    return true;
  }

  // Stores one of the three time parts by its index, rejecting seconds beyond kMaxSeconds,
  // fractions outside [0, 10^9) and offsets beyond a day.
  bool TimePart(int64_t v) {
    if (depth_ != 4 || (section_ != kEntries && section_ != kEvents)) return false;
    int i = index_[4];
    if (i == 0 && (v > kMaxSeconds || v < -kMaxSeconds)) return false;
    if (i == 1 && (v < 0 || v >= kNanosPerSecond)) return false;
    if (i == 2 && (v > kMaxOffset || v < -kMaxOffset)) return false;
    time_[i] = v;
    return true;
  }

  // An entry's item 2 is its modified time and any other time item its created time; entry offsets
  // are dropped. The parts are reset so that each time starts from zero.
  void Time() {
    ZonedTime t{Nanos(std::chrono::nanoseconds(time_[0] * kNanosPerSecond + time_[1])),
                static_cast<int>(time_[2])};
    int field = index_[3];
    if (section_ == kEvents) {
      event_.at = t;
    } else if (field == 2) {
      modified_ = t.time;
    } else {
      created_ = t.time;
    }
    time_[0] = time_[1] = time_[2] = 0;
  }

  // Events and entries are capped at kMaxEvents and kMaxEntries; an entry goes through Table::Put,
  // so a repeated path replaces the earlier record.
  bool EndRecord() {
    if (section_ == kEvents) {
      if (snapshot_.events.size() >= kMaxEvents) return false;
      snapshot_.events.push_back(std::move(event_));
      event_ = {};
      return true;
    }
    if (snapshot_.entries.size() >= kMaxEntries) return false;
    Record r = MakeRecord(std::move(path_), size_, modified_, created_);
    r.hash = hash_;
    r.hashed = hashed_;
    snapshot_.entries.Put(std::move(r));
    path_.clear();
    return true;
  }

  const size_t file_size_;
  Snapshot snapshot_;
  size_t depth_ = 0;
  // The index of the current item at each depth; Open sets it to -1 and each array item adds one,
  // so the first item is 0.
  int index_[kMaxDepth + 1] = {};
  bool in_key_ = false;
  Section section_ = kNoSection;
  bool saw_format_ = false;
  bool saw_version_ = false;

  std::string path_;
  int64_t size_ = 0;
  Nanos modified_{};
  Nanos created_{};
  std::array<uint8_t, 32> hash_{};
  bool hashed_ = false;
  Event event_;
  int64_t time_[3] = {};
};

}  // namespace

// The estimate of 72 bytes per entry beyond its path only sizes the reservation; entry times are
// written with offset 0, while event times keep their own offset.
std::string EncodeSnapshot(const std::vector<Record>& entries, const std::vector<Event>& events,
                           const std::vector<std::string>& folders) {
  std::string bytes;
  size_t guess = 64;
  for (const Record& r : entries) guess += r.path.size() + 72;
  bytes.reserve(guess);
  StringWriter out{bytes};
  msgpack::packer<StringWriter> p(out);
  p.pack_map(5);
  PackStr(p, "format");
  PackStr(p, kFormat);
  PackStr(p, "version");
  p.pack_uint64(kVersion);
  PackStr(p, "entries");
  p.pack_array(static_cast<uint32_t>(entries.size()));
  for (const Record& r : entries) {
    p.pack_array(5);
    PackStr(p, r.path);
    p.pack_int64(r.size);
    PackTime(p, r.modified, 0);
    PackTime(p, r.created, 0);
    if (r.hashed) {
      p.pack_bin(static_cast<uint32_t>(r.hash.size()));
      p.pack_bin_body(reinterpret_cast<const char*>(r.hash.data()),
                      static_cast<uint32_t>(r.hash.size()));
    } else {
      p.pack_nil();
    }
  }
  PackStr(p, "events");
  p.pack_array(static_cast<uint32_t>(events.size()));
  for (const Event& e : events) {
    p.pack_array(3);
    PackStr(p, e.path);
    PackStr(p, e.kind);
    PackTime(p, e.at.time, e.at.offset_seconds);
  }
  PackStr(p, "folders");
  p.pack_array(static_cast<uint32_t>(folders.size()));
  for (const std::string& f : folders) PackStr(p, f);
  return bytes;
}

// The parser calls the reader for every value; any false return, thrown exception or bad layout
// ends in the same failure.
Result<Snapshot> DecodeSnapshot(std::string_view data) {
  SnapshotReader reader(data.size());
  size_t offset = 0;
  bool parsed = false;
  try {
    parsed = msgpack::parse(data.data(), data.size(), offset, reader);
  } catch (const std::exception&) {
    parsed = false;
  }
  // Rejects trailing bytes after the map, and input that lacks a valid format or version or ends
  // before the map is closed.
  if (!parsed || offset != data.size() || !reader.Complete()) {
    return Fail("the index file is damaged or of another kind");
  }
  return reader.Take();
}

}  // namespace orvane::index
