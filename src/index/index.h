// The file index: every regular file of the allowed folders with its size, times and, filled
// in slowly in the background, a content fingerprint; the changes seen between scans; kept in
// "index.gob" in the program's data folder and rebuilt by a full walk when it is stale.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "index/internal/snapshot.h"
#include "index/internal/table.h"
#include "index/query.h"

namespace orvane::index {

namespace fs = std::filesystem;

// One indexed file.
struct Entry {
  std::string path;  // resolved allowed folder joined with the path below it
  int64_t size = 0;
  Nanos modified{};  // UTC
  Nanos created{};   // UTC; the epoch (zero) when the file system reports no birth time
  std::string hash;  // lower-case hex SHA-256 of the content; empty until computed
  bool operator==(const Entry&) const = default;
};

// Files from 1 byte to 100 MiB get a fingerprint.
inline constexpr int64_t kMaxHashedSize = 100 * 1024 * 1024;
inline constexpr std::chrono::seconds kEventAge{90 * 24 * 3600};

// The current allowed folder list, or nothing when there is none to give.
using FolderSource = std::function<std::optional<std::vector<std::string>>()>;

struct Options {
  std::shared_ptr<Clock> clock = SystemClock();  // scan times and freshness
  // The rhythm of Run: a full scan this often, a fingerprint batch after busy_wait while
  // files wait for one, after idle_wait once none is left.
  std::chrono::milliseconds scan_every = std::chrono::minutes(15);
  std::chrono::milliseconds busy_wait = std::chrono::seconds(2);
  std::chrono::milliseconds idle_wait = std::chrono::seconds(60);
  // Time a search may spend reading file contents.
  std::chrono::milliseconds content_budget = std::chrono::seconds(3);
};

class Index {
 public:
  // Creates `folder` (mode 0700) and loads "index.gob" from it; a missing, damaged or foreign
  // file gives an empty index. Fails only when the folder cannot be created.
  static Result<std::unique_ptr<Index>> Open(const fs::path& folder, Options options = {});

  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // Rebuilds the index from the allowed folders now and saves it; returns the save's error.
  // When `ctx` ends first, the index stays as it was and the context's error is returned.
  Status Scan(const Context& ctx, const std::vector<std::string>& folders);
  // Scans when no scan ran since opening, the last is older than `max_age`, or it was made
  // for another folder list (order counts).
  Status Fresh(const Context& ctx, const std::vector<std::string>& folders,
               std::chrono::nanoseconds max_age);
  // Writes the file when the index changed since the last save.
  Status Save();
  // Fingerprints up to `n` files that have none, pacing itself; returns how many it stored.
  int HashSome(const Context& ctx, int n);
  // The background task: a scan at once and every 15 minutes, fingerprints in between, a
  // save at the end; its rhythm follows `ctx`'s clock. Returns when `ctx` ends.
  void Run(const Context& ctx, const FolderSource& folders);

  // A copy of all entries, in no particular order.
  std::vector<Entry> Entries() const;
  // A copy of the recorded changes, oldest first.
  std::vector<Event> Events() const;

  // Fails with the context's error when `ctx` ends while file contents are being read.
  Result<SearchResult> Search(const Context& ctx, const Query& query) const;
  Result<index::Summary> Summary(std::string_view changed_since) const;

  const fs::path& file() const { return file_; }

 private:
  Index(fs::path file, Options options);
  void Load();
  int HashBatch(const Context& ctx, int n);

  const fs::path file_;
  const Options options_;
  std::mutex scan_mu_;  // one scan at a time
  std::mutex save_mu_;  // one write of the file at a time, in the order of their snapshots
  mutable std::shared_mutex mu_;
  // Guarded by mu_:
  Table table_;
  std::vector<Event> events_;
  std::vector<std::string> folders_;
  ZonedTime scanned_{};  // zero until the first scan since opening
  bool dirty_ = false;
  size_t hash_cursor_ = 0;  // where the next fingerprint batch starts looking
};

// The index folder: home, ".orvane", "index".
Result<fs::path> Dir();
// Deletes the index folder; a missing folder is no error.
Status Remove();

}  // namespace orvane::index
