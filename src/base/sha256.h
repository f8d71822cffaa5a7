#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);
std::string HexLower(const uint8_t* data, size_t size);
inline std::string HexLower(const Sha256Digest& d) { return HexLower(d.data(), d.size()); }

}  // namespace orvane
