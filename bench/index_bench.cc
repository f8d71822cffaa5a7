// The file index against the tools people would otherwise use: a full scan against
// `find -printf`, name searches against `grep -i -F` over a listing of the same paths, the
// index file's save and load at the 500,000-entry cap, resident memory per entry, and a
// search through file contents under its time budget. Trees live under /tmp and are removed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "base/sha256.h"
#include "index/index.h"
#include "index/internal/snapshot.h"
#include "synthetic_tree.h"

namespace {

namespace fs = std::filesystem;
using orvane::Context;
using orvane::index::Index;

// kScanFiles sizes the tree that the scan and find benchmarks share; kCapEntries counts every
// record in the cap index, the kRealFiles real files included.
constexpr size_t kScanFiles = 100'000;
constexpr size_t kCapEntries = 500'000;

// A folder under /tmp that is removed at exit.
struct TempFolder {
  // The constructor removes whatever an earlier run left at the path and then creates it empty.
  fs::path path;
  explicit TempFolder(const char* name) {
    path = fs::temp_directory_path() / name;
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() { fs::remove_all(path); }
};

// VmRSS is given in kB, so "VmRSS: 20480 kB" gives 20,971,520 bytes; 0 when the line is not found.
long RssBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb;
      status >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

// Any nonzero status aborts the whole run, so a failing command is never timed as a fast one.
void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

// CPU time (user and system) of finished child processes, in milliseconds. On a shared
// machine this compares with the benchmark's own CPU column better than wall time does.
double ChildCpuMs() {
  rusage usage;
  ::getrusage(RUSAGE_CHILDREN, &usage);
  // Seconds become ms times 1000 and microseconds ms divided by 1000: 2 s and 500,000 µs give 2500
  // ms.
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// --- Scan against find ---------------------------------------------------------------------

TempFolder& ScanTree() {
  // Static, so the tree is made once per process and shared by the three scan benchmarks; the
  // untimed find in the initializer means every timed run finds the tree already read once.
  static TempFolder tree("orvane-bench-scan");
  static bool made = [] {
    orvane::bench::MakeTree((tree.path / "home").string(), kScanFiles, true);
    Run("find " + tree.path.string() + "/home -type f -printf '%s %T@\\n' > /dev/null");
    return true;
  }();
  (void)made;
  return tree;
}

void BM_FindPrintf100k(benchmark::State& state) {
  std::string command =
      "find " + (ScanTree().path / "home").string() + " -type f -printf '%s %T@\\n' > /dev/null";
  double before = ChildCpuMs();
  for (auto _ : state) Run(command);
  // Children's CPU over the loop per iteration: 1500 ms over 5 runs gives 300.
  state.counters["child_cpu_ms"] = (ChildCpuMs() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindPrintf100k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Rescan100k(benchmark::State& state) {
  TempFolder& tree = ScanTree();
  // The Scan before the loop fills the index, so the timed loop measures only rescans of an
  // unchanged tree.
  auto index = std::move(*Index::Open(tree.path / "index-rescan"));
  std::vector<std::string> folders{(tree.path / "home").string()};
  if (!index->Scan(Context::Background(), folders)) std::abort();
  for (auto _ : state) {
    if (!index->Scan(Context::Background(), folders)) std::abort();
  }
  state.counters["entries"] = static_cast<double>(index->Entries().size());
}
BENCHMARK(BM_Rescan100k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirstScan100k(benchmark::State& state) {
  TempFolder& tree = ScanTree();
  std::vector<std::string> folders{(tree.path / "home").string()};
  for (auto _ : state) {
    // Removing the index folder and opening it again are untimed, so each timed Scan starts from
    // an empty index; the reset after it keeps teardown out of the time as well.
    state.PauseTiming();
    fs::remove_all(tree.path / "index-first");
    auto index = std::move(*Index::Open(tree.path / "index-first"));
    state.ResumeTiming();
    if (!index->Scan(Context::Background(), folders)) std::abort();
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstScan100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// --- The index file at the cap ---------------------------------------------------------------

constexpr int kRealFiles = 12;

struct CapIndex {
  TempFolder folder{"orvane-bench-cap"};
  // Sum of every record's path length, subtracted from the measured memory in BM_MemoryPerEntry.
  size_t path_bytes = 0;

  // 500,000 entries; the first few are real files without a fingerprint, so that each
  // fingerprint stored gives Save something to write.
  explicit CapIndex(bool readable) {
    std::vector<orvane::index::Record> records;
    // These records carry the file's real size and modification time but no fingerprint, so
    // HashSome has exactly kRealFiles entries it can fingerprint.
    for (int i = 0; i < kRealFiles; ++i) {
      fs::path p = folder.path / ("real" + std::to_string(i) + ".txt");
      std::ofstream(p) << "real file " << i;
      auto r = orvane::index::MakeRecord(p.string(), 0, {}, {});
      struct stat st;
      ::stat(p.c_str(), &st);
      r.size = st.st_size;
      // Nanoseconds since the epoch: tv_sec 1 and tv_nsec 5 give 1,000,000,005.
      r.modified = orvane::Nanos(std::chrono::nanoseconds(st.st_mtim.tv_sec * 1'000'000'000LL +
                                                          st.st_mtim.tv_nsec));
      records.push_back(std::move(r));
    }
    auto paths = orvane::bench::SyntheticPaths("/Users/ana", kCapEntries - kRealFiles, readable);
    auto t = orvane::Nanos(std::chrono::seconds(1'700'000'000));
    for (size_t i = 0; i < paths.size(); ++i) {
      // Record i gets size 1000 + i and the times t + i and t − i seconds; every synthetic record
      // gets a hash, but only even i are marked hashed.
      auto r = orvane::index::MakeRecord(std::move(paths[i]), 1000 + i, t + std::chrono::seconds(i),
                                         t - std::chrono::seconds(i));
      r.hash = orvane::Sha256(r.path);
      r.hashed = i % 2 == 0;
      records.push_back(std::move(r));
    }
    for (const auto& r : records) path_bytes += r.path.size();
    fs::path file = folder.path / "index" / "index.gob";
    fs::create_directories(file.parent_path());
    // The snapshot is written straight into index/, the folder dir() gives to Index::Open, without
    // scanning anything.
    std::ofstream(file, std::ios::binary) << orvane::index::EncodeSnapshot(records, {}, {"/Users/ana"});
  }
  fs::path dir() const { return folder.path / "index"; }
};

CapIndex& Cap() {
  // Built once, with readable set to false, and shared by the open, save, memory and name-search
  // benchmarks.
  static CapIndex cap(false);
  return cap;
}

void BM_Open500k(benchmark::State& state) {
  CapIndex& cap = Cap();
  size_t entries = 0;
  for (auto _ : state) {
    // Only Open is timed; reading the entry count and destroying the index are paused.
    auto index = std::move(*Index::Open(cap.dir()));
    state.PauseTiming();
    entries = index->Entries().size();
    index.reset();
    state.ResumeTiming();
  }
  state.counters["entries"] = static_cast<double>(entries);
  // File size over 2^20: 52,428,800 bytes give 50.
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(cap.dir() / "index.gob")) / (1 << 20);
}
BENCHMARK(BM_Open500k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Save500k(benchmark::State& state) {
  CapIndex& cap = Cap();
  auto index = std::move(*Index::Open(cap.dir()));
  for (auto _ : state) {
    state.PauseTiming();
    // Exactly one entry must be fingerprinted, or the run aborts; each iteration uses up one of
    // the kRealFiles unfingerprinted files, which is why the iteration count is kRealFiles.
    if (index->HashSome(Context::Background(), 1) != 1) std::abort();  // makes it dirty
    state.ResumeTiming();
    if (!index->Save()) std::abort();
  }
}
BENCHMARK(BM_Save500k)->Unit(benchmark::kMillisecond)->Iterations(kRealFiles);

void BM_MemoryPerEntry(benchmark::State& state) {
  CapIndex& cap = Cap();
  double per_entry = 0;
  for (auto _ : state) {
    // Trimming before each reading hands freed heap back to the system, so the difference is what
    // the open index holds; with 100,000,000 bytes more and 40,000,000 path bytes, (100M − 40M) /
    // 500,000 gives 120.
    malloc_trim(0);
    long before = RssBytes();
    auto index = std::move(*Index::Open(cap.dir()));
    malloc_trim(0);
    long after = RssBytes();
    per_entry = (static_cast<double>(after - before) - static_cast<double>(cap.path_bytes)) /
                static_cast<double>(kCapEntries);
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
  state.counters["bytes_per_entry_beyond_path"] = per_entry;
  state.counters["path_bytes_per_entry"] =
      static_cast<double>(cap.path_bytes) / static_cast<double>(kCapEntries);
}
BENCHMARK(BM_MemoryPerEntry)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- Search by name against grep --------------------------------------------------------------

Index& SearchIndex() {
  // Opened once per process from the cap index; Listing writes the same entries' paths, one per
  // line, so grep searches exactly the paths the index does.
  static std::unique_ptr<Index> index = std::move(*Index::Open(Cap().dir()));
  return *index;
}

const std::string& Listing() {
  static TempFolder folder("orvane-bench-listing");
  static std::string file = [] {
    std::string f = (folder.path / "paths.txt").string();
    std::ofstream out(f);
    for (const auto& e : SearchIndex().Entries()) out << e.path << '\n';
    return f;
  }();
  return file;
}

void BM_SearchName500k(benchmark::State& state, std::string words) {
  Index& index = SearchIndex();
  int total = 0;
  for (auto _ : state) {
    auto r = index.Search(Context::Background(), {.text = words});
    if (!r) std::abort();
    // Only the last iteration's total is reported.
    total = r->total;
  }
  state.counters["total"] = total;
}
BENCHMARK_CAPTURE(BM_SearchName500k, invoice, std::string("invoice"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchName500k, caffe_final, std::string("caffe final"))
    ->Unit(benchmark::kMillisecond);

void BM_Grep500k(benchmark::State& state, std::string word) {
  // The word goes inside single quotes in the shell command; -c prints a count, which is
  // discarded.
  std::string command = "grep -c -i -F '" + word + "' " + Listing() + " > /dev/null";
  // Listing() has already built the file when the command string was made; this untimed run reads
  // it once before timing starts.
  Run(command);  // warm
  double before = ChildCpuMs();
  for (auto _ : state) Run(command);
  state.counters["child_cpu_ms"] = (ChildCpuMs() - before) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_Grep500k, invoice, std::string("invoice"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Grep500k, caffe, std::string("caffè"))->Unit(benchmark::kMillisecond);

// --- Search through contents under the budget -------------------------------------------------

// Word documents whose text runs to 1 MiB each: more than three seconds of reading in all.
void BM_SearchContentBudget(benchmark::State& state) {
  TempFolder tree("orvane-bench-content");
  std::string xml = "<w:document><w:body>";
  while (xml.size() < (1 << 20)) xml += "<w:p><w:r><w:t>lorem ipsum dolor sit amet</w:t></w:r></w:p>";
  xml += "</w:body></w:document>";
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // The extra reference keeps the buffer source alive after zip_close, which writes the archive
  // into it; it is then opened, measured by seeking to the end, read back into docx and freed.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  zip_file_add(archive, "word/document.xml", zip_source_buffer(archive, xml.data(), xml.size(), 0), 0);
  zip_close(archive);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  std::string docx(static_cast<size_t>(zip_source_tell(out)), '\0');
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, docx.data(), docx.size());
  zip_source_close(out);
  zip_source_free(out);
  for (int i = 0; i < 3000; ++i) {
    // 100 documents per folder: i = 2345 goes to d23/memo 2345.docx, 3000 files in d0 to d29.
    fs::path p = tree.path / "home" / ("d" + std::to_string(i / 100)) / ("memo " + std::to_string(i) + ".docx");
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << docx;
  }
  auto index = std::move(*Index::Open(tree.path / "index"));
  if (!index->Scan(Context::Background(), {(tree.path / "home").string()})) std::abort();
  int not_checked = 0;
  for (auto _ : state) {
    // The word never occurs in the documents, so no file ends the search early by matching; the
    // count of files left unchecked is what the search reports.
    auto r = index->Search(Context::Background(), {.text = "consectetur"});
    if (!r) std::abort();
    not_checked = r->content_not_checked;
  }
  state.counters["files"] = 3000;
  state.counters["content_not_checked"] = not_checked;
}
// One iteration, since each search runs against the time budget.
BENCHMARK(BM_SearchContentBudget)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
