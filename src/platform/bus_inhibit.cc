#include "platform/internal/bus_inhibit.h"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace orvane::platform {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr char kService[] = "org.freedesktop.ScreenSaver";
constexpr char kPath[] = "/org/freedesktop/ScreenSaver";
constexpr char kInterface[] = "org.freedesktop.ScreenSaver";
constexpr char kBus[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";

// The text of a failure from GLib, which it frees. Cancellation only ever comes from a
// Deadline, so it reads as the time limit it is.
std::string TakeError(GError* error, milliseconds timeout) {
  if (error == nullptr) return "unknown failure";
  std::string text;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    text = "no answer within " + std::to_string(timeout.count()) + " ms";
  } else {
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    text = error->message;
  }
  g_error_free(error);
  return text;
}

// Cancels `cancellable` once `timeout` has passed, unless it is destroyed first: the
// connection step of GDBus takes a cancellable but no time limit.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, milliseconds timeout)
      : task_([this, cancellable, timeout] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, timeout, [this] { return done_; })) {
            g_cancellable_cancel(cancellable);
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
    task_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread task_;  // last: it uses the members above
};

Result<std::string> SessionAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return std::string(address);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    fs::path socket = fs::path(runtime) / "bus";
    std::error_code ec;
    if (fs::is_socket(socket, ec)) {
      gchar* escaped = g_dbus_address_escape_value(socket.c_str());
      std::string found = std::string("unix:path=") + escaped;
      g_free(escaped);
      return found;
    }
  }
  return Fail(
      "no session bus: DBUS_SESSION_BUS_ADDRESS is not set and there is no "
      "$XDG_RUNTIME_DIR/bus");
}

struct Reply {
  GVariant* body = nullptr;  // owned; null for an empty answer
  std::string sender;
};

// One method call and its answer, or the reason there is none (an error answer included).
Result<Reply> Call(GDBusConnection* connection, const char* destination, const char* path,
                   const char* interface, const char* method, GVariant* args,
                   milliseconds timeout) {
  GDBusMessage* message = g_dbus_message_new_method_call(destination, path, interface, method);
  if (args != nullptr) g_dbus_message_set_body(message, args);
  GError* error = nullptr;
  GDBusMessage* answer = g_dbus_connection_send_message_with_reply_sync(
      connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, static_cast<int>(timeout.count()),
      nullptr, nullptr, &error);
  g_object_unref(message);
  if (answer == nullptr) return Fail(TakeError(error, timeout));
  if (g_dbus_message_to_gerror(answer, &error)) {
    g_object_unref(answer);
    return Fail(TakeError(error, timeout));
  }
  Reply reply;
  if (GVariant* body = g_dbus_message_get_body(answer)) reply.body = g_variant_ref(body);
  if (const char* sender = g_dbus_message_get_sender(answer)) reply.sender = sender;
  g_object_unref(answer);
  return reply;
}

// The connection and the main context it was made under: GDBus queues its "closed" signal on
// that context, and the queued signal keeps the connection alive until the context runs it.
struct Link {
  GMainContext* context = nullptr;
  GDBusConnection* connection = nullptr;

  void Drop() {
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
      connection = nullptr;
    }
    if (context != nullptr) {
      while (g_main_context_iteration(context, FALSE)) {
      }
      g_main_context_unref(context);
      context = nullptr;
    }
  }
};

// A private connection, not the process's shared one: closing it must end our inhibit and
// nothing else, and the shared session connection would end the process when the bus goes.
// The bus's Hello is sent here rather than by GDBus, which would wait for it without a limit.
Status Connect(const std::string& address, milliseconds timeout, Link& link) {
  link.context = g_main_context_new();
  GCancellable* cancellable = g_cancellable_new();
  GError* error = nullptr;
  g_main_context_push_thread_default(link.context);
  {
    Deadline deadline(cancellable, timeout);
    link.connection = g_dbus_connection_new_for_address_sync(
        address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, cancellable,
        &error);
  }
  g_main_context_pop_thread_default(link.context);
  g_object_unref(cancellable);
  if (link.connection == nullptr) {
    return Fail("cannot connect to the session bus at " + address + ": " +
                TakeError(error, timeout));
  }
  auto hello = Call(link.connection, kBus, kBusPath, kBus, "Hello", nullptr, timeout);
  if (!hello) {
    return Fail("the session bus at " + address + " did not greet: " + hello.error().text());
  }
  if (hello->body != nullptr) g_variant_unref(hello->body);
  return {};
}

