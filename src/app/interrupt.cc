#include "app/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace orvane::app {

namespace {

constexpr char kInterrupt = 'i';
constexpr char kQuit = 'q';

// A signal handler may only do async-signal-safe things: it writes one byte to a pipe, and a
// task of ours does the rest.
std::atomic<int> g_wake_fd{-1};
struct sigaction g_previous {};

void OnInterrupt(int) {
  int saved = errno;
  int fd = g_wake_fd.load();
  if (fd >= 0) (void)!::write(fd, &kInterrupt, 1);
  errno = saved;
}

}  // namespace

InterruptScope::InterruptScope(Context ctx) {
  if (::pipe(wake_) != 0) return;  // without a pipe Ctrl+C simply ends the process
  g_wake_fd.store(wake_[1]);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &g_previous);
  listener_ = std::jthread([fd = wake_[0], ctx] {
    char c = 0;
    for (;;) {
      ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == kQuit) return;
      ctx.Cancel();
    }
  });
}

InterruptScope::~InterruptScope() {
  if (wake_[0] < 0) return;
  ::sigaction(SIGINT, &g_previous, nullptr);
  g_wake_fd.store(-1);
  (void)!::write(wake_[1], &kQuit, 1);
  if (listener_.joinable()) listener_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

}  // namespace orvane::app
