// A stand-in for the host's side of the bridge in tests: a plain TCP client on 127.0.0.1 that
// writes and reads JSON lines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/fd.h"
#include "base/file.h"
#include "base/json.h"

namespace orvane::bridge {

class Peer {
 public:
  explicit Peer(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }

  bool connected() const { return connected_; }

  bool Write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(n);
    }
    return true;
  }
  bool WriteLine(const Json& value) { return Write(EncodeJson(value) + "\n"); }
  bool Handshake(const std::string& secret) { return WriteLine(Json{{"secret", secret}}); }

  // The next line without its line feed; nothing when the server closed the connection (or
  // nothing came within `wait`, which only guards against a hanging test).
  std::optional<std::string> ReadLine(std::chrono::seconds wait = std::chrono::seconds(20)) {
    for (;;) {
      if (size_t end = buf_.find('\n'); end != std::string::npos) {
        std::string line = buf_.substr(0, end);
        buf_.erase(0, end + 1);
        return line;
      }
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count() * 1000)) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, n);
    }
  }
  std::optional<Json> ReadJson() {
    auto line = ReadLine();
    if (!line) return std::nullopt;
    return Json::parse(*line);
  }

  // Whether the server has closed the connection (reads the end of the stream).
  bool Closed() { return !ReadLine(); }

  void Close() { fd_.Reset(); }

 private:
  Fd fd_;
  bool connected_ = false;
  std::string buf_;
};

// The port and secret the server wrote for hosts.
struct Address {
  uint16_t port = 0;
  std::string secret;
};
inline Address ReadAddress(const std::filesystem::path& dir) {
  Json j = Json::parse(*ReadFile(dir / "bridge.json"));
  return {j["port"].get<uint16_t>(), j["secret"].get<std::string>()};
}

}  // namespace orvane::bridge
