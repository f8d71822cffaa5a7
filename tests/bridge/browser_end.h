// The browser's end of native messaging in tests: frames written to a host's input and read from
// its output, over pipes, either to a relay in this process or to a real host process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"

extern char** environ;

namespace orvane::bridge {

inline std::string Frame(std::string_view message) {
  uint32_t n = static_cast<uint32_t>(message.size());
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(n >> (8 * i));
  out.append(message);
  return out;
}

inline bool WriteAllTo(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(n);
  }
  return true;
}

// Reads exactly `n` bytes; nothing when the stream ends first (or after `wait_ms` of silence,
// which only guards against a hanging test).
inline std::optional<std::string> ReadExactly(int fd, size_t n, int wait_ms = 20000) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return std::nullopt;
    ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r <= 0) return std::nullopt;
    got += r;
  }
  return out;
}

// The next frame's message; nothing when the host closed its output.
inline std::optional<std::string> ReadFrame(int fd) {
  auto header = ReadExactly(fd, 4);
  if (!header) return std::nullopt;
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<uint8_t>((*header)[i]);
  return ReadExactly(fd, n);
}

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read = Fd(fds[0]);
    write = Fd(fds[1]);
  }
  Fd read, write;
};

// A program started with its standard input and output on pipes, as a browser starts its host.
class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_host_.read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, from_host_.write.get(), 1);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    to_host_.read.Reset();
    from_host_.write.Reset();
  }
  ~HostProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int in() const { return to_host_.write.get(); }
  int out() const { return from_host_.read.get(); }
  void CloseInput() { to_host_.write.Reset(); }

  // The exit status (waits for the end).
  int Wait() {
    if (!status_) {
      int st = 0;
      ::waitpid(pid_, &st, 0);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return *status_;
  }

 private:
  Pipe to_host_, from_host_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace orvane::bridge
