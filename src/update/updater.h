// Keeps the installed program current: fetches the signed manifest, and when it offers a newer
// version for this platform, downloads the executable beside the running one, checks it against
// the manifest, swaps the two and asks the owner to restart. Installs only when the owner says
// the agent is idle.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "http/http.h"
#include "update/manifest.h"
#include "update/swap.h"

namespace orvane::update {

inline const Error ErrBusy{Error::kSentinel, "an update check is already under way"};

// The release key as the build setting writes it (standard base64); empty when it is not a
// 32-byte key, which makes the periodic loop do nothing.
std::string DecodeReleaseKey(std::string_view text);

// What a check found: the manifest and this platform's entry.
struct Offer {
  Manifest manifest;
  File file;
};

class Updater {
 public:
  using Duration = Clock::Duration;
  using ReadyFn = std::function<bool()>;
  using FoundFn = std::function<void(std::string_view version)>;

  static constexpr Duration kFirstCheck = std::chrono::minutes(2);
  static constexpr Duration kBetweenChecks = std::chrono::hours(6);
  static constexpr Duration kIdlePoll = std::chrono::seconds(60);
  static constexpr Duration kManualPoll = std::chrono::seconds(5);
  static constexpr int64_t kManifestLimit = 65536;
  static constexpr int64_t kMaxSize = 200 << 20;

  // How requests are made when the default (system trust, 5 minutes for each request) does not
  // serve.
  struct Client {
    http::Limits limits;
    std::string ca_file;
  };

  struct Options {
    std::string url;            // the signed manifest's address
    std::string key;            // the release public key, 32 raw bytes
    std::string version;        // the running program's version
    std::filesystem::path exe;  // absolute path of the running executable
    ReadyFn idle;               // whether an update may be installed now; absent: always
    // Starts the new version after a successful swap; absent: nothing is started.
    std::function<Status(const std::filesystem::path& exe)> restart;
    std::function<void(std::string_view line)> log;  // progress and failures; absent: silent
    std::optional<Client> client;
  };

  explicit Updater(Options options);

  // Fetches and verifies the manifest; nothing when it offers no newer version for this
  // platform.
  Result<std::optional<Offer>> Check(const Context& ctx);

  // Downloads `file` to "update.download" beside the executable and checks its size and
  // digest; on any failure the file is removed.
  Result<std::filesystem::path> Download(const Context& ctx, const File& file);

  // One check and, when something newer exists, its installation once `ready` (absent: at
  // once) answers true, asked every 5 seconds. Returns the installed version, or empty when
  // there was nothing newer. `found` hears of the offered version first. ErrBusy while another
  // check runs.
  Result<std::string> Now(const Context& ctx, const ReadyFn& ready, const FoundFn& found);

  // One check, installing when `idle` says so (asked every minute). A check already under way
  // counts as success.
  Status Once(const Context& ctx);

  // Checks 2 minutes after the start and every 6 hours after that, until `ctx` ends. Does
  // nothing without a 32-byte key, an address and an executable. The waits here and for
  // idleness run on the context's clock.
  void Run(const Context& ctx);

 private:
  Result<std::string> Install(const Context& ctx, const ReadyFn& ready, Duration poll,
                              const FoundFn& found);
  void Log(std::string_view line) const;

  Options options_;
  Client client_;    // the one in `options_`, or the default
  std::mutex busy_;  // held for the whole of one check-and-install
};

}  // namespace orvane::update
