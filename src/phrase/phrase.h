// The four-word check phrase that the computer and the phone both show at pairing.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "phrase/key.h"

namespace orvane::phrase {

// The 256 words, in order; a digest byte indexes it.
extern const std::array<std::string_view, 256> kWords;

// Four words from the SHA-256 digest of "device|credential|key text".
std::string Phrase(std::string_view device_public_key, std::string_view credential_id,
                   const Key& key);

}  // namespace orvane::phrase
