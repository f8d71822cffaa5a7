// Linux: the download attribute that browsers write, and ClamAV's scanner when it is
// installed with a signature database. Linux has no publisher signatures to ask about.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/process.h"
#include "check/internal/rules.h"
#include "check/internal/tool.h"
#include "check/system.h"
#include "platform/xattr.h"

namespace orvane::check {

namespace {

constexpr char kOrigin[] = "user.xdg.origin.url";
constexpr size_t kOriginLimit = 16384;
constexpr char kScanner[] = "ClamAV";
constexpr char kClamScan[] = "clamscan";

std::optional<std::string> FileAttribute(const std::string& path, const std::string& name,
                                         size_t limit) {
  return platform::ReadXattr(path, name, limit);
}

// Whether the folder holds a file of one of ClamAV's signature formats; clamscan refuses to
// run without one.
bool HasSignatures(const std::string& folder) {
  static constexpr std::string_view kFormats[] = {
      "cvd", "cld", "cud", "hdb", "hsb", "hdu", "hsu", "mdb", "msb", "mdu", "msu", "ndb",
      "ndu", "ldb", "ldu", "idb", "cdb", "gdb", "pdb", "wdb", "crb", "imp", "yar", "yara"};
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string ext = LowerExt(it->path().filename().string());
    if (std::find(std::begin(kFormats), std::end(kFormats), ext) != std::end(kFormats) &&
        it->is_regular_file(ec)) {
      return true;
    }
  }
  return false;
}

// The last line of the output, which says why clamscan gave up.
std::string_view LastLine(std::string_view output) {
  size_t newline = output.rfind('\n');
  return newline == std::string_view::npos ? output : output.substr(newline + 1);
}

class Linux : public System {
 public:
  explicit Linux(LinuxOptions options) : options_(std::move(options)) {
    if (!options_.attributes) options_.attributes = FileAttribute;
  }

  bool Program(std::string_view ext) const override { return LinuxProgram(ext); }

  Signature Signed(const Context&, const std::string&) const override { return {}; }

  DownloadMark Downloaded(const std::string& path) const override {
    auto origin = options_.attributes(path, kOrigin, kOriginLimit);
    if (!origin || origin->empty()) return {};
    return {.marked = true, .source = std::move(*origin)};
  }

  Result<ScanResult> Scan(const Context& ctx, const std::string& path) const override {
    std::string database = options_.database.empty() ? kClamDatabase : options_.database;
    if (!LookPath(kClamScan, SearchPathFor({.search_path = options_.search_path})) ||
        !HasSignatures(database)) {
      return Fail(ErrNoScanner);
    }
    ToolRun run = RunTool(ctx, Command(path),
                          {.search_path = options_.search_path,
                           .limit = options_.tool_limit,
                           .output_limit = kToolOutputLimit});
    if (auto failed = Failure(ctx, run)) return Fail(*failed);
    DownloadMark mark = Downloaded(path);
    return ScanResult{.scanner = kScanner,
                      .threat = run.status == 1,
                      .output = std::move(run.output),
                      .downloaded_from = mark.marked ? mark.source : ""};
  }

 private:
  std::vector<std::string> Command(const std::string& path) const {
    std::vector<std::string> command = {kClamScan, "--no-summary"};
    if (!options_.database.empty()) command.push_back("--database=" + options_.database);
    // Without it clamscan looks only at the files directly in a folder.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) command.push_back("--recursive");
    command.push_back(path);
    return command;
  }

  // Why the run gave no verdict; nothing when it did. clamscan exits with 0 when it found
  // nothing, 1 when it found something, and 2 when it could not scan.
  static std::optional<Error> Failure(const Context& ctx, const ToolRun& run) {
    if (run.error) return run.error->Wrap("run the virus scanner");
    if (run.timed_out) return Error("the virus scanner did not finish in time");
    if (auto err = ctx.Err()) return err;
    if (run.status < 0) return Error("the virus scanner ended without an answer");
    if (run.status == 0 || run.status == 1) return std::nullopt;
    std::string_view why = LastLine(run.output);
    return Error(
        fmt::format("the virus scanner failed: {}",
                    why.empty() ? fmt::format("exit status {}", run.status) : std::string(why)));
  }

  LinuxOptions options_;
};

}  // namespace

std::shared_ptr<const System> LinuxSystem(LinuxOptions options) {
  return std::make_shared<Linux>(std::move(options));
}

}  // namespace orvane::check
