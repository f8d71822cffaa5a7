// The page files of the desktop application as the shell serves them.
#pragma once

#include <optional>
#include <string>

#include "desktop/asset.h"

namespace orvane::desktop {

// Serves the built-in folder ui/ at the site root: "/" is index.html. Paths that leave the
// folder, name a folder or a file that is not there give none.
AssetHandler PageFiles();

// The media type for a file name's extension.
std::string MimeType(const std::string& path);

}  // namespace orvane::desktop
