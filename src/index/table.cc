#include "index/table.h"

#include <functional>

#include "index/fold.h"

namespace orvane::index {

Record MakeRecord(std::string path, int64_t size, Nanos modified, Nanos created) {
  Record r;
  r.folded_name = Fold(BaseName(path));
  r.path = std::move(path);
  r.size = size;
  r.modified = modified;
  r.created = created;
  return r;
}

void Table::Reserve(size_t n) {
  records_.reserve(n);
  while (slots_.size() < n * 2) Grow();
}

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
  if ((records_.size() + 1) * 2 > slots_.size()) Grow();
  size_t slot = SlotOf(record.path);
  if (slots_[slot] != 0) {
    records_[slots_[slot] - 1] = std::move(record);
    return;
  }
  records_.push_back(std::move(record));
  slots_[slot] = static_cast<uint32_t>(records_.size());
}

uint32_t Table::Find(std::string_view path) const {
  if (slots_.empty()) return kNone;
  uint32_t pos = slots_[SlotOf(path)];
  return pos == 0 ? kNone : pos - 1;
}

}  // namespace orvane::index
