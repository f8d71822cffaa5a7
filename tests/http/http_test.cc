/*
 * Drives Do and Receive against local servers. HttpServer answers each request through a callback
 * and records what arrived, and TlsServer offers a self-signed certificate. Statuses, redirects
 * included, come back as answers. Malformed or truncated answers, oversized bodies, time limits,
 * deadlines, cancellation and transport failures end in errors, and error text names the method
 * and the URL without its query. Receive must call its head callback before any body piece and
 * stop when the body callback returns false. A ManualClock deadline is advanced from a second
 * thread only once the server has recorded the request.
 */
#include "http/http.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>

#include "testing/http_server.h"
#include "testing/manual_clock.h"

namespace orvane::http {
namespace {

using namespace std::chrono_literals;
using testing::HttpAnswer;
using testing::HttpRequest;
using testing::HttpServer;
using testing::ManualClock;
using testing::Reply;

TEST(HttpTest, SendsTheRequestAndReadsTheAnswer) {
  // The status depends on the method, so the asserts below can tell which request the server saw:
  // GET gets 200, anything else gets 201.
  HttpServer server(
      [](const HttpRequest& r) { return Reply(r.method == "GET" ? 200 : 201, "hi"); });
  auto got = Do(Context::Background(), {.method = "POST",
                                        .url = server.url() + "/api/x?y=1",
                                        .headers = {{"Content-Type", "application/json"}},
                                        .body = R"({"a":1})"});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 201);
  EXPECT_EQ(got->body, "hi");
  // No body is given, so the DELETE must arrive with an empty body.
  auto del = Do(Context::Background(), {.method = "DELETE", .url = server.url() + "/d"});
  ASSERT_TRUE(del);
  // No method is given, and the 200 status shows the request went out as GET.
  auto get = Do(Context::Background(), {.url = server.url() + "/g"});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/x?y=1");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  // A client that sent Expect: 100-continue would wait for the server before sending the body, so
  // no such header may appear.
  EXPECT_EQ(reqs[0].headers.count("expect"), 0u);
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[2].method, "GET");
}

// Statuses are answers, not errors; redirects are answered, never followed.
TEST(HttpTest, StatusesAndRedirects) {
  HttpServer server([](const HttpRequest& r) {
    // Reply's third argument adds raw header lines to the answer.
    if (r.path == "/moved") return Reply(302, "", "Location: /elsewhere\r\n");
    return Reply(503, "busy");
  });
  auto moved = Do(Context::Background(), {.url = server.url() + "/moved"});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  auto busy = Do(Context::Background(), {.url = server.url() + "/busy"});
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, "busy");
  // Only two requests arrive, so the 302 was not followed to /elsewhere.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpTest, BadAnswers) {
  struct Case {
    std::string name;
    HttpAnswer answer;
  };
  // Each case breaks HTTP differently: text with no status line, a connection closed with no
  // bytes, a Content-Length of 100 with only 2 bytes before close, and a status line without its
  // code.
  const Case cases[] = {
      {"garbage", {"this is not http\r\n\r\n"}},
      {"closed at once", {""}},
      {"truncated body", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nab"}},
      {"bad status line", {"HTTP/1.1 OK\r\n\r\n"}},
  };
  for (const auto& c : cases) {
    HttpServer server([&](const HttpRequest&) { return c.answer; });
    // The query holds a value that must not leak into error text, and the five-second total keeps
    // a client waiting for a missing body from stalling the loop.
    auto got = Do(Context::Background(), {.url = server.url() + "/?sig=secret"}, {.total = 5s});
    ASSERT_FALSE(got) << c.name << ": status " << got->status;
    EXPECT_TRUE(got.error().text().starts_with("GET " + server.url() + "/: "))
        << got.error().text();
    EXPECT_EQ(got.error().text().find("secret"), std::string::npos);
  }
}

