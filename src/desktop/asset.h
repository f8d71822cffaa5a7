// A file served to the page windows.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvane::desktop {

struct Asset {
  std::string mime_type;
  std::string body;
};

// The file at a path such as "/" or "/orb.html", or none.
using AssetHandler = std::function<std::optional<Asset>(const std::string& path)>;

}  // namespace orvane::desktop
