// Where the program keeps its files, in one place. The support folder holds what the person
// set up (configuration, device key, approval state); the data folder holds what the program
// gathers (audit log, trash, file index). The places are the same on macOS and Linux. Each
// module that owns one of these files reads, writes and removes it; others ask that module.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace orvane::locations {

namespace fs = std::filesystem;

// home, "Library", "Application Support", "Orvane Link".
Result<fs::path> SupportDir();
// home, ".orvane".
Result<fs::path> DataDir();

// In the support folder.
Result<fs::path> ConfigFile();     // "config.json"
Result<fs::path> KeyFolder();      // the support folder: "<label>.key" files, "device.key"
Result<fs::path> ApprovalsFile();  // "approvals.json"

// In the data folder.
Result<fs::path> AuditLog();  // "audit.log"
Result<fs::path> TrashDir();  // "trash", one folder a day inside
Result<fs::path> IndexDir();  // "index"

// Beside the audit log at `log`: its previous generation ("audit.log.1") and the lock file
// that orders rotation against appends ("audit.log.lock").
fs::path RotatedLog(const fs::path& log);
fs::path LogLock(const fs::path& log);

// The file index's file in its folder: "index.gob".
fs::path IndexFile(const fs::path& index_dir);

// The browser bridge's files in its folder (the data folder): "bridge.json" (the port and
// secret hosts connect with), the same written aside first ("bridge.json.new"), and "browser"
// (the browser the extension last ran in).
fs::path BridgeFile(const fs::path& bridge_dir);
fs::path BridgeFileAside(const fs::path& bridge_dir);
fs::path BrowserFile(const fs::path& bridge_dir);

}  // namespace orvane::locations
