// The server's network side runs on one thread of its own with an Asio event loop: every
// socket operation happens there, and callers on other threads hand work to it by posting.
#include "bridge/server.h"

#include <openssl/rand.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/file.h"
#include "base/sha256.h"
#include "base/timer.h"
#include "bridge/dir.h"
#include "bridge/internal/asio.h"
#include "bridge/internal/slot.h"
#include "bridge/internal/wire.h"
#include "bridge/launch.h"
#include "platform/locations.h"

namespace orvane::bridge {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
namespace fs = std::filesystem;

namespace {

// The handshake line is about 80 bytes; a peer that sends more without a line feed before
// proving itself is not a host.
constexpr size_t kHandshakeLimit = 64 * 1024;

// Given to a call whose context ends before the extension answers.
const Error kNoAnswer("the browser did not answer in time");

struct Outgoing {
  std::string line;
  uint64_t call = 0;  // the call number this line carries, or 0
};

// One accepted connection; touched only on the event loop's thread, except `id`.
struct Conn {
  // The id is fixed at construction, which is why other threads may read it without the loop.
  Conn(asio::io_context& io, uint64_t id) : socket(io), id(id) {}
  tcp::socket socket;
  const uint64_t id;
  bool proven = false;  // sent the right secret
  bool closed = false;
  // May hold more than one line; each read takes only up to the first line feed.
  std::string in;  // bytes read that do not yet end a line
  std::deque<Outgoing> out;
  // True while an asynchronous write is in flight, so Send starts WriteNext only when idle and
  // lines go out one at a time in queue order.
  bool writing = false;
  // The handshake alarm, cancelled once the secret is proven or the connection closes.
  Clock::AlarmId deadline = 0;
};

using Answer = Result<std::string>;

struct Waiting {
  std::shared_ptr<internal::Slot<Answer>> slot;
  // Compared with Conn::id in CloseConn to fail the calls of a connection that went away.
  uint64_t conn = 0;  // the connection the call went out on
};

Result<std::string> NewSecret() {
  uint8_t bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Fail("cannot read random bytes");
  // 32 random bytes become 64 lowercase hex characters.
  return HexLower(bytes, sizeof bytes);
}

std::string Trim(std::string_view text) {
  const char* space = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return "";
  size_t last = text.find_last_not_of(space);
  // Trims both ends: " chrome\n" gives chrome; text that is all white space gives an empty string.
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// Held by shared_ptr so the handshake alarm can keep a weak reference and do nothing once the
// server is gone.
struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(fs::path dir, ServerOptions options)
      : dir(std::move(dir)),
        clock(options.clock ? options.clock : SystemClock()),
        launch(options.launch ? options.launch : LaunchFn(Launch)),
        acceptor(io),
        work(asio::make_work_guard(io)) {}

  const fs::path dir;
  const std::shared_ptr<Clock> clock;
  const LaunchFn launch;
  std::string secret;
  uint16_t port = 0;

  asio::io_context io;
  tcp::acceptor acceptor;
  // Keeps io.run() from returning while nothing is pending; Shutdown resets it so the loop thread
  // can finish.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread loop;
  // Connections accepted and not yet closed; the loop's thread only.
  std::set<std::shared_ptr<Conn>> live;
  // Counts accepted connections so that each gets a distinct nonzero id.
  uint64_t last_conn = 0;

  // Guards the fields below, which callers' threads use as well as the loop's thread.
  mutable std::mutex mu;
  std::shared_ptr<Conn> conn;  // the extension's connection, after its handshake
  // The last call number handed out; incremented before use, so the first is 1, since id 0 marks
  // an event on the wire.
  uint64_t next = 0;
  std::map<uint64_t, Waiting> waiting;
  std::function<void()> on_stop;
  std::function<Company()> company;
  std::string browser;
  std::optional<SystemTime> launched;
  // Calls waiting for the extension to connect.
  std::vector<std::shared_ptr<internal::Slot<bool>>> wakers;

  // --- the event loop's side ---

  void Accept() {
    auto c = std::make_shared<Conn>(io, ++last_conn);
    acceptor.async_accept(c->socket, [this, c](const error_code& ec) {
      // Accepting fails once the listener is closed; that ends the accept task.
      if (ec) return;
      live.insert(c);
      std::weak_ptr<Impl> self = weak_from_this();
      std::weak_ptr<Conn> weak_conn = c;
      // The alarm fires on the clock's side, so it only posts the close to the loop, where
      // connections may be touched; the weak pointers make it a no-op once the server or the
      // connection is gone.
      c->deadline = clock->Schedule(kHandshakeDeadline, [self, weak_conn] {
        auto impl = self.lock();
        if (!impl) return;
        asio::post(impl->io, [raw = impl.get(), weak_conn] {
          auto late = weak_conn.lock();
          if (late && !late->proven) raw->CloseConn(late);
        });
      });
      ReadLine(c);
      // Queues the next accept, so the listener keeps taking clients until it is closed.
      Accept();
    });
  }

  void ReadLine(const std::shared_ptr<Conn>& c) {
    // An unproven peer may send at most kHandshakeLimit bytes without a line feed; beyond that the
    // read fails and the connection closes.
    size_t limit = c->proven ? c->in.max_size() : kHandshakeLimit;
    asio::async_read_until(c->socket, asio::dynamic_buffer(c->in, limit), '\n',
                           [this, c](const error_code& ec, size_t n) {
                             if (ec) {
                               CloseConn(c);
                               return;
                             }
                             // n counts the line feed, so n - 1 drops it; bytes after it stay in
                             // `in` for the next read.
                             std::string line = c->in.substr(0, n - 1);
                             c->in.erase(0, n);
                             if (!c->proven) {
                               if (!Prove(c, line)) {
                                 CloseConn(c);
                                 return;
                               }
                             } else {
                               Handle(c, line);
                             }
                             if (!c->closed) ReadLine(c);
                           });
  }

  // The first line must carry the secret; the newest proven connection replaces any other.
  bool Prove(const std::shared_ptr<Conn>& c, std::string_view line) {
    auto offered = internal::DecodeHandshake(line);
    if (!offered || !internal::SameSecret(*offered, secret)) return false;
    clock->Cancel(c->deadline);
    c->proven = true;
    std::shared_ptr<Conn> previous;
    std::vector<std::shared_ptr<internal::Slot<bool>>> woken;
    {
      std::lock_guard lock(mu);
      // The swap happens under the lock so calls see the new connection at once; the waiting Wake
      // calls are woken after the lock is released.
      previous = std::exchange(conn, c);
      woken.swap(wakers);
    }
    for (auto& w : woken) w->Put(true);
    // Closing the previous connection fails the calls still waiting on it with ErrNoExtension.
    if (previous) CloseConn(previous);
    return true;
  }

  void Handle(const std::shared_ptr<Conn>& c, std::string_view line) {
    auto message = internal::DecodeLine(line);
    if (!message) return;  // not a JSON object: skipped
    if (auto* answer = std::get_if<internal::Answer>(&*message)) {
      std::shared_ptr<internal::Slot<Answer>> slot;
      {
        std::lock_guard lock(mu);
        auto it = waiting.find(answer->id);
        // Dropped when the call already gave up or the id was never issued.
        if (it == waiting.end()) return;  // nobody waits for it any more
        slot = std::move(it->second.slot);
        waiting.erase(it);
      }
      // Put runs outside the lock; the caller in Call wakes with the raw result text or with the
      // extension's error.
      if (answer->ok) {
        slot->Put(std::move(answer->result));
      } else {
        slot->Put(Fail(std::move(answer->error)));
      }
      return;
    }
    const auto& event = std::get<internal::Event>(*message);
    if (event.op == "hello") {
      RememberBrowser(event.browser);
      SendCompany();
    } else if (event.op == "stop") {
      std::function<void()> stop;
      {
        std::lock_guard lock(mu);
        // Copied under the lock and run after it is released, so the callback may use server
        // methods that take `mu`.
        stop = on_stop;
      }
      if (stop) stop();
    }
  }

  void RememberBrowser(const std::string& name) {
    // Only the two known names are kept, and the file is rewritten only when the name changes.
    if (name != "chrome" && name != "edge") return;
    {
      std::lock_guard lock(mu);
      if (browser == name) return;
      browser = name;
    }
    (void)WriteFileAtomic(locations::BrowserFile(dir), name + "\n");
  }

  void SendCompany() {
    std::function<Company()> get;
    {
      std::lock_guard lock(mu);
      get = company;
    }
    if (!get) return;
    Company c = get();
    // An origin that IsWebOrigin rejects is not sent.
    if (!IsWebOrigin(c.origin)) return;
    std::lock_guard lock(mu);
    if (conn) Send(conn, {internal::CompanyLine(c)});
  }

  void CloseConn(const std::shared_ptr<Conn>& c) {
    if (c->closed) return;
    // Marked closed first, so a second close from the alarm, a failed read or write, or Shutdown
    // returns at once.
    c->closed = true;
    clock->Cancel(c->deadline);
    error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
    live.erase(c);
    std::vector<std::shared_ptr<internal::Slot<Answer>>> orphans;
    {
      std::lock_guard lock(mu);
      if (conn == c) conn.reset();
      // Calls that went out on this connection can no longer be answered.
      for (auto it = waiting.begin(); it != waiting.end();) {
        if (it->second.conn == c->id) {
          orphans.push_back(std::move(it->second.slot));
          it = waiting.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Failed outside the lock so the woken callers can take `mu` at once.
    for (auto& slot : orphans) slot->Put(Fail(ErrNoExtension));
  }

  void WriteNext(const std::shared_ptr<Conn>& c) {
    c->writing = true;
    // The line stays at the front of the queue until its write completes, so the buffer outlives
    // the asynchronous write.
    asio::async_write(c->socket, asio::buffer(c->out.front().line),
                      [this, c](const error_code& ec, size_t) {
                        if (ec) {
                          c->writing = false;
                          CloseConn(c);
                          return;
                        }
                        c->out.pop_front();
                        if (c->out.empty()) {
                          c->writing = false;
                        } else {
                          WriteNext(c);
                        }
                      });
  }

  // --- any thread ---

  // Queues `out` for writing on `c` in order. Called under `mu`, so lines never interleave
  // and a call's line is queued before anyone can see its answer.
  void Send(const std::shared_ptr<Conn>& c, Outgoing out) {
    // Posted so that the queue and the socket are touched only on the loop; together with the
    // lock, this keeps lines in the order they were sent.
    asio::post(io, [this, c, out = std::move(out)]() mutable {
      if (c->closed) return;  // its calls were failed when it closed
      c->out.push_back(std::move(out));
      if (!c->writing) WriteNext(c);
    });
  }

  Status Wake(const Context& ctx) {
    bool launch_now = false;
    std::vector<std::string> order;
    SystemTime deadline;
    {
      std::lock_guard lock(mu);
      SystemTime now = clock->Now();
      // At most one launch per kRelaunchAfter; later callers share that launch's deadline of
      // launched + kLaunchWait.
      if (!launched || now - *launched > kRelaunchAfter) {
        launched = now;
        launch_now = true;
      }
      deadline = *launched + kLaunchWait;
      // The browser seen last is tried first; with none remembered, chrome comes before edge.
      order = browser == "edge" ? std::vector<std::string>{"edge", "chrome"}
                                : std::vector<std::string>{"chrome", "edge"};
    }
    if (launch_now && !launch(ctx, order)) return Fail(ErrNoExtension);

    auto connected = std::make_shared<internal::Slot<bool>>();
    SystemTime now;
    {
      std::lock_guard lock(mu);
      // The extension connected during the launch, so there is nothing to wait for.
      if (conn) return {};
      now = clock->Now();
      if (now > deadline) return Fail(ErrNotInstalled);
      // Registered under the same lock Prove takes, so a connection that arrives from now on is
      // sure to wake this slot.
      wakers.push_back(connected);
    }
    bool ok;
    {
      Timer timer(clock);
      // The timer and the context's end each put false and Prove puts true; the slot keeps only
      // the first of these.
      timer.Start(deadline - now, [connected] { connected->Put(false); });
      auto hook = ctx.OnDone([connected] { connected->Put(false); });
      ok = connected->Take();
    }
    std::lock_guard lock(mu);
    std::erase(wakers, connected);
    // The extension may have connected just as the time ran out.
    if (ok || conn) return {};
    return Fail(ErrNotInstalled);
  }

  Result<std::string> Call(const Context& ctx, std::string_view op, const Json& args) {
    bool connected;
    {
      std::lock_guard lock(mu);
      connected = conn != nullptr;
    }
    if (!connected) {
      if (auto woke = Wake(ctx); !woke) return Fail(woke.error());
    }
    auto slot = std::make_shared<internal::Slot<Answer>>();
    uint64_t id;
    {
      std::lock_guard lock(mu);
      // The connection may have closed between Wake and this point.
      if (!conn) return Fail(ErrNoExtension);
      id = ++next;
      // The call is registered and its line queued under the lock, so even a quick answer finds
      // its waiter.
      waiting[id] = {slot, conn->id};
      Send(conn, {internal::CallLine(id, op, args), id});
    }
    Answer answer = [&] {
      // If the context ends first, the call fails with kNoAnswer, and a later answer finds no
      // waiter and is dropped.
      auto hook = ctx.OnDone([slot] { slot->Put(Fail(kNoAnswer)); });
      return slot->Take();
    }();
    // A failed wait removes its own entry; answered or orphaned entries were already removed by
    // Handle or CloseConn.
    if (!answer) {
      std::lock_guard lock(mu);
      waiting.erase(id);
    }
    return answer;
  }

  void Shutdown() {
    asio::post(io, [this] {
      error_code ignored;
      acceptor.close(ignored);
      // Iterates over a copy because CloseConn erases from `live`.
      for (auto c : std::set(live)) CloseConn(c);
    });
    work.reset();
    // After the join no loop handler runs, so what is left can be cleared from this thread.
    if (loop.joinable()) loop.join();
    std::map<uint64_t, Waiting> left;
    std::vector<std::shared_ptr<internal::Slot<bool>>> woken;
    {
      std::lock_guard lock(mu);
      conn.reset();
      left.swap(waiting);
      woken.swap(wakers);
    }
    // Releases every call and waker still blocked, so no caller is left waiting.
    for (auto& [id, w] : left) w.slot->Put(Fail(ErrNoExtension));
    for (auto& w : woken) w->Put(false);
  }
};

Result<std::unique_ptr<Server>> Server::Start(const fs::path& dir, ServerOptions options) {
  // 0700 lets only the owner enter the folder that will hold the secret file.
  if (auto made = MakeDirs(dir, 0700); !made) return Fail(made.error());
  auto impl = std::make_shared<Impl>(dir, std::move(options));
  error_code ec;
  // Port 0 makes the system pick a free loopback port, read back after listening.
  tcp::endpoint any_port(asio::ip::address_v4::loopback(), 0);
  impl->acceptor.open(any_port.protocol(), ec);
  if (!ec) impl->acceptor.bind(any_port, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Failf("cannot listen on 127.0.0.1: {}", ec.message());
  impl->port = impl->acceptor.local_endpoint(ec).port();

  auto secret = NewSecret();
  if (!secret) return Fail(secret.error());
  impl->secret = std::move(*secret);
  // Reads at most 4096 bytes of the remembered browser name; a missing file leaves it empty.
  if (auto stored = ReadFile(locations::BrowserFile(dir), 4096)) impl->browser = Trim(*stored);

  // Written aside and moved into place, so a host never reads half a file.
  fs::path aside = locations::BridgeFileAside(dir);
  std::string content = EncodeJson(Json{{"port", impl->port}, {"secret", impl->secret}});
  if (auto written = WriteFileAtomic(aside, content); !written) return Fail(written.error());
  std::error_code moved;
  fs::rename(aside, locations::BridgeFile(dir), moved);
  if (moved) {
    return Fail(ErrnoError("rename", locations::BridgeFile(dir).string(), moved.value()));
  }

  // The first accept is queued before the loop thread starts, so run() has work from the outset.
  impl->Accept();
  impl->loop = std::thread([raw = impl.get()] { raw->io.run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Shutdown joins the loop thread before impl_ is released.
Server::~Server() { impl_->Shutdown(); }

void Server::OnStop(std::function<void()> on_stop) {
  std::lock_guard lock(impl_->mu);
  impl_->on_stop = std::move(on_stop);
}

void Server::OnCompany(std::function<Company()> company) {
  std::lock_guard lock(impl_->mu);
  impl_->company = std::move(company);
}

Result<std::string> Server::Call(const Context& ctx, std::string_view op, const Json& args) {
  return impl_->Call(ctx, op, args);
}

void Server::Notify(std::string_view name) {
  std::lock_guard lock(impl_->mu);
  // Notices are dropped while no extension is connected.
  if (impl_->conn) impl_->Send(impl_->conn, {internal::NoticeLine(name)});
}

bool Server::Connected() const {
  std::lock_guard lock(impl_->mu);
  return impl_->conn != nullptr;
}

Status Server::Close() {
  auto closed = std::make_shared<internal::Slot<error_code>>();
  // dispatch runs the close at once when already on the loop's thread, so Take cannot end up
  // waiting on itself there.
  asio::dispatch(impl_->io, [impl = impl_.get(), closed] {
    error_code ec;
    impl->acceptor.close(ec);
    closed->Put(ec);
  });
  // The loop ends only in the destructor, so the close always runs.
  if (error_code ec = closed->Take()) return Failf("cannot close the bridge: {}", ec.message());
  return {};
}

uint16_t Server::port() const { return impl_->port; }

}  // namespace orvane::bridge
