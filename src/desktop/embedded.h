// Files built into the program: the page files and strings of the desktop application, and
// the script the shell gives every page.
#pragma once

#include <string_view>
#include <vector>

namespace orvane::desktop {

struct EmbeddedFile {
  std::string_view path;  // relative, such as "index.html"
  std::string_view bytes;
};

// The folder ui/ of the source tree.
const std::vector<EmbeddedFile>& UiFiles();
// The shell's own page scripts.
const std::vector<EmbeddedFile>& ShellFiles();

// The bytes of `path` among `files`, or none.
const EmbeddedFile* FindEmbedded(const std::vector<EmbeddedFile>& files, std::string_view path);

}  // namespace orvane::desktop
