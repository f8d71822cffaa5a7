// Errors are values: a text for the person (plain lower-case English, no final full stop)
// and, for the errors that callers tell apart, an identity.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace orvane {

class Error {
 public:
  struct SentinelTag {};
  static constexpr SentinelTag kSentinel{};

  // A plain error, without identity.
  explicit Error(std::string text) : text_(std::move(text)) {}

  // A sentinel: its own address is its identity. Define sentinels as inline constants in a
  // header, e.g. `inline const Error ErrOutside{Error::kSentinel, "..."};`.
  Error(SentinelTag, std::string text) : text_(std::move(text)), identity_(this) {}

  // An error with another text that compares equal to `sentinel`.
  static Error Like(const Error& sentinel, std::string text) {
    Error e(std::move(text));
    e.identity_ = sentinel.identity_;
    return e;
  }

  Error(const Error&) = default;
  Error(Error&&) noexcept = default;
  Error& operator=(const Error&) = default;
  Error& operator=(Error&&) noexcept = default;

  const std::string& text() const { return text_; }

  // True when this error is `sentinel` or wraps it.
  bool Is(const Error& sentinel) const {
    return identity_ != nullptr && identity_ == sentinel.identity_;
  }

  // "context: cause", keeping the cause's identity.
  Error Wrap(std::string_view context) const {
    return Like(*this, fmt::format("{}: {}", context, text_));
  }

 private:
  std::string text_;
  const Error* identity_ = nullptr;
};

// The value of an operation that may fail, or its error: std::expected, marked so that the
// compiler refuses a dropped result (project code builds with -Werror=unused-result). Where
// dropping one is right, say so with a cast to void.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(Base base) : Base(std::move(base)) {}
};

// Result of an operation that produces nothing but may fail.
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return Fail(fmt::format(format, std::forward<Args>(args)...));
}

// Errors from the C library, worded for people: "open /x/y: permission denied".
Error ErrnoError(std::string_view operation, std::string_view path, int err);

}  // namespace orvane
