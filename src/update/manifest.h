// The signed update manifest: an envelope holding the manifest's JSON bytes and their Ed25519
// signature by the release key, both in standard base64; and the version comparison.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::update {

inline const Error ErrSignature{Error::kSentinel, "the update is not signed by TAVIK"};

// The key of this platform's entry in the manifest's "files".
#if defined(__APPLE__) && defined(__aarch64__)
inline constexpr char kPlatformKey[] = "darwin-arm64";
#elif defined(__APPLE__)
inline constexpr char kPlatformKey[] = "darwin-amd64";
#elif defined(__aarch64__)
inline constexpr char kPlatformKey[] = "linux-arm64";
#else
inline constexpr char kPlatformKey[] = "linux-amd64";
#endif

// The document at the update address (JSON).
struct Envelope {
  std::string manifest;   // "manifest": the manifest's JSON bytes, standard base64
  std::string signature;  // "signature": Ed25519 signature of those bytes, standard base64
};

// One platform's executable.
struct File {
  std::string url;     // "url"
  int64_t size = 0;    // "size": exact size in bytes
  std::string sha256;  // "sha256": hexadecimal digest, either case
};

struct Manifest {
  std::string version;                // "version", never empty
  std::string published;              // "published", informational
  std::map<std::string, File> files;  // "files": platform key to its executable
};

// Reads an envelope and checks its signature with `key` (32 raw bytes). Fails with "not an
// update manifest" when the envelope is not one, ErrSignature when the signature does not
// verify (or cannot be read), and "the update manifest is malformed" when the signed bytes are
// not a manifest with a version.
Result<Manifest> Parse(std::string_view envelope, std::string_view key);

// Whether `candidate` is a higher version than `current`. Versions are three dot-separated
// numbers, optionally behind one "v" and before a "-" suffix (which is ignored); anything else
// is not a version and never newer.
bool Newer(std::string_view candidate, std::string_view current);

}  // namespace orvane::update
