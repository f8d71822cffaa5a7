// A scriptable HTTP server on 127.0.0.1 for client tests: each request, read whole, goes to a
// handler that returns the raw bytes to answer (any status, garbage, half an answer) and
// whether to hold the connection open afterwards instead of closing it. Every thread is
// stopped and joined when the server goes.
#pragma once

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::testing {

struct HttpRequest {
  std::string method, target, path, query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpAnswer {
  std::string raw;
  bool hold_open = false;  // keep the connection open, silent, until the server stops
};

inline HttpAnswer Reply(int status, std::string_view body, std::string_view extra_headers = "") {
  return {fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}",
                      status, body.size(), extra_headers, body)};
}

// What both test servers share: a socket listening on 127.0.0.1, a thread that accepts, one
// thread a connection running `serve` (which closes the descriptor), the requests seen, and a
// stop that ends and joins them all. Declare it after everything `serve` uses.
class Listener {
 public:
  explicit Listener(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    if (::pipe(stop_) != 0) std::abort();
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_ = std::thread([this] { AcceptLoop(); });
  }

  ~Listener() {
    if (::write(stop_[1], "x", 1) != 1) std::abort();
    accept_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard lock(mu_);
      conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
    ::close(listen_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  int port() const { return port_; }

  // Waits until `fd` is readable; false when the server stops first.
  bool WaitReadable(int fd) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(p, 2, -1) < 0) {
    }
    return (p[1].revents & POLLIN) == 0;
  }

  void WaitStop() const {
    pollfd p = {stop_[0], POLLIN, 0};
    ::poll(&p, 1, -1);
  }

  // Reads one request through `read` (a read(2)-like call), records it and sends the
  // handler's answer through `write`; false when no whole request came.
  template <typename Read, typename Write>
  bool Exchange(const Read& read, const Write& write,
                const std::function<HttpAnswer(const HttpRequest&)>& handler, bool& hold_open) {
    HttpRequest req;
    if (!ReadRequest(read, req)) return false;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    HttpAnswer answer = handler(req);
    std::string_view out = answer.raw;
    while (!out.empty()) {
      auto n = write(out.data(), std::min<size_t>(out.size(), 1 << 16));
      if (n <= 0) break;
      out.remove_prefix(static_cast<size_t>(n));
    }
    hold_open = answer.hold_open;
    return true;
  }

  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void AcceptLoop() {
    while (WaitReadable(listen_)) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      conns_.emplace_back([this, fd] { serve_(fd); });
    }
  }

  template <typename Read>
  static bool ReadRequest(const Read& read, HttpRequest& req) {
    std::string data;
    char buf[4096];
    size_t header_end;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      auto n = read(buf, sizeof buf);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    ParseHead(data.substr(0, header_end), req);
    req.body = data.substr(header_end + 4);
    size_t want =
        req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    while (req.body.size() < want) {
      auto n = read(buf, sizeof buf);
      if (n <= 0) return false;
      req.body.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  static void ParseHead(const std::string& head, HttpRequest& req) {
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = line.find_first_not_of(' ', colon + 1);
        req.headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      pos = end + 2;
    }
  }

  std::function<void(int)> serve_;
  int stop_[2] = {-1, -1};
  int listen_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> conns_;
  std::thread accept_;
};

class HttpServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;

  // `greeting` is sent as soon as a connection is accepted, before any request is read.
  explicit HttpServer(Handler handler, std::string greeting = "")
      : handler_(std::move(handler)), greeting_(std::move(greeting)) {}

  int port() const { return listener_.port(); }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port()); }
  std::vector<HttpRequest> requests() const { return listener_.requests(); }

 private:
  void Serve(int fd) {
    if (!greeting_.empty()) ::send(fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
    auto read = [&](char* buf, size_t n) -> ssize_t {
      return listener_.WaitReadable(fd) ? ::read(fd, buf, n) : -1;
    };
    auto write = [&](const char* data, size_t n) { return ::send(fd, data, n, MSG_NOSIGNAL); };
    bool hold_open = false;
    if (listener_.Exchange(read, write, handler_, hold_open) && hold_open) listener_.WaitStop();
    ::close(fd);
  }

  Handler handler_;
  std::string greeting_;
  Listener listener_{[this](int fd) { Serve(fd); }};
};

}  // namespace orvane::testing
