/*
 * Keeps records in insertion order with an open-addressing hash of positions by path, plus a
 * buffer of folded base names. Each name ends in a NUL and all names lie in record order, so a
 * name search can scan the buffer once and map a match back to its record with AtName. Put is the
 * only method that adds records and is where the names, readable_ list and slots are kept in step.
 */
#include "index/internal/table.h"

#include <algorithm>
#include <functional>

#include "base/path.h"
#include "index/internal/content.h"
#include "index/internal/fold.h"

namespace orvane::index {

Record MakeRecord(std::string path, int64_t size, Nanos modified, Nanos created) {
  Record r;
  r.path = std::move(path);
  r.size = size;
  r.modified = modified;
  r.created = created;
  return r;
}

void Table::Reserve(size_t n) {
  records_.reserve(n);
  name_starts_.reserve(n);
  // Reserves about 24 bytes of name per record and grows slots_ to at least twice n.
  names_.reserve(n * 24);
  while (slots_.size() < n * 2) Grow();
}

// Linear probing from the path's hash; returns the slot holding the path or the first empty slot.
// slots_ must not be empty, and its size must be a power of two.
size_t Table::SlotOf(std::string_view path) const {
  size_t mask = slots_.size() - 1;
  size_t slot = std::hash<std::string_view>{}(path) & mask;
  while (slots_[slot] != 0 && records_[slots_[slot] - 1].path != path) slot = (slot + 1) & mask;
  return slot;
}

void Table::Grow() {
  std::vector<uint32_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
  for (uint32_t pos : old) {
    if (pos != 0) slots_[SlotOf(records_[pos - 1].path)] = pos;
  }
}

void Table::Put(Record record) {
  // Keeps at most half the slots full: the first Put grows to 16 slots, and the ninth record grows
  // them to 32.
  if ((records_.size() + 1) * 2 > slots_.size()) Grow();
  size_t slot = SlotOf(record.path);
  // A replacement keeps the earlier name position and readable flag, so the name buffer and
  // readable_ need no change.
  if (slots_[slot] != 0) {
    // The same path has the same name: the name buffer stays in record order.
    Record& prior = records_[slots_[slot] - 1];
    record.name_at = prior.name_at;
    record.name_size = prior.name_size;
    record.readable = prior.readable;
    prior = std::move(record);
    return;
  }
  std::string_view base = BaseName(record.path);
  record.name_at = static_cast<uint32_t>(names_.size());
  AppendFolded(base, names_);
  record.name_size = static_cast<uint32_t>(names_.size() - record.name_at);
  names_.push_back('\0');
  size_t dot = base.rfind('.');
  // A file is readable when its lower-cased extension is one ReadableExt accepts; a name without a
  // dot never is.
  record.readable = dot != std::string_view::npos && ReadableExt(Lower(base.substr(dot + 1)));
  if (record.readable) readable_.push_back(static_cast<uint32_t>(records_.size()));
  name_starts_.push_back(record.name_at);
  records_.push_back(std::move(record));
  slots_[slot] = static_cast<uint32_t>(records_.size());
}

uint32_t Table::Find(std::string_view path) const {
  // Checked first because SlotOf cannot work on an empty table.
  if (slots_.empty()) return kNone;
  uint32_t pos = slots_[SlotOf(path)];
  return pos == 0 ? kNone : pos - 1;
}

// The record whose name starts at or before offset; from must be at most that record's position.
uint32_t Table::AtName(size_t offset, uint32_t from) const {
  auto it = std::upper_bound(name_starts_.begin() + from, name_starts_.end(), offset);
  return it == name_starts_.begin() ? kNone : static_cast<uint32_t>(it - name_starts_.begin() - 1);
}

}  // namespace orvane::index
