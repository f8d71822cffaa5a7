// An HTTPS server on 127.0.0.1 with a certificate authority of its own, for clients that are
// handed that authority (its PEM file) instead of the system's trust store. Each request goes to
// a handler that returns the raw bytes to answer, as with HttpServer. Every thread is stopped
// and joined when the server goes.
#pragma once

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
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

  HttpsServer(const TestAuthority& authority, Handler handler)
      : handler_(std::move(handler)), ctx_(SSL_CTX_new(TLS_server_method())) {
    // A client that hangs up mid-answer must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX_use_certificate(ctx_.get(), authority.server_cert());
    SSL_CTX_use_PrivateKey(ctx_.get(), authority.server_key());
  }

  std::string url() const { return fmt::format("https://127.0.0.1:{}", listener_.port()); }
  std::vector<HttpRequest> requests() const { return listener_.requests(); }

 private:
  struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  };

  void Serve(int fd) {
    // A client that goes silent must not keep the server from stopping.
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx_.get());
    SSL_set_fd(ssl, fd);
    auto read = [&](char* buf, size_t n) { return SSL_read(ssl, buf, static_cast<int>(n)); };
    auto write = [&](const char* data, size_t n) {
      return SSL_write(ssl, data, static_cast<int>(n));
    };
    bool hold_open = false;
    if (SSL_accept(ssl) == 1 && listener_.Exchange(read, write, handler_, hold_open)) {
      if (hold_open) {
        listener_.WaitStop();
      } else {
        SSL_shutdown(ssl);
      }
    }
    SSL_free(ssl);
    ::close(fd);
  }

  Handler handler_;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  Listener listener_{[this](int fd) { Serve(fd); }};
};

}  // namespace orvane::testing
