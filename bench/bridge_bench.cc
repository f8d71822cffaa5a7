// The browser bridge end to end: the server in this process, the real program as the
// native-messaging host in a child process, and a fake browser on the host's pipes that
// answers every call. Reports the round trip of a small call, the throughput of a 10 MiB
// answer (a screenshot) through the host, and the host's peak memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/json.h"
#include "bridge/browser_end.h"
#include "bridge/internal/wire.h"
#include "bridge/server.h"
#include "testing/temp_dir.h"

namespace orvane::bridge {
namespace {

// Answers each call with a result string of the size the call asks for.
void FakeBrowser(int from_host, int to_host) {
  while (auto message = ReadFrame(from_host)) {
    Json call = Json::parse(*message);
    if (call["id"].get<int>() == 0) continue;
    size_t size = call["args"]["size"].get<size_t>();
    // Written by hand: the browser's own encoding is not what is measured.
    std::string answer = fmt::format(R"({{"id":{},"ok":true,"result":")", call["id"].get<int>());
    answer.append(size, 'x');
    answer.append("\"}");
    if (!WriteAllTo(to_host, Frame(answer))) return;
  }
}

class Bridge {
 public:
  Bridge() {
    ::setenv("HOME", home_.path().c_str(), 1);
    server_ = std::move(*Server::Start(home_.path() / ".orvane"));
    host_ = std::make_unique<HostProcess>(
        std::vector<std::string>{ORVANE_LINK_BINARY, "chrome-extension://bench/"},
        std::vector<std::string>{"HOME=" + home_.path().string()});
    browser_ = std::thread(FakeBrowser, host_->out(), host_->in());
    while (!server_->Connected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Ends the host and returns its peak resident memory in KiB (its own, since it started the
  // program: the rusage of a spawned child would include this process's memory at the spawn).
  long Finish() {
    long peak = -1;
    std::ifstream status(fmt::format("/proc/{}/status", host_->pid()));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
    }
    host_->CloseInput();
    host_->Wait();
    browser_.join();
    return peak;
  }
  Server& server() { return *server_; }

 private:
  testing::TempDir home_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<HostProcess> host_;
  std::thread browser_;
};

void Run(benchmark::State& state, size_t size) {
  Bridge bridge;
  Json args = {{"size", size}};
  for (auto _ : state) {
    auto got = bridge.server().Call(Context::Background(), "screenshot", args);
    if (!got || got->size() != size + 2) state.SkipWithError("the call failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["host_peak_rss_kib"] = static_cast<double>(bridge.Finish());
}

void BM_SmallCallRoundTrip(benchmark::State& state) { Run(state, 16); }
BENCHMARK(BM_SmallCallRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_TenMiBAnswer(benchmark::State& state) { Run(state, 10 << 20); }
BENCHMARK(BM_TenMiBAnswer)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane::bridge

namespace orvane::bridge {
namespace {

// The server's share of a 10 MiB answer: reading the line and taking out its result.
void BM_DecodeTenMiBAnswer(benchmark::State& state) {
  std::string line = R"({"id":1,"ok":true,"result":")" + std::string(10 << 20, 'x') + "\"}";
  for (auto _ : state) benchmark::DoNotOptimize(internal::DecodeLine(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodeTenMiBAnswer)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane::bridge
