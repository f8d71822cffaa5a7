/*
 * Runs one libcurl transfer per call, on a fresh easy handle driven by a multi handle, so the wait
 * can be woken the moment the context ends. Do collects the body into a Sink capped at max_body.
 * Receive streams each piece through the same write callback to the Receiver and calls its head
 * once, before the first piece, or after completion when no body came. Afterwards the outcome is
 * ranked in this order: the context's error, the receiver's error, an early stop, a too large
 * answer, an incomplete transfer, a curl error, and finally the response.
 */
#include "http/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace orvane::http {

namespace {

// curl_global_init is not safe to call from several threads at once, so it runs exactly once. Its
// result is not checked, and no global cleanup follows.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Shared between Perform and the write callback. Buffer mode uses body, limit and too_large.
// Streaming uses the rest, and error carries the receiver's refusal back to Perform.
struct Sink {
  std::string body;
  size_t limit = 0;
  bool too_large = false;
  // Streaming: the receiver, whether its head was called, why it stopped the transfer.
  const Receiver* receiver = nullptr;
  CURL* easy = nullptr;
  bool head_done = false;
  bool enough = false;
  std::optional<Error> error;
};

int StatusOf(CURL* easy) {
  long status = 0;
  // The code stays 0 while no response has been received.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

// Calls the receiver's head once; false when it refused the answer.
bool Head(Sink& sink) {
  // The flag is set before head is called, so head runs at most once, even when Perform calls this
  // again after the transfer. A missing head counts as accepting the answer.
  if (sink.head_done) return true;
  sink.head_done = true;
  if (!sink.receiver->head) return true;
  if (auto status = sink.receiver->head(StatusOf(sink.easy)); !status) {
    sink.error = status.error();
    return false;
  }
  return true;
}

// Returning anything other than piece.size() makes libcurl abort with a write error. Perform tells
// the cases apart through sink.error and sink.enough.
size_t Deliver(Sink& sink, std::string_view piece) {
  if (!Head(sink)) return 0;
  if (!sink.receiver->body) return piece.size();
  auto more = sink.receiver->body(piece);
  if (!more) {
    sink.error = more.error();
    return 0;
  }
  if (!*more) {
    sink.enough = true;
    return 0;  // ends the transfer; recognised as a success below
  }
  return piece.size();
}

size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->receiver != nullptr) return Deliver(*sink, std::string_view(data, n));
  // The check comes before appending, so body never exceeds limit. For example, with the 8 MiB
  // default and 10 bytes short of it already held, a 100-byte piece sets too_large and aborts the
  // transfer.
  if (sink->body.size() + n > sink->limit) {
    sink->too_large = true;
    return 0;  // makes the transfer fail
  }
  sink->body.append(data, n);
  return n;
}

// The address without its query, for error texts: queries may carry signatures.
std::string Where(const Request& r) {
  std::string_view url = r.url;
  url = url.substr(0, url.find_first_of("?#"));
  return fmt::format("{} {}", r.method, url);
}

Result<Response> Perform(const Context& ctx, const Request& request, const Limits& limits,
                         const Receiver* receiver) {
  GlobalInit();
  // A context that has already ended fails before any handle is made.
  if (auto err = ctx.Err()) return Fail(*err);

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  if (!easy || !multi) return Failf("{}: could not start the request", Where(request));
  CURL* e = easy.get();

  Sink sink{.limit = limits.max_body, .receiver = receiver, .easy = e};
  char errbuf[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, ListFree> headers;
  auto add_header = [&](const std::string& line) {
    // curl_slist_append returns the list's new head. Releasing it and then resetting keeps the
    // list owned by headers after each append.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  add_header("Expect:");  // no "100 continue" round trip for small bodies

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Without following redirects, a 3xx answer comes back as an ordinary response.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs, which is required when libcurl is used
  // from several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "orvane-link");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  if (limits.total.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  }
  if (receiver == nullptr) {
    // Only in buffer mode: a server that announces a larger size fails early with
    // CURLE_FILESIZE_EXCEEDED.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
  }
  if (!request.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // POSTFIELDS points into request.body without copying it. The body stays alive because the
  // request outlives Perform. POST and PUT send a zero-length body when the body is empty.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  }

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
    return Failf("{}: could not start the request", Where(request));
  }
  // ended is atomic because the hook may run on another thread. The hook lives only inside this
  // block, which ends before the handle is removed.
  std::atomic<bool> ended{false};
  CURLcode result = CURLE_OK;
  bool finished = false;
  {
    // Wakes the wait below the moment the context ends, so cancelling never waits for a
    // time-out.
    Context::Hook hook = ctx.OnDone([&] {
      ended = true;
      curl_multi_wakeup(multi.get());
    });
    int running = 1;
    // Each round drives the transfer and then waits up to 1000 ms for activity. A wakeup from the
    // hook ends the wait early. A multi error breaks out and leaves finished false.
    while (!ended) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
      if (running == 0) break;
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    int left = 0;
    // Only a DONE message records curl's result and marks the transfer as finished.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
  }
  curl_multi_remove_handle(multi.get(), e);

  if (ended) {
    // The context's error is returned only when the hook ended the loop and the context reports
    // one. Otherwise the checks below decide.
    if (auto err = ctx.Err()) return Fail(*err);
  }
  if (sink.error) return Fail(*sink.error);
  // The receiver asked to stop, so curl's write error is ignored and the status is returned with
  // an empty body.
  if (sink.enough) return Response{.status = StatusOf(e)};
  // Covers both the Sink's own cap and curl's cap on the announced size.
  if (sink.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    return Fail(ErrTooLarge.Wrap(Where(request)));
  }
  if (!finished) return Failf("{}: the request did not complete", Where(request));
  if (result != CURLE_OK) {
    // errbuf holds curl's more detailed message when curl filled it. Otherwise the generic text
    // for the code is used.
    std::string why = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(result);
    return Failf("{}: {}", Where(request), why);
  }
  // An answer without a body still has its head.
  if (receiver != nullptr && !Head(sink)) return Fail(*sink.error);
  return Response{.status = StatusOf(e), .body = std::move(sink.body)};
}

}  // namespace

// Buffer mode: no receiver, and the body is capped at max_body.
Result<Response> Do(const Context& ctx, const Request& request, const Limits& limits) {
  return Perform(ctx, request, limits, nullptr);
}

// Streaming mode: the receiver is passed by address, and max_body is not applied.
Result<Response> Receive(const Context& ctx, const Request& request, const Receiver& receiver,
                         const Limits& limits) {
  return Perform(ctx, request, limits, &receiver);
}

}  // namespace orvane::http
