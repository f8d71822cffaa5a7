// The gate's own cost: a refused call, an allowed listing of a 10-entry folder, and the bare
// configuration load and audit append that the gate is made of. The gate's overhead on the
// listing is BM_GateListFolder less BM_BareListAnswered.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "audit/audit.h"
#include "config/config.h"
#include "policy/policy.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// A paired computer in a fresh home folder with one allowed folder of 10 files.
class Home {
 public:
  Home() {
    std::string pattern = (fs::temp_directory_path() / "orvane-policy-bench-XXXXXX").string();
    root_ = fs::canonical(::mkdtemp(pattern.data())).string();
    ::setenv("HOME", root_.c_str(), 1);
    std::string allowed = root_ + "/Orvane";
    fs::create_directories(allowed);
    for (int i = 0; i < 10; ++i) std::ofstream(allowed + "/file" + std::to_string(i) + ".txt") << i;
    config::Config cfg;
    cfg.device_id = "dev-1";
    cfg.level = 3;
    cfg.folders = std::vector<std::string>{allowed};
    (void)config::Save(cfg);
  }
  // The gate decodes the configuration again only when it changed, and a file that changed
  // within the last moments counts as changed; a paired computer's file has long settled.
  void Settle() const { std::this_thread::sleep_for(config::Loader::kTrustAfter); }
  ~Home() { fs::remove_all(root_); }

 private:
  std::string root_;
};

void BM_GateRefused(benchmark::State& state) {
  Home home;
  home.Settle();
  policy::Policy gate({});
  relay::Call call{
      .name = "files.write", .arguments = R"({"action":"create","path":"x"})", .level = 1};
  for (auto _ : state) benchmark::DoNotOptimize(gate.Handle(Context::Background(), call));
}
BENCHMARK(BM_GateRefused);

void BM_GateListFolder(benchmark::State& state) {
  Home home;
  home.Settle();
  policy::Policy gate({});
  relay::Call call{.name = "files.list", .arguments = R"({"path":"~/Orvane"})", .level = 3};
  for (auto _ : state) {
    auto listed = gate.Handle(Context::Background(), call);
    if (!listed) state.SkipWithError(listed.error().text().c_str());
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_GateListFolder);

// What every gated call does at least: load the configuration afresh and append a record.
void BM_BareLoadAndAppend(benchmark::State& state) {
  Home home;
  for (auto _ : state) {
    auto loaded = config::Load();
    benchmark::DoNotOptimize(loaded);
    audit::Log("refused", {{"tool", "files.write"}, {"reason", "company level"}});
  }
}
BENCHMARK(BM_BareLoadAndAppend);

// The listing alone, without the gate.
void BM_BareList(benchmark::State& state) {
  Home home;
  auto loaded = config::Load();
  auto folders = (*loaded)->folders.value();
  for (auto _ : state) benchmark::DoNotOptimize(tools::List("~/Orvane", folders));
}
BENCHMARK(BM_BareList);

// The listing with the answer record the relay sends back: what a call costs without the
// gate, so that the gate's overhead is the difference to BM_GateListFolder.
void BM_BareListAnswered(benchmark::State& state) {
  Home home;
  auto loaded = config::Load();
  auto folders = (*loaded)->folders.value();
  for (auto _ : state) {
    auto listing = tools::List("~/Orvane", folders);
    benchmark::DoNotOptimize(Json(tools::ToJson(*listing)));
  }
}
BENCHMARK(BM_BareListAnswered);

}  // namespace
