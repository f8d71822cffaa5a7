/*
 * Tries each named browser in the given order and stops at the first one that opens; fails only
 * when none does.
 */
#include "bridge/launch.h"

namespace orvane::bridge {

Status LaunchWith(const platform::Browsers& browsers, const Context& ctx,
                  const std::vector<std::string>& order) {
  for (const auto& browser : order) {
    if (browsers.Open(ctx, browser)) return {};
  }
  return Fail("neither Chrome nor Edge is installed");
}

Status Launch(const Context& ctx, const std::vector<std::string>& order) {
  return LaunchWith(*platform::SystemBrowsers(), ctx, order);
}

}  // namespace orvane::bridge
