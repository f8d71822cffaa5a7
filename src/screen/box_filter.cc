#include "screen/internal/box_filter.h"

#include <algorithm>
#include <cstring>

namespace orvane::screen {

namespace {

// Boxes of up to this many pixels take the fast path (every screen of up to four times the
// frame's size in each direction). Its division is exact because of it: see FastDivisorOf.
constexpr int kFastMaxArea = 16;

uint64_t Load64(const uint16_t* lanes) {
  uint64_t v;
  std::memcpy(&v, lanes, sizeof v);
  return v;
}

// floor(n / d) == ((n + bias) * m) >> 16 (the high half of a 16-bit product) with m =
// ceil(2^16 / d) and no bias whenever n * d < 2^16, which holds for every box sum n (at most
// 255 * d) up to kFastMaxArea. For d = 1 that m does not fit 16 bits: m = 2^16 - 1 with a bias
// of 1 gives floor((n + 1) - (n + 1) / 2^16) = n for every n below 2^16 - 1.
struct FastDivisor {
  uint16_t m, bias;
};
constexpr FastDivisor FastDivisorOf(uint32_t d) {
  if (d == 1) return {0xFFFF, 1};
  return {static_cast<uint16_t>(((uint32_t{1} << 16) + d - 1) / d), 0};
}

// The box sums of one target row: for each target pixel the 64-bit words of its columns
// added up, `lanes` naming each word's first lane, kWide a pixel.
template <int kWide>
void AddBoxes(const uint16_t* sums, const uint32_t* lanes, int width, uint16_t* boxes) {
  for (int x = 0; x < width; ++x, lanes += kWide, boxes += 4) {
    uint64_t box = 0;
    for (int j = 0; j < kWide; ++j) box += Load64(sums + lanes[j]);
    std::memcpy(boxes, &box, sizeof box);
  }
}

// floor(n / d) == (n * Reciprocal(d)) >> 48 whenever n * d < 2^48: for boxes of fewer than
// kExactBelow pixels. Larger boxes, from extreme size ratios only, divide.
constexpr uint64_t kExactBelow = uint64_t{1} << 20;
constexpr uint64_t Reciprocal(uint64_t d) { return (uint64_t{1} << 48) / d + 1; }

// Adds one source row's bytes into `sums`. Summing the padding byte of four-byte pixels too
// keeps the loops plain widening adds that the compiler vectorises.
template <typename Sum>
void AddRow(const uint8_t* row, size_t bytes, Sum* sums) {
  for (size_t i = 0; i < bytes; ++i) sums[i] += row[i];
}
template <typename Sum>
void CopyRow(const uint8_t* row, size_t bytes, Sum* sums) {
  for (size_t i = 0; i < bytes; ++i) sums[i] = row[i];
}

// Writes one target row from the column sums of its source rows: each target pixel averages
// the sums of its columns. `by[w]` is the area of a box `w` columns wide, or its reciprocal
// when kMultiply. Output channels keep the source's order.
template <bool kMultiply, int kBytes>
void AverageRow(const uint32_t* sums, const auto& columns, const uint64_t* by, uint8_t* dst) {
  for (const auto& cols : columns) {
    int span = cols.last - cols.first;
    uint64_t c[3] = {0, 0, 0};
    if (span > 0) {
      for (const uint32_t* s = sums + cols.first * kBytes; s < sums + cols.last * kBytes;
           s += kBytes) {
        c[0] += s[0];
        c[1] += s[1];
        c[2] += s[2];
      }
      uint64_t k = by[span];
      for (uint64_t& v : c) v = kMultiply ? (v * k) >> 48 : v / k;
    }  // an empty box stays black
    dst[0] = static_cast<uint8_t>(c[0]);
    dst[1] = static_cast<uint8_t>(c[1]);
    dst[2] = static_cast<uint8_t>(c[2]);
    dst[3] = 0;
    dst += 4;
  }
}

}  // namespace

BoxFilter::Span BoxFilter::SpanOf(int i, double scale, int size) {
  int first = static_cast<int>(i * scale);
  int last = std::max(static_cast<int>((i + 1) * scale), first + 1);
  return {std::min(first, size), std::min(last, size)};
}

BoxFilter::BoxFilter(const ImageView& source, int width, int height)
    : source_(source),
      width_(width),
      bytes_(BytesPerPixel(source.format)),
      format_(source.format == PixelFormat::kBgrx ? PixelFormat::kBgrx : PixelFormat::kRgbx),
      sy_(static_cast<double>(source.height) / height) {
  double sx = static_cast<double>(source.width) / width;
  columns_.resize(width);
  for (int x = 0; x < width; ++x) {
    columns_[x] = SpanOf(x, sx, source.width);
    widest_ = std::max(widest_, columns_[x].last - columns_[x].first);
  }
  int tallest = 1;
  for (int y = 0; y < height; ++y) {
    Span rows = SpanOf(y, sy_, source.height);
    tallest = std::max(tallest, rows.last - rows.first);
  }
  // Shrinking only, so that no box is empty, and small boxes.
  fast_ = width <= source.width && height <= source.height && widest_ * tallest <= kFastMaxArea;
  if (!fast_) return;
  zero_lane_ = static_cast<size_t>(source.width) * bytes_ + 1;
  lanes_.resize(static_cast<size_t>(widest_) * width);
  for (int x = 0; x < width; ++x) {
    const Span& cols = columns_[x];
    for (int j = 0; j < widest_; ++j) {
      lanes_[static_cast<size_t>(x) * widest_ + j] =
          cols.first + j < cols.last ? static_cast<uint32_t>((cols.first + j) * bytes_)
                                     : static_cast<uint32_t>(zero_lane_);
    }
  }
  divisors_.resize(tallest + 1);
  for (int row_count = 1; row_count <= tallest; ++row_count) {
    Divisors& d = divisors_[row_count];
    d.multiplier.resize(static_cast<size_t>(width) * 4);
    d.bias.resize(static_cast<size_t>(width) * 4);
    for (int x = 0; x < width; ++x) {
      FastDivisor k = FastDivisorOf(row_count * (columns_[x].last - columns_[x].first));
      for (int lane = 0; lane < 3; ++lane) {
        d.multiplier[x * 4 + lane] = k.m;
        d.bias[x * 4 + lane] = k.bias;
      }
      d.multiplier[x * 4 + 3] = d.bias[x * 4 + 3] = 0;  // the fourth byte comes out 0
    }
  }
}

BoxFilter::Scratch BoxFilter::MakeScratch() const {
  Scratch scratch;
  size_t row_bytes = static_cast<size_t>(source_.width) * bytes_;
  if (fast_) {
    scratch.sums16.assign(zero_lane_ + 4, 0);
    scratch.boxes.resize(static_cast<size_t>(width_) * 4);
  } else {
    scratch.sums32.resize(row_bytes);
  }
  return scratch;
}

void BoxFilter::Rows(int first, int last, uint8_t* dst, size_t stride,
                     Scratch& scratch) const {
  for (int y = first; y < last; ++y, dst += stride) {
    Span rows = SpanOf(y, sy_, source_.height);
    if (fast_) {
      FastRow(rows, dst, scratch);
    } else {
      ExactRow(rows, dst, scratch);
    }
  }
}

// Four channels of a pixel travel as one 64-bit word of 16-bit lanes: a box's sums fit a lane
// (at most 255 × 16), so adding words adds the channels without carries between them.
void BoxFilter::FastRow(Span rows, uint8_t* dst, Scratch& scratch) const {
  const size_t row_bytes = static_cast<size_t>(source_.width) * bytes_;
  const int width = width_;
  uint16_t* sums = scratch.sums16.data();
  const uint8_t* row = source_.pixels + static_cast<size_t>(rows.first) * source_.stride;
  CopyRow(row, row_bytes, sums);
  for (int r = rows.first + 1; r < rows.last; ++r) {
    row += source_.stride;
    AddRow(row, row_bytes, sums);
  }
  uint16_t* boxes = scratch.boxes.data();
  const uint32_t* lanes = lanes_.data();
  switch (widest_) {
    case 1:
      AddBoxes<1>(sums, lanes, width, boxes);
      break;
    case 2:
      AddBoxes<2>(sums, lanes, width, boxes);
      break;
    case 3:
      AddBoxes<3>(sums, lanes, width, boxes);
      break;
    case 4:
      AddBoxes<4>(sums, lanes, width, boxes);
      break;
    default:
      for (int x = 0; x < width; ++x) {
        uint64_t box = 0;
        for (int j = 0; j < widest_; ++j) box += Load64(sums + lanes[x * widest_ + j]);
        std::memcpy(boxes + x * 4, &box, sizeof box);
      }
  }
  const Divisors& by = divisors_[rows.last - rows.first];
  const uint16_t* m = by.multiplier.data();
  const uint16_t* bias = by.bias.data();
  for (size_t i = 0, n = static_cast<size_t>(width) * 4; i < n; ++i) {
    uint32_t biased = static_cast<uint16_t>(boxes[i] + bias[i]);
    dst[i] = static_cast<uint8_t>((biased * m[i]) >> 16);
  }
}

void BoxFilter::ExactRow(Span rows, uint8_t* dst, Scratch& scratch) const {
  uint64_t row_count = rows.last - rows.first;
  if (row_count == 0) {  // past the source's last row: stays black
    std::memset(dst, 0, static_cast<size_t>(width_) * 4);
    return;
  }
  size_t row_bytes = static_cast<size_t>(source_.width) * bytes_;
  uint32_t* sums = scratch.sums32.data();
  std::fill(sums, sums + row_bytes, 0);
  for (int r = rows.first; r < rows.last; ++r) {
    AddRow(source_.pixels + static_cast<size_t>(r) * source_.stride, row_bytes, sums);
  }
  // Sources are at most 65535 rows high (the limit of JPEG and X11), so a column's sum fits
  // 32 bits.
  std::vector<uint64_t> by(widest_ + 1);
  bool multiply = row_count * widest_ < kExactBelow;
  for (int span = 1; span <= widest_; ++span) {
    by[span] = multiply ? Reciprocal(row_count * span) : row_count * span;
  }
  if (bytes_ == 3) {
    multiply ? AverageRow<true, 3>(sums, columns_, by.data(), dst)
             : AverageRow<false, 3>(sums, columns_, by.data(), dst);
  } else {
    multiply ? AverageRow<true, 4>(sums, columns_, by.data(), dst)
             : AverageRow<false, 4>(sums, columns_, by.data(), dst);
  }
}

}  // namespace orvane::screen
