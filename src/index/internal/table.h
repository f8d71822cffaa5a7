// The in-memory table of the index: one compact record per file, a path lookup, and the
// folded file names of all records in one buffer, so that a name search reads memory in
// order the way grep reads a file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace orvane::index {

// One indexed file as kept in memory; the fingerprint is held as raw bytes.
struct Record {
  std::string path;
  int64_t size = 0;
  Nanos modified{};
  Nanos created{};
  uint32_t name_at = 0;  // the folded base name in the table's name buffer
  uint32_t name_size = 0;
  bool hashed = false;
  bool readable = false;  // its text can be searched
  std::array<uint8_t, 32> hash{};

  bool SameFile(int64_t other_size, Nanos other_modified) const {
    return size == other_size && modified == other_modified;
  }
};

Record MakeRecord(std::string path, int64_t size, Nanos modified, Nanos created);

// Records in insertion order, an open-addressing table of positions keyed by path, and the
// name buffer: each record's folded base name followed by a NUL, in record order.
class Table {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  const std::vector<Record>& records() const { return records_; }
  // Mutable access for fingerprints only: paths and names must not change.
  Record& at(uint32_t pos) { return records_[pos]; }
  size_t size() const { return records_.size(); }

  // Adds a record; one whose path is already present replaces the earlier one in place.
  void Put(Record record);
  // Position of the record for `path`, or kNone.
  uint32_t Find(std::string_view path) const;
  void Reserve(size_t n);

  std::string_view Name(const Record& r) const { return {names_.data() + r.name_at, r.name_size}; }
  const std::string& names() const { return names_; }
  // The record whose name covers `offset` in the name buffer, looking from record `from` on.
  uint32_t AtName(size_t offset, uint32_t from = 0) const;
  // Positions of the records whose text can be searched, in record order.
  const std::vector<uint32_t>& readable() const { return readable_; }

 private:
  void Grow();
  size_t SlotOf(std::string_view path) const;

  std::vector<Record> records_;
  std::vector<uint32_t> slots_;  // positions + 1; 0 is empty
  std::string names_;
  std::vector<uint32_t> name_starts_;  // name_at of each record, for finding names by offset
  std::vector<uint32_t> readable_;
};

}  // namespace orvane::index
