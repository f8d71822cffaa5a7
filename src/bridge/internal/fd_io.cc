#include "bridge/internal/fd_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace orvane::bridge::internal {

namespace {

// Small writes never block once the descriptor is writable, so a stop is never kept waiting
// behind a reader that has gone quiet.
constexpr size_t kWriteChunk = 64 * 1024;

// Waits until `fd` is ready for `events` or the stop comes.
Status Await(int fd, short events, const Stopper& stop) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("poll", "", errno));
    }
    if (p[1].revents != 0) return Fail(ErrStopped);
    if (p[0].revents != 0) return {};
  }
}

bool IsSocket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

Stopper::Stopper() {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();  // out of descriptors before the relay even began
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  read_ = Fd(fds[0]);
  write_ = Fd(fds[1]);
}

void Stopper::Stop() {
  // One byte stays in the pipe, so every later poll sees it too.
  char x = 1;
  (void)!::write(write_.get(), &x, 1);
}

Result<size_t> ReadSome(int fd, std::span<char> buf, const Stopper& stop) {
  for (;;) {
    if (auto ready = Await(fd, POLLIN, stop); !ready) return Fail(ready.error());
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR || errno == EAGAIN) continue;
    return Fail(ErrnoError("read", "", errno));
  }
}

Status WriteAll(int fd, std::string_view data, const Stopper& stop, std::string_view what) {
  bool socket = IsSocket(fd);
  while (!data.empty()) {
    if (auto ready = Await(fd, POLLOUT, stop); !ready) return ready;
    size_t chunk = std::min(data.size(), kWriteChunk);
    // A closed peer is an error to report, never a signal that ends the process.
    ssize_t n =
        socket ? ::send(fd, data.data(), chunk, MSG_NOSIGNAL) : ::write(fd, data.data(), chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(ErrnoError("write", what, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace orvane::bridge::internal
