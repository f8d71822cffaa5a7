#include "platform/locale.h"

#include <cstdlib>

#include "base/context.h"
#include "base/process.h"
#include "base/text.h"

namespace orvane::platform {

std::string MacSystemLocale(std::string search_path) {
  TailBuffer out(4 << 10);
  auto result = RunProcess(Context::Background(), {.args = {"defaults", "read", "-g", "AppleLocale"},
                                                   .search_path = std::move(search_path),
                                                   .out = out.Sink(),
                                                   .timeout = std::chrono::seconds(5)});
  if (!result || result->exit_code != 0) return "";
  return std::string(TrimSpace(out.Text()));
}

std::string LinuxSystemLocale(const EnvLookup& env) {
  EnvLookup read = env ? env : [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  };
  std::string languages = read("LANGUAGE");
  std::string first = languages.substr(0, languages.find(':'));
  if (!first.empty()) return first;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = read(name);
    if (!value.empty()) return value;
  }
  return "";
}

std::string SystemLocale() {
#if defined(__APPLE__)
  return MacSystemLocale();
#else
  return LinuxSystemLocale();
#endif
}

}  // namespace orvane::platform
