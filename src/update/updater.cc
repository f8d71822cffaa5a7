/*
 * Check fetches the signed envelope into memory and takes this platform's entry when its version
 * is newer. Download streams that file beside the executable while hashing it. Install chains the
 * two with the readiness wait, the swap and the optional restart, holding a mutex for the whole
 * sequence so that two installs never overlap. Now and Once are the two entry points to Install,
 * and Run calls Once on a timer until the context ends.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/base64.h"
#include "base/fd.h"
#include "base/sha256.h"
#include "base/text.h"
#include "update/internal/fetch.h"

namespace orvane::update {

namespace fs = std::filesystem;

std::string DecodeReleaseKey(std::string_view text) {
  auto key = DecodeBase64(text);
  // A failed decode, or a key of any length other than 32, gives the empty string.
  return key && key->size() == 32 ? *key : std::string();
}

Updater::Updater(Options options) : options_(std::move(options)) {
  if (options_.client) {
    client_ = *options_.client;
  } else {
    client_.limits.total = std::chrono::minutes(5);
  }
}

Result<std::optional<Offer>> Updater::Check(const Context& ctx) {
  std::string body;
  // No open callback is passed. The body is collected in memory, with kManifestLimit as the byte
  // limit handed to Fetch.
  auto fetched = Fetch(ctx, client_.limits, client_.ca_file, options_.url, kManifestLimit, nullptr,
                       [&](std::string_view piece) -> Status {
                         body.append(piece);
                         return {};
                       });
  if (!fetched) return std::unexpected(fetched.error());
  auto manifest = Parse(body, options_.key);
  if (!manifest) return std::unexpected(manifest.error());
  auto entry = manifest->files.find(kPlatformKey);
  if (entry == manifest->files.end() || !Newer(manifest->version, options_.version)) {
    return std::nullopt;
  }
  // The entry is copied before the manifest is moved, because the iterator points into
  // manifest->files.
  File file = entry->second;
  return Offer{.manifest = std::move(*manifest), .file = std::move(file)};
}

namespace {

// The download file: created with mode 0700 (it becomes the executable), written through, and
// flushed to the disk before it is closed so that the swap never puts a half-written program
// in place after a crash.
class DownloadFile {
 public:
  explicit DownloadFile(fs::path path) : path_(std::move(path)) {}
  ~DownloadFile() {
    if (fd_.ok() || opened_) Discard();
  }

  Status Open() {
    // O_NOFOLLOW makes the open fail when the final path component is a symbolic link. O_TRUNC
    // discards whatever an interrupted download left.
    fd_ = Fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700));
    if (!fd_.ok()) return std::unexpected(ErrnoError("create", path_.string(), errno));
    opened_ = true;
    // The umask can narrow the mode given to open, so the mode is set again explicitly. opened_ is
    // already true here, so a failure still removes the file.
    if (::fchmod(fd_.get(), 0700) != 0)
      return std::unexpected(ErrnoError("chmod", path_.string(), errno));
    return {};
  }

  Status Write(std::string_view data) {
    digest_.Update(data);
    while (!data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      // Interrupted writes are retried, and short writes continue from where they stopped.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(ErrnoError("write", path_.string(), errno));
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Status Close() {
    // fsync runs before close, so the bytes are on the disk before the file can be renamed into
    // place.
    if (::fsync(fd_.get()) != 0) return std::unexpected(ErrnoError("sync", path_.string(), errno));
    if (int err = fd_.Close(); err != 0)
      return std::unexpected(ErrnoError("close", path_.string(), err));
    return {};
  }

  // Keeps the file: the caller now owns it.
  fs::path Keep() {
    // Clearing opened_ keeps the destructor from removing the file once Close has released the
    // descriptor.
    opened_ = false;
    return path_;
  }

  void Discard() {
    fd_.Reset();
    std::error_code ignored;
    fs::remove(path_, ignored);
    opened_ = false;
  }

  std::string Hex() { return HexLower(digest_.Finish()); }

 private:
  fs::path path_;
  Fd fd_;
  bool opened_ = false;
  Sha256Stream digest_;
};

}  // namespace

Result<fs::path> Updater::Download(const Context& ctx, const File& file) {
  // A size of zero, a negative size or one above kMaxSize (200 MiB) is refused before any request.
  if (file.size < 1 || file.size > kMaxSize) return Fail("the update has an unexpected size");
  DownloadFile out(DownloadPath(options_.exe));
  int64_t copied = 0;
  // Fetch calls out.Open itself, so the file is created only through that callback. The byte limit
  // is one past the signed size, so a longer body cannot be cut to exactly file.size and pass.
  auto fetched = Fetch(
      ctx, client_.limits, client_.ca_file, file.url, file.size + 1, [&] { return out.Open(); },
      [&](std::string_view piece) -> Status {
        copied += static_cast<int64_t>(piece.size());
        return out.Write(piece);
      });
  // Returning here destroys out, whose destructor discards the partial file.
  if (!fetched) return std::unexpected(fetched.error());  // the file goes with `out`
  if (auto closed = out.Close(); !closed) return std::unexpected(closed.error());
  // Both the byte count and the digest must match. The manifest's digest is lower-cased first,
  // because it may be written in either case.
  if (copied != file.size || out.Hex() != ToLowerAscii(file.sha256)) {
    return Fail("the downloaded update does not match the signed manifest");
  }
  return out.Keep();
}

Result<std::string> Updater::Now(const Context& ctx, const ReadyFn& ready, const FoundFn& found) {
  return Install(ctx, ready, kManualPoll, found);
}

Status Updater::Once(const Context& ctx) {
  auto installed = Install(ctx, options_.idle, kIdlePoll, nullptr);
  // ErrBusy means another install is already under way, so the periodic check counts it as done.
  if (!installed && !installed.error().Is(ErrBusy)) return std::unexpected(installed.error());
  return {};
}

void Updater::Run(const Context& ctx) {
  if (options_.key.size() != 32 || options_.url.empty() || options_.exe.empty()) return;
  Duration wait = kFirstCheck;
  // The first sleep is kFirstCheck and later ones kBetweenChecks. Sleep returns false once the
  // context ends, which stops the loop.
  while (ctx.Sleep(wait)) {
    wait = kBetweenChecks;
    auto done = Once(ctx);
    if (!done && !ctx.Done()) Log("Update check failed: " + done.error().text());
  }
}

Result<std::string> Updater::Install(const Context& ctx, const ReadyFn& ready, Duration poll,
                                     const FoundFn& found) {
  // try_to_lock makes a second concurrent caller fail at once with ErrBusy instead of waiting.
  std::unique_lock busy(busy_, std::try_to_lock);
  if (!busy.owns_lock()) return Fail(ErrBusy);

  auto offer = Check(ctx);
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) return std::string();
  const std::string& version = (*offer)->manifest.version;
  if (found) found(version);

  // With no ready callback the loop is skipped and installation starts at once. Otherwise it polls
  // every `poll` until ready answers true or the context ends.
  while (ready && !ready()) {
    if (!ctx.Sleep(poll)) return Fail(*ctx.Err());
  }
  auto downloaded = Download(ctx, (*offer)->file);
  if (!downloaded) return std::unexpected(downloaded.error());
  if (auto swapped = Swap(options_.exe, *downloaded); !swapped) {
    std::error_code ignored;
    // Download handed ownership of the file to this caller, so the file is removed here when the
    // swap fails.
    fs::remove(*downloaded, ignored);
    return std::unexpected(swapped.error());
  }
  Log("Updated to " + version + ".");
  if (!options_.restart) return version;
  // A failed restart is returned as an error even though the swap has already replaced the
  // executable.
  if (auto restarted = options_.restart(options_.exe); !restarted) {
    return std::unexpected(restarted.error());
  }
  return version;
}

void Updater::Log(std::string_view line) const {
  if (options_.log) options_.log(line);
}

}  // namespace orvane::update
