#include "check/internal/wherefroms.h"

#include <cstdint>
#include <optional>

#include "base/text.h"

namespace orvane::check {

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr size_t kTrailerSize = 32;
// UTF-16 text grows by at most half again as UTF-8, so a list's text fits twice its data.
constexpr uint64_t kTextPerByte = 2;

// A big-endian unsigned integer of 1 to 8 bytes.
uint64_t BigEndian(std::string_view bytes) {
  uint64_t v = 0;
  for (unsigned char c : bytes) v = (v << 8) | c;
  return v;
}

std::string Utf16BigEndianToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<char16_t>((static_cast<unsigned char>(bytes[2 * i]) << 8) |
                                 static_cast<unsigned char>(bytes[2 * i + 1]));
  };
  for (size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char16_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner stands for no character.
    AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacementChar : char32_t(u));
  }
  return out;
}

class Plist {
 public:
  explicit Plist(std::string_view data) : data_(data) {}

  // Reads the trailer; false when any of its numbers does not fit the data.
  bool Open() {
    if (data_.size() < 40 || !data_.starts_with(kMagic)) return false;
    std::string_view trailer = data_.substr(data_.size() - kTrailerSize);
    offset_size_ = static_cast<unsigned char>(trailer[6]);
    ref_size_ = static_cast<unsigned char>(trailer[7]);
    count_ = BigEndian(trailer.substr(8, 8));
    top_ = BigEndian(trailer.substr(16, 8));
    table_ = BigEndian(trailer.substr(24, 8));
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return false;
    if (count_ < 1 || count_ > kMaxPlistObjects || top_ >= count_) return false;
    // count_ and offset_size_ are small, so the product cannot overflow.
    return table_ < data_.size() && count_ * offset_size_ <= data_.size() - table_;
  }

  std::vector<std::string> List() const {
    auto top = Offset(top_);
    if (!top) return {};
    unsigned char marker = static_cast<unsigned char>(data_[*top]);
    if (marker >> 4 != 0xA) {
      auto s = String(*top);
      if (!s) return {};
      return {std::move(*s)};
    }
    auto array = Content(*top);
    if (!array) return {};
    auto [start, length] = *array;
    if (length > (data_.size() - start) / ref_size_) return {};
    std::vector<std::string> list;
    uint64_t budget = kTextPerByte * data_.size();
    for (uint64_t i = 0; i < length; ++i) {
      uint64_t ref = BigEndian(data_.substr(start + i * ref_size_, ref_size_));
      auto offset = Offset(ref);
      if (!offset) continue;
      auto s = String(*offset);
      if (!s || s->empty()) continue;
      // References may name one long string over and over; a real list never holds more
      // text than its own data could spell out.
      if (s->size() > budget) break;
      budget -= s->size();
      list.push_back(std::move(*s));
    }
    return list;
  }

 private:
  struct Span {
    uint64_t start;   // where the content begins
    uint64_t length;  // as the marker counts it: bytes, code units or references
  };

  // Where object `n` begins; nothing for an unknown object or an offset outside the objects.
  std::optional<uint64_t> Offset(uint64_t n) const {
    if (n >= count_) return std::nullopt;
    uint64_t at = BigEndian(data_.substr(table_ + n * offset_size_, offset_size_));
    if (at < kMagic.size() || at >= table_) return std::nullopt;
    return at;
  }

  // The length in the marker's low four bits, or in the integer object after it when those
  // are all set.
  std::optional<Span> Content(uint64_t at) const {
    uint64_t length = static_cast<unsigned char>(data_[at]) & 0x0F;
    if (length != 0x0F) return Span{at + 1, length};
    if (at + 1 >= data_.size()) return std::nullopt;
    unsigned char int_marker = static_cast<unsigned char>(data_[at + 1]);
    if (int_marker >> 4 != 0x1) return std::nullopt;
    unsigned k = int_marker & 0x0F;
    if (k > 2) return std::nullopt;  // 1, 2 or 4 bytes
    uint64_t bytes = uint64_t{1} << k;
    if (bytes > data_.size() - (at + 2)) return std::nullopt;
    return Span{at + 2 + bytes, BigEndian(data_.substr(at + 2, bytes))};
  }

  std::optional<std::string> String(uint64_t at) const {
    unsigned kind = static_cast<unsigned char>(data_[at]) >> 4;
    if (kind != 0x5 && kind != 0x6) return std::nullopt;
    auto span = Content(at);
    if (!span) return std::nullopt;
    uint64_t bytes = kind == 0x5 ? span->length : span->length * 2;  // at most 2^33
    if (span->start > data_.size() || bytes > data_.size() - span->start) return std::nullopt;
    std::string_view content = data_.substr(span->start, bytes);
    return kind == 0x5 ? std::string(content) : Utf16BigEndianToUtf8(content);
  }

  std::string_view data_;
  uint64_t offset_size_ = 0, ref_size_ = 0, count_ = 0, top_ = 0, table_ = 0;
};

}  // namespace

std::vector<std::string> WhereFroms(std::string_view data) {
  Plist plist(data);
  if (!plist.Open()) return {};
  return plist.List();
}

}  // namespace orvane::check
