// Reading and writing descriptors in a way another task can interrupt: every wait is a poll
// that also watches a stop descriptor, so a relay can end both of its directions and join them.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"

namespace orvane::bridge::internal {

// A pipe whose read end becomes readable, for good, once Stop is called.
class Stopper {
 public:
  Stopper();
  void Stop();
  int fd() const { return read_.get(); }

 private:
  Fd read_, write_;
};

inline const Error ErrStopped{Error::kSentinel, "stopped"};

// Reads what is there, at most `buf.size()` bytes: 0 at the end of the input.
Result<size_t> ReadSome(int fd, std::span<char> buf, const Stopper& stop);

// Writes all of `data`. `what` names the destination in errors.
Status WriteAll(int fd, std::string_view data, const Stopper& stop, std::string_view what);

}  // namespace orvane::bridge::internal
