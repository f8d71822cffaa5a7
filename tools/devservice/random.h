// Random values for codes, nonces, ids and keys, from the secure random source.
#pragma once

#include <cstddef>
#include <string>

namespace orvane::devservice {

std::string RandomBytes(size_t n);

}  // namespace orvane::devservice
