// The file tools at size: a plain search over 20,000 files, a listing of a 10,000-entry
// folder, and a command that prints 50 MB through the bounded output tail.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "tools/files.h"
#include "tools/run.h"

namespace {

namespace fs = std::filesystem;

// 200 folders of 100 files, each about 1 KiB of text; made once per run.
const std::string& SearchTree() {
  static const std::string root = [] {
    std::string dir = (fs::temp_directory_path() / "orvane-bench-search").string();
    fs::remove_all(dir);
    std::string text;
    for (int i = 0; i < 20; ++i) text += "Quarterly figures and minutes of the planning meeting. ";
    for (int d = 0; d < 200; ++d) {
      std::string sub = fmt::format("{}/folder{:03}", dir, d);
      fs::create_directories(sub);
      for (int f = 0; f < 100; ++f) {
        std::ofstream(fmt::format("{}/note{:03}.txt", sub, f)) << text << d << " " << f << "\n";
      }
    }
    return dir;
  }();
  return root;
}

const std::string& ListFolder() {
  static const std::string root = [] {
    std::string dir = (fs::temp_directory_path() / "orvane-bench-list").string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int i = 0; i < 10000; ++i) std::ofstream(fmt::format("{}/File {:05}.txt", dir, i)) << "x";
    return dir;
  }();
  return root;
}

// Every file is opened and read: the words are in none of them.
void BM_SearchNoMatch(benchmark::State& state) {
  orvane::tools::Folders folders = {SearchTree()};
  for (auto _ : state) {
    auto m = orvane::tools::Search(orvane::Context::Background(), "budget 2024", folders);
    if (!m || !m->empty()) state.SkipWithError("unexpected matches");
  }
  state.counters["files"] = 20000;
}
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond);

// Names match late in the walk: the last folder's files.
void BM_SearchNameLate(benchmark::State& state) {
  orvane::tools::Folders folders = {SearchTree()};
  for (auto _ : state) {
    auto m = orvane::tools::Search(orvane::Context::Background(), "199 note", folders);
    if (!m) state.SkipWithError("search failed");
  }
}
BENCHMARK(BM_SearchNameLate)->Unit(benchmark::kMillisecond);

void BM_List10000(benchmark::State& state) {
  orvane::tools::Folders folders = {ListFolder()};
  for (auto _ : state) {
    auto l = orvane::tools::List(ListFolder(), folders);
    if (!l || l->entries.size() != 500 || l->more != 9500) state.SkipWithError("wrong listing");
  }
}
BENCHMARK(BM_List10000)->Unit(benchmark::kMillisecond);

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_Run50MB(benchmark::State& state) {
  long before = PeakKiB();
  for (auto _ : state) {
    auto r = orvane::tools::Run("head -c 52428800 /dev/zero | tr '\\0' x", {});
    if (!r || r->output.size() != orvane::tools::kMaxOutput || !r->truncated) {
      state.SkipWithError("wrong output");
    }
  }
  state.SetBytesProcessed(state.iterations() * 52428800LL);
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(PeakKiB() - before);
}
BENCHMARK(BM_Run50MB)->Unit(benchmark::kMillisecond);

}  // namespace
