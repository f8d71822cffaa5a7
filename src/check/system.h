// What the check asks of the operating system: which names are programs, whether a file
// carries a publisher signature, whether it was downloaded and from where, and a scan of one
// file. macOS asks its signature and Gatekeeper tools and reads the download attributes;
// Linux reads the browsers' download attribute and scans with ClamAV when it is installed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace orvane::check {

// The answer of "files.scan".
struct ScanResult {
  std::string path;             // the resolved file
  std::string scanner;          // which checks ran
  bool threat = false;          // whether the scanner reported a finding
  std::string output;           // what the tools printed, one line per tool; may be empty
  std::string note;             // may be empty
  std::string downloaded_from;  // as in Finding
  bool operator==(const ScanResult&) const = default;
};
OrderedJson ToJson(const ScanResult& result);

inline const Error ErrNoScanner{Error::kSentinel,
                                "no antivirus scanner is installed on this computer"};

struct Signature {
  bool is_signed = false;
  bool determined = false;  // whether the signature could be checked at all
};

struct DownloadMark {
  bool marked = false;
  std::string source;  // where it came from; may be empty even when marked
};

class System {
 public:
  virtual ~System() = default;
  // Whether files with this extension (lower case, no dot) are programs or scripts here.
  virtual bool Program(std::string_view ext) const = 0;
  virtual Signature Signed(const Context& ctx, const std::string& path) const = 0;
  virtual DownloadMark Downloaded(const std::string& path) const = 0;
  // Scans a resolved path that exists; the result's `path` is left to the caller.
  virtual Result<ScanResult> Scan(const Context& ctx, const std::string& path) const = 0;
};

// Reads an extended attribute of a path: nothing when missing, unreadable or longer than
// `limit` bytes.
using AttributeReader = std::function<std::optional<std::string>(
    const std::string& path, const std::string& name, size_t limit)>;

// System tools end after this long; of their output the last kToolOutputLimit bytes stay.
inline constexpr std::chrono::seconds kToolLimit{50};
inline constexpr size_t kToolOutputLimit = 4096;

struct MacOptions {
  std::string search_path;     // where the tools are looked up; the program's PATH when empty
  AttributeReader attributes;  // the file's own attributes when not set
  std::chrono::nanoseconds tool_limit = kToolLimit;
};
// "codesign", "spctl" and "pkgutil", and the attributes "com.apple.quarantine" and
// "com.apple.metadata:kMDItemWhereFroms".
std::shared_ptr<const System> MacSystem(MacOptions options = {});

inline constexpr char kClamDatabase[] = "/var/lib/clamav";

struct LinuxOptions {
  std::string search_path;  // where "clamscan" is looked up; the program's PATH when empty
  // The signature database folder; clamscan's own (kClamDatabase) when empty.
  std::string database;
  AttributeReader attributes;  // the file's own attributes when not set
  std::chrono::nanoseconds tool_limit = kToolLimit;
};
// The attribute "user.xdg.origin.url" that browsers write, and ClamAV's "clamscan" when it
// is installed together with a signature database.
std::shared_ptr<const System> LinuxSystem(LinuxOptions options = {});

// The one for the running system.
std::shared_ptr<const System> RunningSystem();

}  // namespace orvane::check
