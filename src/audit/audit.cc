#include "audit/audit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "platform/locations.h"

namespace orvane::audit {

namespace {

// Holds a flock on the log's lock file for as long as it lives. Appends share the lock;
// rotation takes it alone, so that no writer appends to a file while it is being renamed
// and two writers that both see a large log do not both rotate (the second would replace
// the generation the first just made). Without a lock file the log still works, unlocked.
class LogLock {
 public:
  LogLock(const std::filesystem::path& log, int how) {
    std::filesystem::path lock_path = locations::LogLock(log);
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, how) != 0 && errno == EINTR) {
    }
  }
  ~LogLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

 private:
  int fd_ = -1;
};

bool TooLarge(const std::filesystem::path& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 && static_cast<uintmax_t>(st.st_size) > kRotateAbove;
}

void RotateIfLarge(const std::filesystem::path& file) {
  if (!TooLarge(file)) return;
  LogLock exclusive(file, LOCK_EX);
  if (!TooLarge(file)) return;  // another writer rotated while we waited
  std::filesystem::path old = locations::RotatedLog(file);
  ::rename(file.c_str(), old.c_str());
}

void Append(const std::filesystem::path& file, const std::string& line) {
  LogLock shared(file, LOCK_SH);
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per record: appends of one write do not interleave with other writers'.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

std::string Writer::Line(std::string_view action, const Json& fields, SystemTime at) {
  Json record = fields.is_object() ? fields : Json::object();
  record["at"] = FormatRfc3339(at);
  record["action"] = std::string(action);
  return EncodeJson(record, {.indent = 0, .escape_html = true}) + "\n";
}

void Writer::Log(std::string_view action, const Json& fields) const {
  try {
    (void)MakeDirs(file_.parent_path(), 0700);
    RotateIfLarge(file_);
    Append(file_, Line(action, fields, clock_->Now()));
  } catch (...) {
    // Nothing in the log may make the caller's operation fail.
  }
}

void Log(std::string_view action, const Json& fields) {
  auto file = locations::AuditLog();
  if (!file) return;
  Writer(*file).Log(action, fields);
}

}  // namespace orvane::audit
