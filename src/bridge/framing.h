// Native messaging as the browser speaks it: each message is a 4-byte length in little-endian
// order followed by that many bytes of UTF-8 JSON.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace orvane::bridge {

// The largest message read from the browser; exactly this size is still accepted.
inline constexpr uint32_t kMaxFromBrowser = 64 * 1024 * 1024;
// The largest message the browser takes from a host; exactly this size is still accepted.
inline constexpr size_t kMaxToBrowser = 1024 * 1024;

inline const Error ErrTooLarge{Error::kSentinel, "message too large"};
inline const Error ErrTooLargeForBrowser{Error::kSentinel, "message too large for the browser"};

using FrameHeader = std::array<char, 4>;

// The length a frame header announces; fails with ErrTooLarge above kMaxFromBrowser.
Result<uint32_t> DecodeFrameHeader(const FrameHeader& header);

// The header of a frame of `size` bytes for the browser; fails with ErrTooLargeForBrowser above
// kMaxToBrowser.
Result<FrameHeader> EncodeFrameHeader(size_t size);

// A source of bytes: fills some of the buffer and says how much, 0 at the end.
using ReadFn = std::function<Result<size_t>(std::span<char>)>;
// A sink that takes all of the bytes or fails.
using WriteFn = std::function<Status(std::string_view)>;

// Browser to app: each frame read becomes its message and a line feed, written in pieces as
// they arrive, so a large message is never held whole. Returns without error when the input
// ends, fails, or holds a frame that is too large or ends early (the browser is done); with
// the sink's error when writing fails.
Status CopyFramesToLines(const ReadFn& read, const WriteFn& write);

// App to browser: each line read (its line feed dropped) becomes one frame. Returns without
// error when the input ends or fails (an unfinished last line is dropped); fails with
// ErrTooLargeForBrowser as soon as a line is longer than the browser takes, so no more than
// one message is ever held; or with the sink's error.
Status CopyLinesToFrames(const ReadFn& read, const WriteFn& write);

}  // namespace orvane::bridge
