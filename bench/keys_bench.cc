// Cost of the device key's work: signing an address or challenge, checking a signature (the
// development service does it for every signed address), and loading the key from its file
// as every signed request does.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "keys/keys.h"

namespace {

using orvane::keys::PrivateKey;

void BM_Sign(benchmark::State& state) {
  auto key = PrivateKey::FromSeed(std::string(32, 'k'));
  std::string message = "dev-gP-fFmaBi6Wa.1781500087123";
  for (auto _ : state) benchmark::DoNotOptimize(orvane::keys::Sign(*key, message));
}
BENCHMARK(BM_Sign);

void BM_Verify(benchmark::State& state) {
  auto key = PrivateKey::FromSeed(std::string(32, 'k'));
  std::string message = "dev-gP-fFmaBi6Wa.1781500087123";
  std::string sig = orvane::keys::Sign(*key, message);
  std::string pub = key->PublicText();
  for (auto _ : state) benchmark::DoNotOptimize(orvane::keys::Verify(pub, message, sig));
}
BENCHMARK(BM_Verify);

void BM_LoadFromFile(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "orvane-keys-bench";
  std::filesystem::remove_all(dir);
  orvane::keys::Store store(
      {.keychain = nullptr, .dir = [&] { return orvane::Result<std::filesystem::path>(dir); }});
  if (!store.Generate("device")) state.SkipWithError("could not store a key");
  for (auto _ : state) benchmark::DoNotOptimize(store.Load("device"));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadFromFile);

}  // namespace
