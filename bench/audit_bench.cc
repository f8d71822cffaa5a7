// Cost of one audit record: encoding alone, and the full append with its lock.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "audit/audit.h"

namespace {

// Encoding alone: each iteration takes a fresh clock reading for Line, so the cost of
// system_clock::now is inside the measured time.
void BM_AuditLine(benchmark::State& state) {
  orvane::Json fields = {{"tool", "files.read"}, {"path", "/Users/ana/Orvane/report <1>.pdf"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        orvane::audit::Writer::Line("call", fields, std::chrono::system_clock::now()));
  }
}
BENCHMARK(BM_AuditLine);

void BM_AuditAppend(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "orvane-audit-bench";
  // Removed before the writer opens, so no log from an earlier run is left, and removed again
  // after the loop.
  std::filesystem::remove_all(dir);
  orvane::audit::Writer writer(dir / "audit.log");
  orvane::Json fields = {{"tool", "files.read"}, {"path", "/Users/ana/Orvane/report.pdf"}};
  for (auto _ : state) writer.Log("call", fields);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AuditAppend);

}  // namespace
