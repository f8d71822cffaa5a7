// The box filter behind Downscale, producing target rows a band at a time so that an encoder
// can take the first rows while later ones are still being averaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "screen/image.h"

namespace orvane::screen {

class BoxFilter {
 public:
  // Every target pixel averages the source pixels of its box: columns [x0, x1) and rows
  // [y0, y1), with x0 = floor(x × SW / W), x1 = max(floor((x + 1) × SW / W), x0 + 1) (rows
  // alike), cut to the source. A box with no source pixel in it stays black.
  BoxFilter(const ImageView& source, int width, int height);

  // Target rows come out four bytes a pixel, in the source's channel order: kBgrx for a kBgrx
  // source, kRgbx for the others. The fourth byte is 0.
  PixelFormat format() const { return format_; }

  // Room for the sums of one row; each thread that filters needs its own.
  struct Scratch {
    std::vector<uint16_t> sums16, boxes;
    std::vector<uint32_t> sums32;
  };
  Scratch MakeScratch() const;

  // Writes target rows [first, last) to `dst`, one row every `stride` bytes. Threads may
  // write different rows at once, each with its own scratch.
  void Rows(int first, int last, uint8_t* dst, size_t stride, Scratch& scratch) const;

 private:
  struct Span {
    int first, last;
  };
  static Span SpanOf(int i, double scale, int size);

  void ExactRow(Span rows, uint8_t* dst, Scratch& scratch) const;
  void FastRow(Span rows, uint8_t* dst, Scratch& scratch) const;
  // Per target lane, how to divide a box's sum by its area: see FastDivisorOf.
  struct Divisors {
    std::vector<uint16_t> multiplier, bias;
  };


  ImageView source_;
  int width_;
  int bytes_;  // per source pixel
  PixelFormat format_;
  double sy_;
  std::vector<Span> columns_;
  int widest_ = 1;  // the widest box, in columns
  bool fast_ = false;

  // Fast path: the sums of one box's rows are 16-bit lanes, one per source byte, followed by
  // a spare lane (the fourth lane read past a three-byte pixel) and four zero lanes that a
  // narrow box reads in place of the columns it lacks.
  size_t zero_lane_ = 0;
  // For each target pixel, widest_ lanes: the first lane of each source pixel of its box,
  // or zero_lane_ for the columns a narrower box lacks.
  std::vector<uint32_t> lanes_;
  std::vector<Divisors> divisors_;  // per number of rows in a box
};

}  // namespace orvane::screen
