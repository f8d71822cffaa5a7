// What one tool call costs in the session layer: re-arming a timer on the system clock, the
// manager's in-progress mark (which re-arms the quiet timer twice) and the Esc gate's
// begin and end.
#include <benchmark/benchmark.h>

#include <chrono>

#include "base/timer.h"
#include "session/esc_gate.h"
#include "session/manager.h"

namespace {

using namespace std::chrono_literals;

void BM_TimerRestart(benchmark::State& state) {
  orvane::Timer timer;
  for (auto _ : state) timer.Start(1h, [] {});
}
BENCHMARK(BM_TimerRestart);

void BM_ManagerWorking(benchmark::State& state) {
  orvane::session::Manager manager;
  manager.StartPlanned("bench", 30min, false, std::nullopt);
  for (auto _ : state) {
    auto done = manager.Working();
    benchmark::DoNotOptimize(manager.Active());
    done();
  }
  manager.End(orvane::session::kEndStop);
}
BENCHMARK(BM_ManagerWorking);

void BM_EscGateCall(benchmark::State& state) {
  orvane::session::EscGate gate;
  gate.Started();
  for (auto _ : state) {
    gate.Begin(true);
    gate.End();
  }
  gate.Stopped();
}
BENCHMARK(BM_EscGateCall);

}  // namespace
