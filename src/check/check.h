// The file safety check: which indexed files are not what they seem (programs and scripts,
// disguised names, Office files with macros, documents that hold a program, applications,
// downloads), and a scan of one file by the system's own checks. Nothing is changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "check/system.h"
#include "index/index.h"
#include "tools/reach.h"

namespace orvane::check {

// One suspicious file, or one application bundle.
struct Finding {
  std::string path;                  // the file, or the bundle folder of a file inside one
  std::vector<std::string> reasons;  // in the order found
  int64_t size = 0;                  // for a bundle: of the newest file inside it
  std::string modified;              // RFC 3339, UTC, whole seconds
  std::string downloaded_from;       // where a downloaded file came from; may be empty
  bool operator==(const Finding&) const = default;
};

// The answer of "files.check".
struct Report {
  std::vector<Finding> findings;  // at most kMaxFindings, newest first
  int checked = 0;                // indexed files looked at
  int not_checked = 0;            // files whose content the time budget left unread
};

inline constexpr size_t kMaxFindings = 100;
inline constexpr int kMaxSignatureChecks = 30;
inline constexpr std::chrono::seconds kContentBudget{5};

struct Options {
  // What the running system knows about signatures, downloads and scanning; the running
  // system's own when not set.
  std::shared_ptr<const System> system;
  // Time for reading contents, on the clock of the context the check runs in.
  std::chrono::nanoseconds content_budget = kContentBudget;
};

// Looks over `entries` (a copy of the index's), newest first, limited to `only` and what lies
// inside it when `only` is not empty. Never fails: files that cannot be read are not
// suspicious, and content left unread when the budget or `ctx` ends is counted.
Report Files(const Context& ctx, std::vector<index::Entry> entries, std::string_view only,
             const Options& options = {});

// Runs the system's checks on one file or folder that must lie inside `folders`. Fails with
// tools::ErrOutside outside them, with the file system's error for a missing file, and with
// ErrNoScanner on a system without a scanner.
Result<ScanResult> Scan(const Context& ctx, std::string_view path, const tools::Folders& folders,
                        const Options& options = {});

OrderedJson ToJson(const Finding& finding);
OrderedJson ToJson(const Report& report);

}  // namespace orvane::check
