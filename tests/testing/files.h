#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::testing {

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void Spit(const std::filesystem::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// `folders` folders of `files` ".txt" files each, all of `size` bytes of zeros that take no
// room on disk: quick to make, slow to read through.
inline void SparseTree(const std::filesystem::path& root, int folders, int files, uintmax_t size) {
  for (int d = 0; d < folders; ++d) {
    std::filesystem::path dir = root / ("d" + std::to_string(d));
    std::filesystem::create_directories(dir);
    for (int f = 0; f < files; ++f) {
      std::filesystem::path file = dir / ("f" + std::to_string(f) + ".txt");
      std::ofstream{file};
      std::filesystem::resize_file(file, size);
    }
  }
}

inline mode_t Mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace orvane::testing
