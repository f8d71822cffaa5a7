// Replacing the running executable with a downloaded one, keeping the old one beside it.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace orvane::update {

// The download in progress, "update.download" in the executable's folder.
std::filesystem::path DownloadPath(const std::filesystem::path& exe);

// The previous executable: ".old" before the name's extension, or at its end when it has
// none ("/a/name.ext" becomes "/a/name.old.ext", "/a/name" becomes "/a/name.old").
std::filesystem::path PreviousPath(const std::filesystem::path& exe);

// Moves the executable to its previous name and the download to the executable's. When the
// second step fails the executable is moved back, so it is never missing.
Status Swap(const std::filesystem::path& exe, const std::filesystem::path& downloaded);

// Removes what an earlier update left: the previous executable and the download.
void Cleanup(const std::filesystem::path& exe);

}  // namespace orvane::update
