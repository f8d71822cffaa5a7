// Whatever path the assistant writes, a path that reach hands back lies inside an allowed
// folder once resolved. The tree holds links out of the folder in several positions.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/path.h"
#include "tools/reach.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "orvane-reach-fuzz-XXXXXX").string();
    root = fs::canonical(::mkdtemp(pattern.data())).string();
    allowed = root + "/home/allowed";
    fs::create_directories(allowed + "/sub/deep");
    fs::create_directories(root + "/outside/dir");
    ::setenv("HOME", (root + "/home").c_str(), 1);
    auto link = [](const std::string& target, const std::string& at) {
      if (::symlink(target.c_str(), at.c_str()) != 0) std::abort();
    };
    link(root + "/outside", allowed + "/out");
    link("../../outside/dir", allowed + "/sub/rel");
    link("/", allowed + "/sub/deep/root");
    link(allowed + "/sub", allowed + "/in");
    link(root + "/outside/missing", allowed + "/dangling");
    link(allowed + "/loop", allowed + "/loop");
    folders = {allowed, root + "/home/missing-folder"};
  }
  std::string root, allowed;
  orvane::tools::Folders folders;
};

// The resolved form of `path`: its longest existing part resolved, the rest appended.
std::string ResolvedForm(const std::string& path) {
  std::string existing = path, rest;
  std::error_code ec;
  while (!fs::exists(fs::symlink_status(existing, ec))) {
    size_t slash = existing.rfind('/');
    if (slash == std::string::npos || existing == "/") return path;
    rest = existing.substr(slash) + rest;
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
  fs::path real = fs::canonical(existing, ec);
  if (ec) std::abort();  // a returned path must not rest on something unresolvable
  return orvane::CleanPath(real.string() + rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Tree tree;
  std::string input(reinterpret_cast<const char*>(data), size);

  if (auto expanded = orvane::tools::Expand(input, tree.folders)) {
    if (expanded->empty() || (*expanded)[0] != '/') std::abort();
    if (orvane::CleanPath(*expanded) != *expanded) std::abort();
  }
  if (auto real = orvane::tools::Within(input, tree.folders)) {
    if (!orvane::tools::Inside(*real, tree.allowed)) std::abort();
    std::error_code ec;
    if (fs::canonical(*real, ec).string() != *real) std::abort();
  }
  if (auto fresh = orvane::tools::WithinNew(input, tree.folders)) {
    if (!orvane::tools::Inside(*fresh, tree.allowed)) std::abort();
    if (!orvane::tools::Inside(ResolvedForm(*fresh), tree.allowed)) std::abort();
  }
  return 0;
}
