// The person's home folder, from which every file location of the program is derived.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace orvane::platform {

// $HOME when set and not empty, else the account's home folder from the user database.
Result<std::filesystem::path> HomeDir();

}  // namespace orvane::platform
