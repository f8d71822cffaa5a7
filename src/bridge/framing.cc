/*
 * Converts between the browser's length-prefixed frames and line-feed-ended lines, in both
 * directions, over read and write functions supplied by the caller. Headers are built and read one
 * byte at a time, low byte first, so the host's own byte order never matters. CopyFramesToLines
 * streams each frame through a fixed buffer in pieces. CopyLinesToFrames gathers bytes until a
 * line feed, then writes one header followed by the line.
 */
#include "bridge/framing.h"

#include <algorithm>
#include <string>
#include <vector>

namespace orvane::bridge {

Result<uint32_t> DecodeFrameHeader(const FrameHeader& header) {
  uint32_t size = 0;
  // Walks from the highest byte down, shifting earlier bytes up: bytes 10 00 00 00 give 16.
  for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<uint8_t>(header[i]);
  if (size > kMaxFromBrowser) return Fail(ErrTooLarge);
  return size;
}

Result<FrameHeader> EncodeFrameHeader(size_t size) {
  if (size > kMaxToBrowser) return Fail(ErrTooLargeForBrowser);
  FrameHeader header;
  // Byte i takes bits 8i to 8i+7, so 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) header[i] = static_cast<char>(size >> (8 * i) & 0xff);
  return header;
}

namespace {

constexpr size_t kChunk = 64 * 1024;

// Reads until `buf` is full or the input ends; false when it ended first or failed.
bool ReadFull(const ReadFn& read, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = read(buf.subspan(got));
    if (!n || *n == 0) return false;
    got += *n;
  }
  return true;
}

}  // namespace

Status CopyFramesToLines(const ReadFn& read, const WriteFn& write) {
  // The extra byte leaves room for the line feed added after a full 64 KiB piece.
  std::vector<char> buf(kChunk + 1);
  for (;;) {
    FrameHeader header;
    if (!ReadFull(read, header)) return {};
    auto size = DecodeFrameHeader(header);
    if (!size) return {};
    size_t left = *size;
    do {
      size_t want = std::min(left, kChunk);
      if (!ReadFull(read, std::span(buf.data(), want))) return {};
      left -= want;
      // The line feed rides with the last piece.
      if (left == 0) buf[want++] = '\n';
      if (auto s = write({buf.data(), want}); !s) return s;
    } while (left > 0);
  }
}

Status CopyLinesToFrames(const ReadFn& read, const WriteFn& write) {
  std::string pending;
  size_t scanned = 0;
  std::vector<char> buf(kChunk);
  for (;;) {
    // Searching from `scanned` skips bytes already known to hold no line feed, so a long line is
    // not searched again on every read.
    size_t end = pending.find('\n', scanned);
    if (end != std::string::npos) {
      auto header = EncodeFrameHeader(end);
      if (!header) return Fail(header.error());
      if (auto s = write({header->data(), header->size()}); !s) return s;
      if (auto s = write(std::string_view(pending).substr(0, end)); !s) return s;
      pending.erase(0, end + 1);
      scanned = 0;
      continue;
    }
    scanned = pending.size();
    if (pending.size() > kMaxToBrowser) return Fail(ErrTooLargeForBrowser);
    auto n = read(buf);
    if (!n || *n == 0) return {};
    pending.append(buf.data(), *n);
  }
}

}  // namespace orvane::bridge
