#include "desktop/pages.h"

#include "desktop/embedded.h"

namespace orvane::desktop {

std::string MimeType(const std::string& path) {
  auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

AssetHandler PageFiles() {
  return [](const std::string& path) -> std::optional<Asset> {
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::string name = path == "/" ? "index.html" : path.substr(1);
    // The table holds plain names only, so nothing else can match; this keeps it that way
    // should folders ever be added.
    if (name.find("..") != std::string::npos) return std::nullopt;
    const EmbeddedFile* file = FindEmbedded(UiFiles(), name);
    if (file == nullptr) return std::nullopt;
    return Asset{MimeType(name), std::string(file->bytes)};
  };
}

}  // namespace orvane::desktop