class BusHolder : public WakeHolder {
 public:
  BusHolder(std::string address, milliseconds timeout)
      : address_(std::move(address)), timeout_(timeout) {}
  ~BusHolder() override { Release(); }

  Status Hold() override {
    std::lock_guard lock(mu_);
    if (HoldingLocked()) return {};
    ReleaseLocked();  // a hold the system ended: its connection is closed here

    auto address = address_.empty() ? SessionAddress() : Result<std::string>(address_);
    if (!address) return Fail(address.error());
    Link link;
    if (auto connected = Connect(*address, timeout_, link); !connected) {
      link.Drop();
      return connected;
    }
    auto reply =
        Call(link.connection, kService, kPath, kInterface, "Inhibit",
             g_variant_new("(ss)", "Orvane Link", "Orvane is working on this computer"), timeout_);
    if (!reply) {
      link.Drop();
      return Fail(std::string(kService) + ".Inhibit failed: " + reply.error().text());
    }
    bool cookie =
        reply->body != nullptr && g_variant_is_of_type(reply->body, G_VARIANT_TYPE("(u)"));
    std::string type = reply->body != nullptr ? g_variant_get_type_string(reply->body) : "()";
    if (cookie) g_variant_get(reply->body, "(u)", &cookie_);
    if (reply->body != nullptr) g_variant_unref(reply->body);
    if (!cookie) {
      link.Drop();
      return Fail(std::string(kService) + ".Inhibit answered " + type + " instead of a cookie");
    }
    // The inhibit belongs to the program that answered; a later owner of the name never
    // heard of it.
    owner_ = reply->sender.empty() ? kService : reply->sender;
    link_ = link;
    return {};
  }

  void Release() override {
    std::lock_guard lock(mu_);
    ReleaseLocked();
  }

  bool Holding() override {
    std::lock_guard lock(mu_);
    return HoldingLocked();
  }

 private:
  // Held while our connection is open and the program that granted the inhibit is still on
  // the bus; an unanswered question counts as not held, so the caller takes the hold anew.
  bool HoldingLocked() {
    if (link_.connection == nullptr || g_dbus_connection_is_closed(link_.connection)) {
      return false;
    }
    auto reply = Call(link_.connection, kBus, kBusPath, kBus, "NameHasOwner",
                      g_variant_new("(s)", owner_.c_str()), timeout_);
    if (!reply || reply->body == nullptr) return false;
    gboolean has = FALSE;
    if (g_variant_is_of_type(reply->body, G_VARIANT_TYPE("(b)"))) {
      g_variant_get(reply->body, "(b)", &has);
    }
    g_variant_unref(reply->body);
    return has;
  }

  void ReleaseLocked() {
    if (link_.connection == nullptr) return;
    if (!g_dbus_connection_is_closed(link_.connection)) {
      // Closing the connection ends the inhibit as well; the call only makes it prompt, so
      // its failure changes nothing.
      auto done = Call(link_.connection, owner_.c_str(), kPath, kInterface, "UnInhibit",
                       g_variant_new("(u)", cookie_), timeout_);
      if (done && done->body != nullptr) g_variant_unref(done->body);
    }
    link_.Drop();
    owner_.clear();
    cookie_ = 0;
  }

  const std::string address_;
  const milliseconds timeout_;

  std::mutex mu_;
  Link link_;
  std::string owner_;
  uint32_t cookie_ = 0;
};

}  // namespace

std::unique_ptr<WakeHolder> BusInhibitHolder(std::string address, milliseconds timeout) {
  return std::make_unique<BusHolder>(std::move(address), timeout);
}

}  // namespace orvane::platform
