/*
 * Runs the host's two copy directions on threads of their own that share one stopper, and returns
 * the result of whichever direction ends first. Each direction wraps descriptors in read and write
 * functions that poll the stopper, so stopping one wakes the other. Errors caused only by that
 * stop are turned into success. When dialling fails, one error frame goes to the browser and then
 * the dial error is returned.
 */
#include "bridge/host.h"

#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "bridge/framing.h"
#include "bridge/internal/fd_io.h"
#include "bridge/internal/slot.h"

namespace orvane::bridge {

namespace {

using internal::Stopper;

Status WriteFrame(int out, std::string_view message, const Stopper& stop) {
  auto header = EncodeFrameHeader(message.size());
  if (!header) return Fail(header.error());
  if (auto s = internal::WriteAll(out, {header->data(), header->size()}, stop, "to the browser");
      !s) {
    return s;
  }
  return internal::WriteAll(out, message, stop, "to the browser");
}

ReadFn Reader(int fd, const Stopper& stop) {
  return [fd, &stop](std::span<char> buf) { return internal::ReadSome(fd, buf, stop); };
}

WriteFn Writer(int fd, const Stopper& stop, std::string_view what) {
  return
      [fd, &stop, what](std::string_view data) { return internal::WriteAll(fd, data, stop, what); };
}

// The other direction ended first and stopped this one: its result decides.
Status Quiet(Status s) { return !s && s.error().Is(internal::ErrStopped) ? Status() : s; }

}  // namespace

Status Relay(int conn, int in, int out) {
  Stopper stop;
  internal::Slot<Status> first;
  // Whichever direction ends first fills the slot and stops the other; the slot drops the second
  // result.
  auto run = [&](auto direction) {
    first.Put(direction());
    stop.Stop();
  };
  // The threads are declared after `stop` and `first`, so on return they are joined before the
  // objects they reference are destroyed.
  std::jthread up([&] {
    run([&] {
      return Quiet(CopyFramesToLines(Reader(in, stop), Writer(conn, stop, "to Orvane Link")));
    });
  });
  std::jthread down([&] {
    run([&] {
      return Quiet(CopyLinesToFrames(Reader(conn, stop), Writer(out, stop, "to the browser")));
    });
  });
  Status result = first.Take();
  stop.Stop();
  // Also wakes a direction caught in a write to the app.
  ::shutdown(conn, SHUT_RDWR);
  return result;
}

Status Host(const std::filesystem::path& dir, int in, int out) {
  auto conn = Dial(dir);
  if (!conn) {
    Stopper stop;
    std::string message =
        EncodeJson(Json{{"error", conn.error().text()}, {"id", 0}, {"op", "unavailable"}});
    (void)WriteFrame(out, message, stop);
    return Fail(conn.error());
  }
  return Relay(conn->get(), in, out);
}

}  // namespace orvane::bridge
