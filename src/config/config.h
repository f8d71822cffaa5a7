// The configuration: the pairing result and the person's choices in one small JSON file.
// There is no cache: every reader loads the file afresh and every change rewrites it whole,
// so the command line, the desktop application and the service share it without talking.
// The computer counts as paired exactly when the file exists.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "phrase/key.h"

namespace orvane::config {

namespace fs = std::filesystem;

// A trusted passkey credential.
struct Approver {
  std::string credential_id;
  phrase::Key key;
  std::string rp_id;   // relying-party id that assertions are verified against
  std::string origin;  // web origin assertions must come from; also the company origin
  bool operator==(const Approver&) const = default;
};

struct Config {
  std::string server;     // service base address, no trailing slash
  std::string device_id;  // assigned by the service at pairing
  std::string relay_url;  // relay base address as sent at pairing
  Approver approver;      // the primary passkey
  std::vector<Approver> approvers;  // further passkeys; "approvers" is left out when empty
  int level = 1;                    // 1 Files, 2 Apps, 3 Full control
  // Absolute paths of the allowed folders. No list at all is written as null, an emptied
  // list as [].
  std::optional<std::vector<std::string>> folders;

  // The primary approver first (even when its fields are empty), then the further ones.
  std::vector<Approver> Trusted() const;

  bool operator==(const Config&) const = default;
};

inline const Error ErrNotPaired{Error::kSentinel, "this computer is not paired"};

// The default allowed folder: home, "Orvane". Pairing creates it.
Result<fs::path> DefaultFolder();

// The configuration, or nothing when the computer is not paired. A level outside 1 to 3
// reads as 1; the file keeps its value until the next save.
Result<std::optional<Config>> Load();
Status Save(const Config& config);

// Loads the configuration for a caller that reads it often (the gate reads it on every
// call): the file is decoded again only when it changed. A change is seen by the file's
// identity, size and change time. File systems keep those times coarsely (a few milliseconds
// on Linux), so a file that changed within the last kTrustAfter is read every time, as two
// quick edits of the same size could otherwise look alike.
class Loader {
 public:
  static constexpr std::chrono::seconds kTrustAfter{2};

  explicit Loader(std::shared_ptr<Clock> clock = SystemClock()) : clock_(std::move(clock)) {}
  Result<std::optional<Config>> Load();

 private:
  struct Version {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    SystemTime changed{};
    SystemTime modified{};
    bool operator==(const Version&) const = default;
  };
  struct Decoded {
    Version version;
    Config config;
  };
  std::shared_ptr<Clock> clock_;
  std::mutex mu_;
  std::optional<Decoded> kept_;  // only a file that had settled when it was read
};

// Deletes the configuration, so the computer counts as not paired; no file is no error.
Status Remove();

Status SetLevel(int level);
// Allows a folder: the path is made absolute and cleaned (links are not resolved) and must
// name a folder that is not the root. Adding a folder twice keeps one entry.
Status AddFolder(std::string_view path);
// Removes every entry equal to the cleaned absolute path, and saves even when none was.
Status RemoveFolder(std::string_view path);

// The file's exact bytes: two-space indentation, keys in field order, no final line break.
std::string Encode(const Config& config);
Result<Config> Decode(std::string_view text);

}  // namespace orvane::config