TEST(HttpTest, SizeLimit) {
  std::string big(5000, 'x');
  HttpServer server([&](const HttpRequest& r) {
    if (r.path == "/chunked") {
      // A chunked answer carrying all 5000 bytes of big in one chunk, so the size limit must hold
      // while chunks are decoded, not only against Content-Length.
      return HttpAnswer{
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
          "1388\r\n" +
          big + "\r\n0\r\n\r\n"};
    }
    return Reply(200, big);
  });
  for (const char* path : {"/sized", "/chunked"}) {
    // 4999 is one byte short of the 5000-byte body and fails with ErrTooLarge, while 5000
    // succeeds, so a body exactly at the limit is allowed.
    auto got = Do(Context::Background(), {.url = server.url() + path}, {.max_body = 4999});
    ASSERT_FALSE(got) << path;
    EXPECT_TRUE(got.error().Is(ErrTooLarge)) << got.error().text();
    auto ok = Do(Context::Background(), {.url = server.url() + path}, {.max_body = 5000});
    ASSERT_TRUE(ok) << path << ": " << ok.error().text();
    EXPECT_EQ(ok->body.size(), 5000u);
  }
}

// A receiver sees the status before any of the body, takes the body in pieces and may stop
// early; its errors end the transfer as they are.
TEST(HttpTest, ReceivingInPieces) {
  std::string big(200000, 'x');
  HttpServer server([&](const HttpRequest& r) {
    if (r.path == "/empty") return Reply(204, "");
    if (r.path == "/missing") return Reply(404, "not here");
    return Reply(200, big);
  });
  struct Seen {
    std::vector<int> heads;
    size_t taken = 0;
  };
  // Builds a Receiver that records into seen. Its body callback goes on while fewer than enough
  // bytes were taken, so enough = 1 stops after the first piece and SIZE_MAX never stops.
  auto receiver = [](Seen& seen, size_t enough) {
    return Receiver{.head =
                        [&seen](int status) -> Status {
                          seen.heads.push_back(status);
                          // An error from head must become the call's error unchanged and keep the
                          // body callback from running.
                          if (status == 404) return Fail("refused");
                          return {};
                        },
                    .body = [&seen, enough](std::string_view piece) -> Result<bool> {
                      // A piece that arrives before head has run fails the transfer, which would
                      // break the success checks below.
                      if (seen.heads.empty()) return Fail("body before head");
                      seen.taken += piece.size();
                      return seen.taken < enough;
                    }};
  };
  Seen whole, part, empty, missing;
  auto got = Receive(Context::Background(), {.url = server.url() + "/big"},
                     receiver(whole, SIZE_MAX), {.max_body = 10});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(whole.taken, big.size());  // max_body does not apply
  EXPECT_EQ(whole.heads, std::vector<int>{200});

  ASSERT_TRUE(Receive(Context::Background(), {.url = server.url() + "/big"}, receiver(part, 1)));
  // Stopping early still counts as success even though the body was not read to its end.
  EXPECT_LT(part.taken, big.size());

  // A 204 has no body, yet head still runs once with the status.
  auto none = Receive(Context::Background(), {.url = server.url() + "/empty"}, receiver(empty, 1));
  ASSERT_TRUE(none);
  EXPECT_EQ(empty.heads, std::vector<int>{204});

  auto refused =
      Receive(Context::Background(), {.url = server.url() + "/missing"}, receiver(missing, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "refused");
  // The head error ended the transfer before any of the 404's body reached the receiver.
  EXPECT_EQ(missing.taken, 0u);
}

// An answer that never comes, or never ends, is cut by the time limit, the context's
// deadline or its cancellation, whichever comes first.
TEST(HttpTest, NothingHangs) {
  HttpServer server([](const HttpRequest& r) {
    if (r.path == "/trickle") {
      // Promises 1000 bytes and sends three, and the true flag keeps the connection open, so only
      // a limit can end the call.
      return HttpAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc", true};
    }
    return HttpAnswer{"", true};
  });
  for (const char* path : {"/silent", "/trickle"}) {
    // Only the 200 ms total can cut this call, because the context has no deadline of its own.
    auto limited = Do(Context::Background(), {.url = server.url() + path}, {.total = 200ms});
    ASSERT_FALSE(limited);
    EXPECT_NE(limited.error().text().find("timed out"), std::string::npos)
        << limited.error().text();

    // The deadline passes, or the caller cancels, while the server holds the request.
    auto clock = ManualClock::Make();
    // A deadline on the manual clock never passes by itself. The mover advances it by exactly 200
    // ms once the server has recorded this request, so it expires while the client waits for the
    // answer.
    Context deadline = Context::Background(clock).WithTimeout(200ms);
    // seen holds the request count from before this call, so the thread waits for this call's
    // request and not an earlier one.
    std::jthread mover([&, seen = server.requests().size()] {
      while (server.requests().size() == seen) std::this_thread::yield();
      clock->Advance(200ms);
    });
    auto past = Do(deadline, {.url = server.url() + path});
    ASSERT_FALSE(past);
    EXPECT_TRUE(past.error().Is(ErrDeadline)) << past.error().text();

    Context cancel = Context::Background().WithCancel();
    // Cancels only after the request reached the server, so cancellation must break off a read
    // that is already waiting.
    std::jthread canceller([&, seen = server.requests().size()] {
      while (server.requests().size() == seen) std::this_thread::yield();
      cancel.Cancel();
    });
    auto canceled = Do(cancel, {.url = server.url() + path});
    ASSERT_FALSE(canceled);
    EXPECT_TRUE(canceled.error().Is(ErrCanceled)) << canceled.error().text();
  }
  // A context cancelled before Do is called must also fail with ErrCanceled.
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  auto before = Do(ended, {.url = server.url() + "/silent"});
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().Is(ErrCanceled));
}

