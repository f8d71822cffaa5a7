// The two base64 alphabets, never mixed: URL-safe without padding for keys, signatures and
// approval data; standard with padding for file contents, screenshots and update envelopes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

std::string EncodeBase64(std::string_view data);
std::string EncodeBase64Url(std::string_view data);

// Strict decoders: the one alphabet, the one padding rule, no whitespace. Nothing when the
// text does not follow them. Unused low bits of the last character are ignored.
std::optional<std::string> DecodeBase64(std::string_view text);
std::optional<std::string> DecodeBase64Url(std::string_view text);

}  // namespace orvane
