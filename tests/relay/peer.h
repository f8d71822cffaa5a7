// Runs relay_peer.py, a relay built on the python3-websockets server, and talks to it in JSON
// lines: commands go to its standard input, events come from its standard output.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json.h"

extern char** environ;

namespace orvane::testing {

class RelayPeer {
 public:
  struct Flags {
    std::string public_key;  // checks auth signatures when set
    std::string tls_dir;     // serves wss when set
  };

  explicit RelayPeer(const Flags& flags = {}) {
    std::vector<std::string> args = {"/usr/bin/python3", RELAY_PEER_SCRIPT};
    // In one word: a key in URL-safe base64 may begin with "-", which would read as an option.
    if (!flags.public_key.empty()) args.push_back("--public-key=" + flags.public_key);
    if (!flags.tls_dir.empty()) args.insert(args.end(), {"--tls-dir", flags.tls_dir});
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    Json listening = Next();
    port_ = listening.value("port", 0);
  }

  ~RelayPeer() {
    Command({{"op", "exit"}});
    ::close(to_);
    int status;
    for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    ::close(from_);
  }

  int port() const { return port_; }
  std::string url(std::string_view scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

  void Command(const Json& command) {
    std::string line = command.dump() + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t n = ::write(to_, rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(n);
    }
  }
  void Send(int conn, std::string_view text, bool binary = false) {
    Command({{"op", "send"}, {"conn", conn}, {"text", text}, {"binary", binary}});
  }
  void Challenge(int conn, std::string_view nonce) {
    Command({{"op", "challenge"}, {"conn", conn}, {"nonce", nonce}});
  }
  void Close(int conn, int code) { Command({{"op", "close"}, {"conn", conn}, {"code", code}}); }

  // The next event; a null value (and a test failure) when none comes within `limit`.
  Json Next(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return Json::parse(line);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        ADD_FAILURE() << "the relay reported nothing in time";
        return nullptr;
      }
      char chunk[65536];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) {
        ADD_FAILURE() << "the relay ended";
        return nullptr;
      }
      buf_.append(chunk, n);
    }
  }

  // The next event of kind `event`, failing on any other in between.
  Json Expect(std::string_view event) {
    Json e = Next();
    EXPECT_EQ(e.value("event", ""), event) << e.dump();
    return e;
  }
  // The next message's text parsed as JSON.
  Json ExpectMessage() {
    Json e = Expect("message");
    return Json::parse(e.value("text", "null"), nullptr, false);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int port_ = 0;
  std::string buf_;
};

}  // namespace orvane::testing
