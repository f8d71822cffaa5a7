// An HTTPS server on 127.0.0.1 with a certificate authority of its own, for clients that are
// handed that authority (its PEM file) instead of the system's trust store. Each request goes to
// a handler that returns the raw bytes to answer, as with HttpServer. Every thread is stopped
// and joined when the server goes.
#pragma once

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/http_server.h"

namespace orvane::testing {

// A certificate authority and a server certificate for 127.0.0.1 that it signed.
class TestAuthority {
 public:
  TestAuthority() {
    ca_key_ = EVP_EC_gen("P-256");
    ca_cert_ = MakeCert(ca_key_, "Orvane Test Authority", nullptr, nullptr, true);
    server_key_ = EVP_EC_gen("P-256");
    server_cert_ = MakeCert(server_key_, "127.0.0.1", ca_cert_, ca_key_, false);
  }
  ~TestAuthority() {
    X509_free(ca_cert_);
    X509_free(server_cert_);
    EVP_PKEY_free(ca_key_);
    EVP_PKEY_free(server_key_);
  }
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // Writes the authority's certificate as PEM to `path`.
  void WriteCa(const std::filesystem::path& path) const {
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, ca_cert_);
    std::fclose(f);
  }

  X509* server_cert() const { return server_cert_; }
  EVP_PKEY* server_key() const { return server_key_; }

 private:
  static void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }

  static X509* MakeCert(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuer_key,
                        bool ca) {
    static long serial = 1;
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    if (ca) {
      AddExtension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE");
      AddExtension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
      AddExtension(cert, &ctx, NID_subject_key_identifier, "hash");
    } else {
      AddExtension(cert, &ctx, NID_basic_constraints, "critical,CA:FALSE");
      AddExtension(cert, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
      AddExtension(cert, &ctx, NID_ext_key_usage, "serverAuth");
      AddExtension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
    }
    X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
  }

  EVP_PKEY* ca_key_ = nullptr;
  EVP_PKEY* server_key_ = nullptr;
  X509* ca_cert_ = nullptr;
  X509* server_cert_ = nullptr;
};

class HttpsServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;

  HttpsServer(const TestAuthority& authority, Handler handler) : handler_(std::move(handler)) {
    // A client that hangs up mid-answer must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, authority.server_cert());
    SSL_CTX_use_PrivateKey(ctx_, authority.server_key());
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

  ~HttpsServer() {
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
    SSL_CTX_free(ctx_);
  }

  std::string url() const { return fmt::format("https://127.0.0.1:{}", port_); }

  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  bool Stopping(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(p, 2, -1) < 0) {
    }
    return (p[1].revents & POLLIN) != 0;
  }

  void AcceptLoop() {
    while (!Stopping(listen_)) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // A client that goes silent must not keep the server from stopping.
      timeval limit{.tv_sec = 10, .tv_usec = 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      std::lock_guard lock(mu_);
      conns_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    HttpRequest req;
    if (SSL_accept(ssl) == 1 && ReadHead(ssl, req)) {
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
      }
      HttpAnswer answer = handler_(req);
      size_t sent = 0;
      while (sent < answer.raw.size()) {
        int n = SSL_write(ssl, answer.raw.data() + sent,
                          static_cast<int>(std::min<size_t>(answer.raw.size() - sent, 1 << 16)));
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      if (answer.hold_open) {
        pollfd p = {stop_[0], POLLIN, 0};
        ::poll(&p, 1, -1);
      } else {
        SSL_shutdown(ssl);
      }
    }
    SSL_free(ssl);
    ::close(fd);
  }

  // Reads the request line and headers (the tests send no bodies).
  static bool ReadHead(SSL* ssl, HttpRequest& req) {
    std::string data;
    char buf[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    std::string first = data.substr(0, data.find("\r\n"));
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    return true;
  }

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int stop_[2] = {-1, -1};
  int listen_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> conns_;
  std::thread accept_;
};

}  // namespace orvane::testing
