/*
 * Looks up built-in files by exact path; the strings file falls back to an empty JSON object when
 * it is not built in.
 */
#include "desktop/embedded.h"

namespace orvane::desktop {

// This is a linear scan that returns the first exact match. The pointer points into `files` and is
// only valid while that vector is.
const EmbeddedFile* FindEmbedded(const std::vector<EmbeddedFile>& files, std::string_view path) {
  for (const auto& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

std::string_view EmbeddedStringsJson() {
  const EmbeddedFile* file = FindEmbedded(UiFiles(), "strings.json");
  return file != nullptr ? file->bytes : std::string_view("{}");
}

}  // namespace orvane::desktop
