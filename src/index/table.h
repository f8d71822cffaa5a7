// The in-memory table of the index: one compact record per file and a path lookup.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace orvane::index {

// One indexed file as kept in memory. The fingerprint is held as raw bytes and the folded
// name is kept for name searches, which would otherwise fold every name on every search.
struct Record {
  std::string path;
  std::string folded_name;
  int64_t size = 0;
  Nanos modified{};
  Nanos created{};
  std::array<uint8_t, 32> hash{};
  bool hashed = false;

  bool SameFile(int64_t other_size, Nanos other_modified) const {
    return size == other_size && modified == other_modified;
  }
};

Record MakeRecord(std::string path, int64_t size, Nanos modified, Nanos created);

// Records in insertion order with an open-addressing table of positions keyed by path.
class Table {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  const std::vector<Record>& records() const { return records_; }
  std::vector<Record>& records() { return records_; }
  size_t size() const { return records_.size(); }

  // Adds a record; one whose path is already present replaces the earlier one.
  void Put(Record record);
  // Position of the record for `path`, or kNone.
  uint32_t Find(std::string_view path) const;
  void Reserve(size_t n);

 private:
  void Grow();
  size_t SlotOf(std::string_view path) const;

  std::vector<Record> records_;
  std::vector<uint32_t> slots_;  // positions + 1; 0 is empty
};

}  // namespace orvane::index
