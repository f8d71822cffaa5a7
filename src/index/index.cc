#include "index/index.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <unordered_set>

#include "base/file.h"
#include "base/sha256.h"
#include "index/internal/fingerprint.h"
#include "index/internal/walk.h"
#include "platform/locations.h"

namespace orvane::index {

namespace {

// Larger files are not indexed files of this program: reading one is refused.
constexpr size_t kMaxFileSize = size_t{2} << 30;
constexpr int64_t kPaceBytes = 51'200;  // 1 ms of pause per this many bytes fingerprinted

// The folder with all links resolved; nothing when it does not exist or cannot be read.
std::optional<std::string> Resolve(const std::string& folder) {
  char buf[PATH_MAX];
  if (::realpath(folder.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

std::vector<std::string> ResolveAll(const std::vector<std::string>& folders) {
  std::vector<std::string> roots;
  for (const auto& f : folders) {
    if (auto r = Resolve(f)) roots.push_back(std::move(*r));
  }
  return roots;
}

// Whether `path` lies inside `folder` (or is it); both absolute and clean.
bool Inside(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.starts_with('/');
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool InsideAny(std::string_view path, const std::vector<std::string>& roots) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& r) { return Inside(path, r); });
}

bool Overlapping(const std::vector<std::string>& roots) {
  for (size_t i = 0; i < roots.size(); ++i) {
    for (size_t j = 0; j < roots.size(); ++j) {
      if (i != j && Inside(roots[i], roots[j])) return true;
    }
  }
  return false;
}

// Drops events more than 90 days old from the front, then keeps the newest 50,000.
void TrimEvents(std::vector<Event>& events, Nanos now) {
  auto oldest = now - kEventAge;
  auto keep = std::find_if(events.begin(), events.end(),
                           [&](const Event& e) { return e.at.time >= oldest; });
  events.erase(events.begin(), keep);
  if (events.size() > kMaxEvents) events.erase(events.begin(), events.end() - kMaxEvents);
}

Entry ToEntry(const Record& r) {
  return {r.path, r.size, r.modified, r.created, r.hashed ? HexLower(r.hash) : std::string()};
}

bool Hashable(const Record& r) { return !r.hashed && r.size >= 1 && r.size <= kMaxHashedSize; }

}  // namespace

Index::Index(fs::path file, Options options) : file_(std::move(file)), options_(std::move(options)) {}

Result<std::unique_ptr<Index>> Index::Open(const fs::path& folder, Options options) {
  if (auto s = MakeDirs(folder, 0700); !s) return Fail(s.error());
  if (!options.clock) options.clock = SystemClock();
  std::unique_ptr<Index> index(new Index(locations::IndexFile(folder), std::move(options)));
  index->Load();
  return index;
}

void Index::Load() {
  auto data = ReadFile(file_, kMaxFileSize);
  if (!data) return;
  auto snapshot = DecodeSnapshot(*data);
  if (!snapshot) return;
  data->clear();
  data->shrink_to_fit();
  std::unique_lock lock(mu_);
  table_ = std::move(snapshot->entries);
  events_ = std::move(snapshot->events);
  folders_ = std::move(snapshot->folders);
}

Status Index::Scan(const Context& ctx, const std::vector<std::string>& folders) {
  std::lock_guard scan_lock(scan_mu_);
  SystemTime now = options_.clock->Now();
  ZonedTime at{std::chrono::time_point_cast<std::chrono::nanoseconds>(now),
               LocalOffsetSeconds(now)};
  std::vector<std::string> roots = ResolveAll(folders);

  // Only scans replace the table, and they are serialised by scan_mu_: the table read below
  // stays in place until this scan swaps its own in. Its sizes, times and paths do not
  // change meanwhile; fingerprints do, so they are copied only under the write lock.
  std::vector<std::string> old_roots;
  bool baseline;
  const Table* old;
  {
    std::shared_lock lock(mu_);
    old = &table_;
    old_roots = ResolveAll(folders_);
    baseline = scanned_.time != Nanos{} || table_.size() > 0;
  }

  std::vector<Record> fresh;
  std::vector<uint32_t> kept;  // for each new record, the old record it continues, or kNone
  std::vector<bool> seen(old->size(), false);
  std::vector<Event> events;
  bool dedupe = Overlapping(roots);
  std::unordered_set<std::string> visited;
  auto visit = [&](const std::string& path, const platform::FileInfo& info) {
    if (fresh.size() >= kMaxEntries || ctx.Done()) return false;
    if (dedupe && !visited.insert(path).second) return true;
    uint32_t pos = old->Find(path);
    uint32_t keep = Table::kNone;
    if (pos != Table::kNone) {
      seen[pos] = true;
      const Record& prior = old->records()[pos];
      if (prior.SameFile(info.size, info.modified)) {
        keep = pos;
      } else {
        events.push_back({path, "changed", at});
      }
    } else if (baseline && InsideAny(path, old_roots)) {
      events.push_back({path, "added", at});
    }
    fresh.push_back(MakeRecord(path, info.size, info.modified, info.created));
    kept.push_back(keep);
    return true;
  };
  for (const std::string& root : roots) {
    if (!Walk(root, visit)) break;
  }
  // A walk cut short would read as files removed: the old table stays.
  if (auto err = ctx.Err()) return Fail(*err);
  // Records were appended in walk order; the lookup is built once at the end.
  Table table;
  table.Reserve(fresh.size());
  for (Record& r : fresh) table.Put(std::move(r));

  for (size_t i = 0; i < seen.size(); ++i) {
    const std::string& path = old->records()[i].path;
    if (!seen[i] && InsideAny(path, roots)) events.push_back({path, "removed", at});
  }

  {
    std::unique_lock lock(mu_);
    for (size_t i = 0; i < kept.size(); ++i) {
      if (kept[i] == Table::kNone) continue;
      const Record& prior = table_.records()[kept[i]];
      Record& r = table.at(static_cast<uint32_t>(i));
      r.hash = prior.hash;
      r.hashed = prior.hashed;
    }
    table_ = std::move(table);
    events_.insert(events_.end(), std::make_move_iterator(events.begin()),
                   std::make_move_iterator(events.end()));
    TrimEvents(events_, at.time);
    folders_ = folders;
    scanned_ = at;
    dirty_ = true;
    hash_cursor_ = 0;
  }
  return Save();
}

Status Index::Fresh(const Context& ctx, const std::vector<std::string>& folders,
                    std::chrono::nanoseconds max_age) {
  bool stale;
  {
    std::shared_lock lock(mu_);
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(options_.clock->Now());
    stale = scanned_.time == Nanos{} || now - scanned_.time > max_age || folders != folders_;
  }
  if (!stale) return {};
  return Scan(ctx, folders);
}

Status Index::Save() {
  std::lock_guard save_lock(save_mu_);
  {
    std::unique_lock lock(mu_);
    if (!dirty_) return {};
    dirty_ = false;
  }
  // Encoding needs only the read lock: searches go on meanwhile, and a fingerprint stored
  // after this point marks the index dirty again for the next save.
  std::string bytes;
  {
    std::shared_lock lock(mu_);
    bytes = EncodeSnapshot(table_.records(), events_, folders_);
  }
  fs::path temp = file_;
  temp += ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(ErrnoError("open", temp.string(), errno));
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = ErrnoError("write", temp.string(), errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return Fail(e);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return Fail(ErrnoError("close", temp.string(), errno));
  if (::rename(temp.c_str(), file_.c_str()) != 0) {
    return Fail(ErrnoError("rename", file_.string(), errno));
  }
  return {};
}

int Index::HashSome(const Context& ctx, int n) {
  struct Pick {
    std::string path;
    int64_t size;
    Nanos modified;
  };
  std::vector<Pick> picks;
  {
    // Each batch goes on from where the last one stopped, so files that cannot be read do
    // not hold back the others.
    std::shared_lock lock(mu_);
    const auto& records = table_.records();
    size_t count = records.size();
    for (size_t k = 0; k < count && static_cast<int>(picks.size()) < n; ++k) {
      const Record& r = records[(hash_cursor_ + k) % count];
      if (Hashable(r)) picks.push_back({r.path, r.size, r.modified});
    }
  }
  int stored = 0;
  for (const Pick& pick : picks) {
    if (ctx.Done()) break;
    auto digest = Fingerprint(ctx, pick.path, pick.size, pick.modified);
    {
      std::unique_lock lock(mu_);
      uint32_t pos = table_.Find(pick.path);
      if (pos != Table::kNone) hash_cursor_ = pos + 1;
      if (digest && pos != Table::kNone) {
        Record& r = table_.at(pos);
        if (r.SameFile(pick.size, pick.modified)) {
          r.hash = *digest;
          r.hashed = true;
          dirty_ = true;
          ++stored;
        }
      }
    }
    if (!digest) continue;
    if (!ctx.Sleep(std::chrono::milliseconds(pick.size / kPaceBytes))) break;
  }
  return stored;
}

void Index::Run(const Context& ctx, const FolderSource& source) {
  Clock& clock = *ctx.clock();
  auto scan = [&] {
    if (!source) return;
    if (auto folders = source()) (void)Scan(ctx, *folders);
  };
  scan();
  auto next_scan = clock.Now() + options_.scan_every;
  while (!ctx.Done()) {
    auto wait = options_.busy_wait;
    if (HashSome(ctx, 50) == 0) {
      (void)Save();
      wait = options_.idle_wait;
    }
    auto until = clock.Now() + wait;
    if (next_scan <= until) {
      if (!ctx.Sleep(next_scan - clock.Now())) break;
      while (next_scan <= clock.Now()) next_scan += options_.scan_every;
      scan();
      continue;
    }
    if (!ctx.Sleep(until - clock.Now())) break;
  }
  (void)Save();
}

std::vector<Entry> Index::Entries() const {
  std::shared_lock lock(mu_);
  std::vector<Entry> entries;
  entries.reserve(table_.size());
  for (const Record& r : table_.records()) entries.push_back(ToEntry(r));
  return entries;
}

std::vector<Event> Index::Events() const {
  std::shared_lock lock(mu_);
  return events_;
}

Result<fs::path> Dir() { return locations::IndexDir(); }

Status Remove() {
  auto dir = Dir();
  if (!dir) return Fail(dir.error());
  std::error_code ec;
  fs::remove_all(*dir, ec);
  if (ec) return Failf("remove {}: {}", dir->string(), ec.message());
  return {};
}

}  // namespace orvane::index
