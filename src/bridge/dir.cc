/*
 * Resolves the bridge's folder by handing off to the platform's data folder.
 */
#include "bridge/dir.h"

#include "platform/locations.h"

namespace orvane::bridge {

Result<std::filesystem::path> Dir() { return locations::DataDir(); }

}  // namespace orvane::bridge
