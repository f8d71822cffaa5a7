// One connection: the read loop runs on the caller's task, each call and the change listener
// on tasks of their own, all ended and joined before Serve returns.
#include <algorithm>
#include <chrono>

#include "relay/hello.h"
#include "relay/internal/address.h"
#include "relay/internal/socket.h"
#include "relay/internal/tasks.h"
#include "relay/internal/wire.h"
#include "relay/relay.h"

namespace orvane::relay {

namespace {

class Connection {
 public:
  Connection(Context ctx, const Options& options, std::shared_ptr<Socket> socket)
      : ctx_(std::move(ctx)), options_(options), socket_(std::move(socket)) {}

  // Reads and dispatches until the connection ends; returns why it ended.
  Error ReadLoop(const std::function<void()>& ready) {
    for (;;) {
      Result<std::string> message = socket_->Read(ctx_);
      if (!message) return message.error();
      Result<Envelope> env = DecodeEnvelope(*message);
      if (!env) continue;  // nothing to answer: the message names no call we could answer
      if (Status handled = Dispatch(*env, ready); !handled) return handled.error();
    }
  }

  // Drops the connection, cancels what runs on it and waits for every task.
  void End() {
    socket_->Close();
    ctx_.Cancel();
    tasks_.JoinAll();
  }

 private:
  Status Dispatch(const Envelope& env, const std::function<void()>& ready) {
    if (env.type == "challenge") {
      return SendText(socket_, ctx_, AuthMessage(keys::Sign(*options_.key, env.nonce)));
    }
    if (env.type == "ready") {
      if (Status sent = SendHello(); !sent) return sent;
      if (options_.changed) tasks_.Start([this] { ListenForChanges(); });
      if (ready) ready();
    } else if (env.type == "call") {
      tasks_.Start([this, id = env.id, payload = env.payload] { Answer(id, payload); });
    } else if (env.type == "watch" && options_.watch) {
      options_.watch(ctx_, env.on, [socket = socket_, ctx = ctx_](const OrderedJson& message) {
        return SendText(socket, ctx, EncodeJson(message));
      });
    }
    return {};
  }

  Status SendHello() { return SendText(socket_, ctx_, EncodeJson(HelloMessage(options_.hello()))); }

  void ListenForChanges() {
    while (options_.changed->Wait(ctx_))
      (void)SendHello();  // a lost hello is sent on the next change
  }

  void Answer(const std::string& id, const std::string& payload) {
    Result<Call> call = DecodeCall(payload);
    Result<Json> answer = call ? options_.handle(ctx_, *call) : Result<Json>(Fail(call.error()));
    (void)SendText(socket_, ctx_, ResultMessage(id, answer));  // lost with the connection
  }

  static Status SendText(const std::shared_ptr<Socket>& socket, const Context& ctx,
                         std::string text) {
    if (ctx.Done()) return Fail("the connection is closed");
    auto limit = WriteLimit(text.size());
    return socket->Write(std::move(text), limit);
  }

  Context ctx_;
  const Options& options_;
  std::shared_ptr<Socket> socket_;
  TaskGroup tasks_;
};

Status CheckOptions(const Options& options) {
  if (!options.key) return Fail("the relay client needs the device key");
  if (!options.handle || !options.hello) {
    return Fail("the relay client needs a call handler and a hello function");
  }
  return {};
}

}  // namespace

Status Serve(const Context& parent, const Options& options, const std::function<void()>& ready) {
  if (Status ok = CheckOptions(options); !ok) return ok;
  Result<Endpoint> endpoint = ParseEndpoint(ConnectionAddress(options.url, options.device_id));
  if (!endpoint) return Fail(endpoint.error());
  Context ctx = parent.WithCancel();
  Result<std::shared_ptr<Socket>> socket =
      Socket::Dial(ctx, *endpoint, {.extra_ca_pem = options.extra_ca_pem});
  if (!socket) {
    ctx.Cancel();
    return Fail(socket.error());
  }
  Connection connection(ctx, options, std::move(*socket));
  Error ended = connection.ReadLoop(ready);
  connection.End();
  return Fail(ended);
}

}  // namespace orvane::relay
