// The native-messaging host manifest: the file that tells Chrome, Chromium and Edge which
// program to start for the companion extension.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/browser.h"

namespace orvane::bridge {

inline constexpr char kHostName[] = "com.tavik.orvane";
inline constexpr char kManifestFile[] = "com.tavik.orvane.json";
inline constexpr char kExtensionOrigin[] = "chrome-extension://dkhofmapenbgilcjdkhofmapenbgilcj/";

// The manifest for `executable` (kept exactly as given), allowing the companion extension and
// any `extra_origins` after it. Two-space indentation, no final line feed.
std::string Manifest(const std::filesystem::path& executable,
                     const std::vector<std::string>& extra_origins = {});

struct RegisterOptions {
  // Folders to write the manifest to besides the browsers' own.
  std::vector<std::filesystem::path> extra_dirs;
  // Extensions allowed besides the companion extension (tests load one of their own).
  std::vector<std::string> extra_origins;
  // Where the browsers keep their manifests; the running system's when absent.
  const platform::Browsers* browsers = nullptr;
};

// Writes the manifest (0644) into every browser's folder for the person's home folder (none
// when it is unknown) and every extra folder, creating folders (0755) as needed. Every folder is
// tried; returns the last error met.
Status Register(const std::filesystem::path& executable, const RegisterOptions& options = {});

}  // namespace orvane::bridge
