// ArgsHash of the largest arguments a call can carry, a files.write with 10 MiB of base64 data
// (about 14 MB of JSON), against a plain SHA-256 of the same bytes.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "approval/internal/canonical.h"
#include "base/base64.h"
#include "base/sha256.h"

namespace {

std::string RandomBytes(size_t size) {
  std::mt19937_64 rng(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// `wrapped`: the data broken into lines of 76 characters, written as \n escapes in the JSON.
std::string WriteArguments(bool wrapped) {
  std::string data = orvane::EncodeBase64(RandomBytes(10 << 20));
  if (wrapped) {
    std::string lines;
    for (size_t i = 0; i < data.size(); i += 76) lines += data.substr(i, 76) + "\\n";
    data = std::move(lines);
  }
  return R"({"path":"~/Orvane/Pictures/scan.tiff","action":"create","data":")" + data + "\"}";
}

const std::string& Arguments(bool wrapped) {
  static const std::string plain = WriteArguments(false), lines = WriteArguments(true);
  return wrapped ? lines : plain;
}

void BM_ArgsHash(benchmark::State& state) {
  const std::string& args = Arguments(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(orvane::approval::ArgsHash(args));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * args.size()));
}

void BM_Sha256(benchmark::State& state) {
  const std::string& args = Arguments(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(orvane::Sha256(args));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * args.size()));
}

// range(0): 0 for one line of base64, 1 for lines broken by escapes.
BENCHMARK(BM_ArgsHash)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
