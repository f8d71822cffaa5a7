// Downloading an update over HTTPS from a local server: throughput, and the process's peak
// resident memory after 16 MiB and 128 MiB downloads (the download streams to disk, so the
// peak should not grow with the size). The server runs in a child process so that its copy of
// the file does not count.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/sha256.h"
#include "testing/https_server.h"
#include "update/updater.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::temp_directory_path() / "orvane-bench-update";

// A child process serving `size` bytes of "x" at any path.
class ServerProcess {
 public:
  explicit ServerProcess(size_t size) {
    fs::create_directories(kDir);
    ca_ = kDir / "ca.pem";
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      orvane::testing::TestAuthority authority;
      authority.WriteCa(ca_);
      const std::string answer = orvane::testing::Reply(200, std::string(size, 'x')).raw;
      orvane::testing::HttpsServer server(authority, [&](const orvane::testing::HttpRequest&) {
        return orvane::testing::HttpAnswer{answer};
      });
      std::string url = server.url();
      if (::write(fds[1], url.data(), url.size()) != static_cast<ssize_t>(url.size())) _exit(1);
      ::close(fds[1]);
      for (;;) ::pause();  // until the benchmark kills it
    }
    ::close(fds[1]);
    char buf[256];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    url_ = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  ~ServerProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  const std::string& url() const { return url_; }
  const fs::path& ca() const { return ca_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
  fs::path ca_;
};

std::string DigestOfX(size_t size) {
  orvane::Sha256Stream digest;
  const std::string chunk(1 << 20, 'x');
  for (size_t left = size; left > 0; left -= std::min(left, chunk.size())) {
    digest.Update(std::string_view(chunk).substr(0, std::min(left, chunk.size())));
  }
  return orvane::HexLower(digest.Finish());
}

long PeakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_Download(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  ServerProcess server(size);
  if (server.url().empty()) {
    state.SkipWithError("the server did not start");
    return;
  }
  orvane::update::Updater updater(
      {.exe = kDir / "orvane-link",
       .client = orvane::update::Updater::Client{.ca_file = server.ca().string()}});
  const orvane::update::File file{.url = server.url() + "/orvane-link",
                                  .size = static_cast<int64_t>(size),
                                  .sha256 = DigestOfX(size)};
  for (auto _ : state) {
    auto path = updater.Download(orvane::Context::Background(), file);
    if (!path) {
      state.SkipWithError(path.error().text().c_str());
      return;
    }
    fs::remove(*path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["peak_rss_MiB"] = static_cast<double>(PeakRssKiB()) / 1024;
}
BENCHMARK(BM_Download)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
