// The suspicious-file check over a synthetic home folder as the index lists it: a realistic
// mix of documents, pictures and media with 1% suspicious files (programs, disguised names,
// documents that hold a program), on disk so that the content checks read real files. Run at
// 10,000 and 100,000 entries to see how it grows; "not_checked" tells whether the 5-second
// content budget ran out. Trees live under /tmp and are removed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "check/check.h"
#include "synthetic_tree.h"

namespace {

namespace fs = std::filesystem;
using orvane::Context;
using orvane::Nanos;
using orvane::index::Entry;

void Write(const std::string& path, std::string_view body) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  (void)!::write(fd, body.data(), body.size());
  ::close(fd);
}

// Every hundredth file becomes suspicious, in turn a script, a disguised name and a picture
// that holds a program.
std::string Suspicious(const std::string& path, size_t i) {
  std::string stem = path.substr(0, path.rfind('.'));
  switch (i / 100 % 3) {
    case 0:
      Write(stem + ".sh", "#!/bin/sh\n");
      return stem + ".sh";
    case 1:
      Write(stem + ".pdf.exe", "MZ");
      return stem + ".pdf.exe";
    default:
      Write(stem + ".jpg", "MZ\x90");
      return stem + ".jpg";
  }
}

struct Tree {
  fs::path root;
  std::vector<Entry> entries;
  ~Tree() { fs::remove_all(root); }
};

const Tree& TreeOf(size_t n) {
  static std::map<size_t, std::unique_ptr<Tree>> trees;
  auto& tree = trees[n];
  if (tree) return *tree;
  tree = std::make_unique<Tree>();
  tree->root = fs::temp_directory_path() / ("orvane-check-bench-" + std::to_string(n));
  fs::remove_all(tree->root);
  orvane::bench::MakeTree(tree->root.string(), n, /*readable=*/true);
  auto paths = orvane::bench::SyntheticPaths(tree->root.string(), n, true);
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string path = paths[i];
    if (i % 100 == 50) {
      fs::remove(path);
      path = Suspicious(path, i);
    }
    struct stat st{};
    ::stat(path.c_str(), &st);
    // Spread over a year, so that the newest-first order has work to do.
    Nanos modified{std::chrono::seconds(1'700'000'000 + static_cast<int64_t>(i * 7919 % 31'536'000))};
    tree->entries.push_back({.path = path, .size = st.st_size, .modified = modified});
  }
  return *tree;
}

void BM_Files(benchmark::State& state) {
  const Tree& tree = TreeOf(static_cast<size_t>(state.range(0)));
  orvane::check::Options options{.system = orvane::check::LinuxSystem()};
  orvane::check::Report report;
  for (auto _ : state) {
    report = orvane::check::Files(Context::Background(), tree.entries, "", options);
  }
  state.counters["findings"] = static_cast<double>(report.findings.size());
  state.counters["not_checked"] = report.not_checked;
  state.counters["entries"] = static_cast<double>(tree.entries.size());
}
BENCHMARK(BM_Files)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
