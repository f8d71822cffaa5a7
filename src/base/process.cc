/*
 * Starts external programs by fork and execve. MakePlan resolves the program and copies arguments
 * and environment into a ChildPlan before fork; ExecChild resets signals, takes its own process
 * group, places the standard streams, closes other descriptors and sends a failed start's errno
 * through a close-on-exec report pipe. RunProcess polls the output pipes, a wake pipe written by
 * the context hook and an exit descriptor, kills the group on timeout or cancellation and reaps
 * it. StartDetached forks twice; TailBuffer keeps a stream's last bytes.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fd.h"
#include "platform/process.h"

extern char** environ;

namespace orvane {

namespace {

using Steady = std::chrono::steady_clock;

// Keeps descriptors clear of 0, 1 and 2, so that setting up the child's standard streams
// never overwrites one of them before it is used.
Fd High(int fd) {
  // A descriptor of 0 to 2 is duplicated to the lowest free number from 3 with close-on-exec and
  // the original closed; a failed duplicate yields an Fd that is not ok.
  if (fd < 0 || fd > 2) return Fd(fd);
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return Fd(moved);
}

Result<std::pair<Fd, Fd>> MakePipe() {
  int fds[2];
  if (int err = platform::MakeCloexecPipe(fds); err != 0) {
    return std::unexpected(ErrnoError("pipe", "", err));
  }
  Fd r = High(fds[0]);
  Fd w = High(fds[1]);
  if (!r.ok() || !w.ok()) return std::unexpected(ErrnoError("pipe", "", errno));
  return std::pair{std::move(r), std::move(w)};
}

// The last NAME= entry wins, e.g. "PATH=/a" then "PATH=/b" gives "/b"; with no entry the result is
// empty.
std::string EnvValue(const std::vector<std::string>& env, std::string_view name) {
  std::string value;
  for (const auto& entry : env) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      value = entry.substr(name.size() + 1);
    }
  }
  return value;
}


// Everything the child needs, prepared before fork: after fork only async-signal-safe
// calls are allowed, so nothing is allocated there.
struct ChildPlan {
  std::string program;
  std::vector<std::string> arg_store;
  std::vector<std::string> env_store;
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* dir = nullptr;
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  int report_fd = -1;  // close-on-exec pipe that carries errno when exec fails
  int max_fd = 1024;
};

Result<ChildPlan> MakePlan(const ProcessOptions& options) {
  if (options.args.empty() || options.args[0].empty()) return Fail("no program to start");
  ChildPlan plan;
  auto program = LookPath(options.args[0], SearchPathFor(options));
  if (!program) return std::unexpected(program.error());
  plan.program = *program;
  plan.arg_store = options.args;
  if (options.env) {
    plan.env_store = *options.env;
  } else {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) plan.env_store.emplace_back(*e);
  }
  // The char* arrays point into arg_store and env_store, so those stores must not change after
  // this; each array ends with the null execve needs.
  for (auto& a : plan.arg_store) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  for (auto& e : plan.env_store) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  if (!options.dir.empty()) plan.dir = options.dir.c_str();
  long max = ::sysconf(_SC_OPEN_MAX);
  // sysconf gives -1 when the limit is unknown; the clamp turns that into 256 and caps large
  // limits at 65536.
  plan.max_fd = static_cast<int>(std::clamp(max, 256L, 65536L));
  return plan;
}

// Closes descriptors from `first` up to `last_excl`, or all from `first` on when
// `last_excl` is negative.
void CloseFrom(int first, int last_excl, int max_fd) {
  // Example: CloseFrom(3, 7, n) closes 3 to 6; close_range takes an inclusive last, hence
  // last_excl - 1, and ~0U reaches every descriptor. Otherwise the loop closes up to max_fd.
  if (last_excl >= 0 && first >= last_excl) return;
#if defined(__linux__) && defined(SYS_close_range)
  unsigned last = last_excl < 0 ? ~0U : static_cast<unsigned>(last_excl - 1);
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
  int end = last_excl < 0 ? max_fd + 1 : last_excl;
  for (int fd = first; fd < end; ++fd) ::close(fd);
}

// dup2 onto the same number changes nothing and would keep the close-on-exec flag these
// descriptors carry, so the flag is cleared directly.
void PlaceFd(int from, int to) {
  if (from == to) {
    ::fcntl(to, F_SETFD, 0);
  } else {
    ::dup2(from, to);
  }
}

[[noreturn]] void ExecChild(const ChildPlan& plan) {
  // Signals caught or ignored here must not stay so in the new program.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Every signal returns to its default action and none stays blocked; setpgid then gives the
  // program its own group, so KillGroup reaches its descendants too.
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setpgid(0, 0);
  // All sources are 3 or above, so placing 0, 1 and 2 in order never overwrites one still to be
  // copied.
  PlaceFd(plan.in_fd, 0);
  PlaceFd(plan.out_fd, 1);
  PlaceFd(plan.err_fd, 2);
  int err = 0;
  if (plan.dir != nullptr && ::chdir(plan.dir) != 0) {
    err = errno;
  } else {
    // Nothing but the standard streams passes into the program.
    CloseFrom(3, plan.report_fd, plan.max_fd);
    // The report pipe survives the closing; being close-on-exec, it closes itself when execve
    // succeeds and the parent reads end-of-file.
    CloseFrom(plan.report_fd + 1, -1, plan.max_fd);
    ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    err = errno;
  }
  // Reached only when chdir or execve failed: the errno goes to the parent, then exit 127.
  ssize_t ignored = ::write(plan.report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Reads the exec report: nothing when the program started, else its errno.
int ReadReport(int fd) {
  // End-of-file before a whole int arrives, even at once, counts as a started program.
  int err = 0;
  size_t got = 0;
  while (got < sizeof err) {
    ssize_t n = ::read(fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof err ? err : 0;
}

Error StartError(const ChildPlan& plan, const ProcessOptions& options, int err) {
  // ENOENT may come from chdir or execve; stat'ing the working folder tells which to name.
  if (plan.dir != nullptr && err == ENOENT) {
    struct stat st;
    if (::stat(plan.dir, &st) != 0) return ErrnoError("chdir", options.dir, err);
  }
  return ErrnoError("start", plan.program, err);
}

void KillGroup(pid_t pid) { ::kill(-pid, SIGKILL); }

// Waits for the child to end without reaping it: until it is reaped its id cannot be given
// to another process, so killing its group stays safe.
bool HasExited(pid_t pid) {
  // WNOWAIT leaves the child waitable; a failed waitid also counts as exited.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r != 0 && errno == EINTR);
  return r != 0 || info.si_pid == pid;
}

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Becomes readable when the process exits; when not ok, the run loop checks HasExited on a 20 ms
// tick instead.
Fd OpenPidFd(pid_t pid) { return Fd(platform::OpenExitDescriptor(pid)); }

struct Stream {
  Fd fd;
  const OutputSink* sink = nullptr;
};

// Reads what one stream has; false at its end.
bool Drain(Stream& s, std::vector<char>& buf) {
  for (;;) {
    ssize_t n = ::read(s.fd.get(), buf.data(), buf.size());
    if (n > 0) {
      if (*s.sink) (*s.sink)(std::string_view(buf.data(), static_cast<size_t>(n)));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    s.fd.Reset();
    return false;
  }
}

int MillisUntil(Steady::time_point t) {
  // Rounded up so poll does not wake just before the time, and clamped to fit an int; a passed
  // time gives 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Steady::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

// Precedence: the explicit search path, then PATH from a supplied environment, then this process's
// non-empty PATH, then the default.
std::string SearchPathFor(const ProcessOptions& options) {
  if (!options.search_path.empty()) return options.search_path;
  if (options.env) return EnvValue(*options.env, "PATH");
  if (const char* path = std::getenv("PATH"); path != nullptr && *path != '\0') return path;
  return "/usr/bin:/bin";
}

Result<std::string> LookPath(std::string_view program, std::string_view search_path) {
  if (program.empty()) return Fail("no program to start");
  if (program.find('/') != std::string_view::npos) return std::string(program);
  size_t pos = 0;
  while (pos <= search_path.size()) {
    size_t end = search_path.find(':', pos);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view dir = search_path.substr(pos, end - pos);
    pos = end + 1;
    // An empty item would mean the working folder; programs are never taken from there.
    if (dir.empty()) continue;
    // Example: "ls" with "/usr/local/bin::/bin" tries /usr/local/bin/ls, skips the empty item,
    // then /bin/ls, taking the first regular executable file.
    std::string candidate = std::string(dir) + "/" + std::string(program);
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return Failf("{}: executable file not found in the search path", program);
}

Result<ProcessResult> RunProcess(const Context& ctx, const ProcessOptions& options) {
  auto plan = MakePlan(options);
  if (!plan) return std::unexpected(plan.error());
  Fd null_fd = High(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd.ok()) return std::unexpected(ErrnoError("open", "/dev/null", errno));

  Stream out, err;
  Fd out_w, err_w;
  if (options.out || (options.merge_stderr && options.err)) {
    auto p = MakePipe();
    if (!p) return std::unexpected(p.error());
    out.fd = std::move(p->first);
    out_w = std::move(p->second);
  }
  if (!options.merge_stderr && options.err) {
    auto p = MakePipe();
    if (!p) return std::unexpected(p.error());
    err.fd = std::move(p->first);
    err_w = std::move(p->second);
  }
  // When streams are merged and only the error sink is set, the shared pipe feeds that sink.
  const OutputSink& out_sink = options.out ? options.out : options.err;
  out.sink = &out_sink;
  err.sink = &options.err;
  auto report = MakePipe();
  if (!report) return std::unexpected(report.error());

  plan->in_fd = null_fd.get();
  plan->out_fd = out_w.ok() ? out_w.get() : null_fd.get();
  plan->err_fd = options.merge_stderr ? plan->out_fd : (err_w.ok() ? err_w.get() : null_fd.get());
  plan->report_fd = report->second.get();

  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(ErrnoError("fork", "", errno));
  if (pid == 0) ExecChild(*plan);
  // The read ends reach end-of-file only when no write end remains open, so the parent drops its
  // copies; otherwise ReadReport would never return.
  out_w.Reset();
  err_w.Reset();
  null_fd.Reset();
  report->second.Reset();
  // Also in the parent, so that neither side races the other to the group.
  ::setpgid(pid, pid);
  // A failed start has already exited with 127, so it is reaped before the error is returned.
  if (int e = ReadReport(report->first.get()); e != 0) {
    Reap(pid);
    return std::unexpected(StartError(*plan, options, e));
  }
  report->first.Reset();
  if (options.started) options.started();

  for (Stream* s : {&out, &err}) {
    if (s->fd.ok()) ::fcntl(s->fd.get(), F_SETFL, ::fcntl(s->fd.get(), F_GETFL) | O_NONBLOCK);
  }
  auto wake = MakePipe();
  if (!wake) {
    KillGroup(pid);
    Reap(pid);
    return std::unexpected(wake.error());
  }
  int wake_w = wake->second.get();
  // The hook may run on any thread, and at once if ctx has already ended; one byte in the wake
  // pipe wakes poll. hook lives until this function returns.
  Context::Hook hook = ctx.OnDone([wake_w] {
    char c = 1;
    ssize_t ignored = ::write(wake_w, &c, 1);
    (void)ignored;
  });
  Fd pidfd = OpenPidFd(pid);

  ProcessResult result;
  std::optional<Steady::time_point> deadline;
  if (options.timeout) deadline = Steady::now() + *options.timeout;
  std::optional<Steady::time_point> drain_until;
  bool exited = false;
  std::vector<char> buf(65536);

  // Records why the run ended and allows drain_after_kill for remaining output; after that the
  // loop ends even if a descendant still holds a pipe.
  auto kill_now = [&](bool timed_out) {
    KillGroup(pid);
    (timed_out ? result.timed_out : result.canceled) = true;
    drain_until = Steady::now() + options.drain_after_kill;
  };

  for (;;) {
    if (!exited && !pidfd.ok()) exited = HasExited(pid);
    if (exited && !out.fd.ok() && !err.fd.ok()) break;
    if (drain_until && Steady::now() >= *drain_until) break;
    if (!drain_until && deadline && Steady::now() >= *deadline) {
      kill_now(true);
      continue;
    }

    int wait_ms = -1;
    if (drain_until) {
      wait_ms = MillisUntil(*drain_until);
    } else if (deadline) {
      wait_ms = MillisUntil(*deadline);
    }
    // Without an exit descriptor, waits are capped at 20 ms to recheck exit, e.g. a deadline 500
    // ms away still waits only 20.
    if (!exited && !pidfd.ok()) wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);

    pollfd fds[4];
    nfds_t n = 0;
    int out_i = -1, err_i = -1, wake_i = -1, pid_i = -1;
    if (out.fd.ok()) fds[out_i = n++] = {out.fd.get(), POLLIN, 0};
    if (err.fd.ok()) fds[err_i = n++] = {err.fd.get(), POLLIN, 0};
    if (!drain_until) fds[wake_i = n++] = {wake->first.get(), POLLIN, 0};
    if (!exited && pidfd.ok()) fds[pid_i = n++] = {pidfd.get(), POLLIN, 0};
    int r = ::poll(fds, n, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      KillGroup(pid);
      Reap(pid);
      return std::unexpected(ErrnoError("poll", "", errno));
    }
    if (out_i >= 0 && fds[out_i].revents != 0) Drain(out, buf);
    if (err_i >= 0 && fds[err_i].revents != 0) Drain(err, buf);
    if (pid_i >= 0 && fds[pid_i].revents != 0) exited = HasExited(pid);
    if (wake_i >= 0 && fds[wake_i].revents != 0) kill_now(false);
  }

  // The group got SIGKILL if the loop ended early, so this wait finishes; exit_code or signal is
  // filled from the status.
  int status = Reap(pid);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

Status StartDetached(const ProcessOptions& options) {
  auto plan = MakePlan(options);
  if (!plan) return std::unexpected(plan.error());
  Fd null_fd = High(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd.ok()) return std::unexpected(ErrnoError("open", "/dev/null", errno));
  auto report = MakePipe();
  if (!report) return std::unexpected(report.error());
  plan->in_fd = plan->out_fd = plan->err_fd = null_fd.get();
  plan->report_fd = report->second.get();

  // The middle process starts the program and ends at once, so the program is handed to
  // the system to reap and nothing here has to wait for it.
  pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(ErrnoError("fork", "", errno));
  if (middle == 0) {
    // The program runs as a grandchild; once the middle process ends it is no longer this
    // process's child and the system reaps it.
    pid_t child = ::fork();
    if (child == 0) ExecChild(*plan);
    if (child < 0) {
      int e = errno;
      ssize_t ignored = ::write(plan->report_fd, &e, sizeof e);
      (void)ignored;
    }
    ::_exit(0);
  }
  report->second.Reset();
  Reap(middle);
  // End-of-file comes only once the middle process has ended and the program has exec'd, since
  // both hold the write end until then.
  if (int e = ReadReport(report->first.get()); e != 0) {
    return std::unexpected(StartError(*plan, options, e));
  }
  return {};
}

void TailBuffer::Write(std::string_view data) {
  // Data at least as long as the limit replaces the buffer with its own tail, and counts as cut
  // unless it exactly fills an empty buffer; e.g. limit 4 and "abcdef" keeps "cdef".
  if (data.size() >= limit_) {
    cut_ = cut_ || data.size() > limit_ || !buf_.empty();
    buf_.assign(data.substr(data.size() - limit_));
    return;
  }
  buf_.append(data);
  // Example with limit 4: "abcd" then "ef" makes six bytes and sets cut; the front is erased only
  // past eight bytes, leaving four.
  if (buf_.size() > limit_) {
    cut_ = true;
    // Dropping the front only now and then keeps writes cheap.
    if (buf_.size() > 2 * limit_) buf_.erase(0, buf_.size() - limit_);
  }
}

// The buffer may hold up to twice the limit, so only its last limit bytes are returned.
std::string TailBuffer::Text() const {
  if (buf_.size() <= limit_) return buf_;
  return buf_.substr(buf_.size() - limit_);
}

}  // namespace orvane
