#include "pairing/internal/name.h"

#include <unistd.h>

#include <climits>

#include "base/process.h"
#include "base/text.h"

namespace orvane::pairing {

namespace {

Result<std::string> SystemHostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return Fail("no host name");
  return std::string(buf);
}

}  // namespace

std::string ShortHostName(std::string_view host) {
  constexpr std::string_view kLocal = ".local";
  if (host.size() >= kLocal.size() && host.ends_with(kLocal)) {
    host.remove_suffix(kLocal.size());
  }
  return std::string(host);
}

std::string ComputerName(const NameOptions& options) {
  TailBuffer out(4096);
  auto ran = RunProcess(Context::Background(), {.args = {options.scutil, "--get", "ComputerName"},
                                                .out = out.Sink(),
                                                .timeout = std::chrono::seconds(3)});
  if (ran && ran->exit_code == 0) {
    std::string name(TrimSpace(out.Text()));
    if (!name.empty()) return name;
  }
  auto host = options.host_name ? options.host_name() : SystemHostName();
  return host ? ShortHostName(*host) : "";
}

}  // namespace orvane::pairing
