#include "platform/locations.h"

#include "platform/home.h"

namespace orvane::locations {

namespace {

Result<fs::path> InHome(const fs::path& below) {
  auto home = platform::HomeDir();
  if (!home) return home;
  return *home / below;
}

Result<fs::path> In(Result<fs::path> dir, const char* name) {
  if (!dir) return dir;
  return *dir / name;
}

}  // namespace

Result<fs::path> SupportDir() {
  return InHome(fs::path("Library") / "Application Support" / "Orvane Link");
}
Result<fs::path> DataDir() { return InHome(".orvane"); }

Result<fs::path> ConfigFile() { return In(SupportDir(), "config.json"); }
Result<fs::path> KeyFolder() { return SupportDir(); }
Result<fs::path> ApprovalsFile() { return In(SupportDir(), "approvals.json"); }

Result<fs::path> AuditLog() { return In(DataDir(), "audit.log"); }
Result<fs::path> TrashDir() { return In(DataDir(), "trash"); }
Result<fs::path> IndexDir() { return In(DataDir(), "index"); }

fs::path RotatedLog(const fs::path& log) {
  fs::path rotated = log;
  rotated += ".1";
  return rotated;
}

fs::path LogLock(const fs::path& log) {
  fs::path lock = log;
  lock += ".lock";
  return lock;
}

fs::path IndexFile(const fs::path& index_dir) { return index_dir / "index.gob"; }

fs::path BridgeFile(const fs::path& bridge_dir) { return bridge_dir / "bridge.json"; }
fs::path BridgeFileAside(const fs::path& bridge_dir) { return bridge_dir / "bridge.json.new"; }
fs::path BrowserFile(const fs::path& bridge_dir) { return bridge_dir / "browser"; }

}  // namespace orvane::locations
