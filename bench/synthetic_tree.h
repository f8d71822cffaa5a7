// A synthetic home folder for the index benchmarks: nested folders with names people use,
// documents in versions (report final v2.docx), pictures, media and code, in fixed proportions
// and from a fixed seed so that runs compare.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bench {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 24> kWords = {
    "budget",  "invoice", "report",  "notes",    "plan",    "photo",   "meeting", "contract",
    "summary", "holiday", "menu",    "Caffè",    "résumé",  "proposal", "agenda", "receipt",
    "schedule", "design", "letter",  "Übersicht", "preventivo", "fattura", "slides", "data"};
inline constexpr std::array<std::string_view, 8> kSuffixes = {
    "", "", "", " v2", " final", " (copy)", "_draft", "-rev3"};
inline constexpr std::array<std::string_view, 12> kFolders = {
    "Documents", "Projects", "Clients", "Archive", "2023",  "2024",
    "Photos",    "Taxes",    "Work",    "Personal", "src",  "Music"};

// Extensions by weight; `readable` picks whether the text formats take part.
inline std::string_view PickExt(std::mt19937& rng, bool readable) {
  static constexpr std::array<std::string_view, 14> kOthers = {
      "pdf", "jpg", "jpg", "png", "heic", "mp4", "mp3", "zip", "xls", "key", "psd", "pdf", "jpg", "c"};
  static constexpr std::array<std::string_view, 6> kText = {"txt", "md", "docx", "xlsx", "csv", "json"};
  if (readable && rng() % 4 == 0) return kText[rng() % kText.size()];
  return kOthers[rng() % kOthers.size()];
}

// `n` distinct file paths below `root`, spread over folders 1 to 5 levels deep with about
// 25 files each.
inline std::vector<std::string> SyntheticPaths(const std::string& root, size_t n, bool readable,
                                               unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::vector<std::string> paths;
  paths.reserve(n);
  std::string folder;
  for (size_t i = 0; i < n; ++i) {
    if (i % 25 == 0) {
      folder = root;
      size_t depth = 1 + rng() % 5;
      for (size_t d = 0; d < depth; ++d) {
        folder += "/";
        folder += kFolders[rng() % kFolders.size()];
      }
      folder += " " + std::to_string(i / 25);
    }
    std::string name(kWords[rng() % kWords.size()]);
    name += " " + std::to_string(i);
    name += kSuffixes[rng() % kSuffixes.size()];
    name += ".";
    name += PickExt(rng, readable);
    paths.push_back(folder + "/" + name);
  }
  return paths;
}

// Creates the files of SyntheticPaths on disk, each with a few bytes of its own.
inline void MakeTree(const std::string& root, size_t n, bool readable, unsigned seed = 7) {
  std::string made;
  for (const std::string& path : SyntheticPaths(root, n, readable, seed)) {
    std::string dir = fs::path(path).parent_path().string();
    if (dir != made) {
      fs::create_directories(dir);
      made = dir;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    std::string body = "content of " + path;
    (void)!::write(fd, body.data(), body.size());
    ::close(fd);
  }
}

}  // namespace orvane::bench