// A TLS server on 127.0.0.1 with a fresh self-signed certificate; answers each request
// with 200 if a client ever gets that far.
class TlsServer {
 public:
  TlsServer() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    X509_free(cert);
    EVP_PKEY_free(key);

    // Binds port 0 on loopback so the kernel picks a free port, which getsockname then reads back.
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Accepts one connection. served_ is set only after a completed handshake and a read, so it
    // shows whether a client got past the certificate check.
    thread_ = std::thread([this] {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        char buf[4096];
        SSL_read(ssl, buf, sizeof buf);
        served_ = true;
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
      }
      SSL_free(ssl);
      ::close(fd);
    });
  }
  // shutdown wakes the thread if it is still blocked in accept. The join must come before closing
  // the socket and freeing the context the thread uses.
  ~TlsServer() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
    SSL_CTX_free(ctx_);
  }
  std::string url() const { return fmt::format("https://127.0.0.1:{}/", port_); }
  bool served() const { return served_; }

 private:
  SSL_CTX* ctx_ = nullptr;
  int listen_ = -1;
  int port_ = 0;
  // Atomic because the server thread writes it while the test thread reads it.
  std::atomic<bool> served_{false};
  std::thread thread_;
};

TEST(HttpTest, TransportFailures) {
  // A plain server where TLS is expected: the handshake fails.
  HttpServer plain([](const HttpRequest&) { return Reply(200, "plain"); },
                   "HTTP/1.1 400 Bad Request\r\n\r\n");
  // Accepts connections but never answers; it is used below for a TLS handshake that never
  // finishes.
  HttpServer silent([](const HttpRequest&) { return HttpAnswer{"", true}; });
  int closed_port;
  {
    // The server is destroyed at the end of this scope, leaving a port that was in use a moment
    // ago and now refuses connections.
    HttpServer gone([](const HttpRequest&) { return Reply(200, ""); });
    closed_port = gone.port();
  }
  // Each URL fails at a different stage: a TLS handshake with a plain server, a refused
  // connection, schemes other than http and https, and strings that do not parse as URLs.
  const std::string urls[] = {
      fmt::format("https://127.0.0.1:{}/", plain.port()),
      fmt::format("http://127.0.0.1:{}/", closed_port),
      "ftp://127.0.0.1/x",
      "file:///etc/passwd",
      "not a url",
      "",
  };
  for (const auto& url : urls) {
    // The connect and total limits keep any case that would hang from stalling the loop.
    auto got = Do(Context::Background(), {.url = url}, {.connect = 2s, .total = 5s});
    EXPECT_FALSE(got) << url;
  }
  // A certificate no trusted authority signed.
  TlsServer self_signed;
  auto untrusted = Do(Context::Background(), {.url = self_signed.url()}, {.total = 5s});
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().text().find("certificate"), std::string::npos)
      << untrusted.error().text();
  // The server never recorded a served request, so the client rejected the certificate during the
  // handshake and sent nothing.
  EXPECT_FALSE(self_signed.served());

  // TLS to a server that never speaks: the connection time limit covers the handshake.
  auto tls = Do(Context::Background(), {.url = fmt::format("https://127.0.0.1:{}/", silent.port())},
                {.connect = 200ms});
  // Only connect is set, so this failure shows the handshake falls under the connection time
  // limit.
  EXPECT_FALSE(tls);
}

}  // namespace
}  // namespace orvane::http
