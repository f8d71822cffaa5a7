/*
 * Builds the native-messaging manifest and writes a copy into each folder where a browser looks
 * for it. Register gathers the browsers' folders for the home folder, adds the caller's extra
 * folders, builds the text once and writes it to each folder.
 */
#include "bridge/manifest.h"

#include "base/file.h"
#include "base/json.h"
#include "platform/home.h"

namespace orvane::bridge {

namespace fs = std::filesystem;

std::string Manifest(const fs::path& executable, const std::vector<std::string>& extra_origins) {
  OrderedJson origins = OrderedJson::array({kExtensionOrigin});
  for (const auto& origin : extra_origins) origins.push_back(origin);
  OrderedJson manifest = {{"allowed_origins", origins},
                          {"description", "Orvane Link"},
                          {"name", kHostName},
                          {"path", executable.string()},
                          {"type", "stdio"}};
  return EncodeJson(manifest, {.indent = 2});
}

Status Register(const fs::path& executable, const RegisterOptions& options) {
  std::vector<fs::path> dirs;
  if (auto home = platform::HomeDir()) {
    // The system's browser list is made only when none is supplied, and `system` keeps it alive
    // while the reference is in use.
    auto system = options.browsers ? nullptr : platform::SystemBrowsers();
    const platform::Browsers& browsers = options.browsers ? *options.browsers : *system;
    dirs = browsers.HostDirs(*home);
  }
  dirs.insert(dirs.end(), options.extra_dirs.begin(), options.extra_dirs.end());
  std::string manifest = Manifest(executable, options.extra_origins);
  Status last;
  for (const auto& dir : dirs) {
    Status written = MakeDirs(dir, 0755);
    if (written) written = WriteFileAtomic(dir / kManifestFile, manifest, {.mode = 0644});
    // A failure does not stop the loop; only the latest failure is returned.
    if (!written) last = written;
  }
  return last;
}

}  // namespace orvane::bridge
