// Opening a browser so that the companion extension starts and connects.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/browser.h"

namespace orvane::bridge {

// Opens the first browser of `order` ("chrome", "edge") that `browsers` can open; fails with
// "neither Chrome nor Edge is installed" when none opens.
Status LaunchWith(const platform::Browsers& browsers, const Context& ctx,
                  const std::vector<std::string>& order);

// The same with the running system's browsers.
Status Launch(const Context& ctx, const std::vector<std::string>& order);

}  // namespace orvane::bridge
