// macOS: the signature and Gatekeeper tools, and the attributes the system attaches to
// downloads.
#include <utility>

#include "base/text.h"
#include "check/internal/rules.h"
#include "check/internal/tool.h"
#include "check/internal/wherefroms.h"
#include "check/system.h"
#include "platform/xattr.h"

namespace orvane::check {

namespace {

// Answers the System questions on macOS by running codesign, pkgutil and spctl and by reading two
// extended attributes of the file. Every tool goes through Run, which applies the options' search
// path, time limit and output cap. Downloaded needs the quarantine attribute first; only then does
// it read the where-froms list, falling back to the downloading application named in the
// quarantine value. Scan gathers both tools' output into lines, leaves threat false and attaches
// kNote.
constexpr char kQuarantine[] = "com.apple.quarantine";
constexpr size_t kQuarantineLimit = 1024;
constexpr char kWhereFroms[] = "com.apple.metadata:kMDItemWhereFroms";
constexpr size_t kWhereFromsLimit = 16384;

constexpr char kScanner[] = "macOS checks";
constexpr char kNote[] =
    "macOS has no scan command; its built-in protection checks files when they are opened.";

std::optional<std::string> FileAttribute(const std::string& path, const std::string& name,
                                         size_t limit) {
  return platform::ReadXattr(path, name, limit);
}

// The third ";"-separated field of a quarantine value: the application that downloaded it.
std::string QuarantineAgent(std::string_view value) {
  // With fewer than two separators there is no third field and the result is empty; "a;b;Agent;c"
  // gives "Agent", and so does "a;b;Agent" with no fourth field.
  size_t first = value.find(';');
  if (first == std::string_view::npos) return {};
  size_t second = value.find(';', first + 1);
  if (second == std::string_view::npos) return {};
  size_t third = value.find(';', second + 1);
  return std::string(value.substr(
      second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1));
}

class Mac : public System {
 public:
  explicit Mac(MacOptions options) : options_(std::move(options)) {
    if (!options_.attributes) options_.attributes = FileAttribute;
  }

  bool Program(std::string_view ext) const override { return MacProgram(ext); }

  Signature Signed(const Context& ctx, const std::string& path) const override {
    std::string ext = LowerExt(path);
    std::vector<std::string> command;
    // Only these kinds are checked; any other extension leaves the signature undetermined rather
    // than reported as unsigned.
    if (ext == "sh" || ext == "command" || ext == "app" || ext == "dmg") {
      command = {"codesign", "--verify", "--strict", path};
    } else if (ext == "pkg") {
      command = {"pkgutil", "--check-signature", path};
    } else {
      return {};
    }
    ToolRun run = Run(ctx, std::move(command));
    // A run that did not finish gives no verdict, so the answer stays undetermined; a finished run
    // counts as signed exactly when the tool exits with 0.
    if (!run.finished()) return {};
    return {.is_signed = run.status == 0, .determined = true};
  }

  DownloadMark Downloaded(const std::string& path) const override {
    auto quarantine = options_.attributes(path, kQuarantine, kQuarantineLimit);
    if (!quarantine || quarantine->empty()) return {};
    // The first where-froms entry is the download's own address, which is preferred over the
    // application name.
    if (auto where = options_.attributes(path, kWhereFroms, kWhereFromsLimit)) {
      auto list = WhereFroms(*where);
      if (!list.empty()) return {.marked = true, .source = std::move(list.front())};
    }
    // Still marked when neither source yields a name, since the quarantine value alone shows the
    // download.
    return {.marked = true, .source = QuarantineAgent(*quarantine)};
  }

  Result<ScanResult> Scan(const Context& ctx, const std::string& path) const override {
    std::vector<std::string> lines;
    ToolRun sign = Run(ctx, {"codesign", "--verify", "--deep", "--strict", "--verbose=2", path});
    // A tool that could not be started adds no line; one that ran adds its output whatever its
    // exit status.
    if (!sign.error) lines.push_back("Signature: " + sign.output);
    std::string ext = LowerExt(path);
    // spctl assesses apps for execution, packages for installing, and everything else for opening.
    std::string type = ext == "app" ? "execute" : ext == "pkg" ? "install" : "open";
    ToolRun gatekeeper = Run(ctx, {"spctl", "--assess", "--type", type, "-vv", path});
    if (!gatekeeper.error) lines.push_back("Gatekeeper: " + gatekeeper.output);
    // Tools killed by the call's end leave no verdict worth reporting.
    if (auto err = ctx.Err()) return Fail(*err);
    DownloadMark mark = Downloaded(path);
    return ScanResult{.scanner = kScanner,
                      .output = Join(lines, "\n"),
                      .note = kNote,
                      .downloaded_from = mark.marked ? mark.source : ""};
  }

 private:
  ToolRun Run(const Context& ctx, std::vector<std::string> command) const {
    return RunTool(ctx, std::move(command),
                   {.search_path = options_.search_path,
                    .limit = options_.tool_limit,
                    .output_limit = kToolOutputLimit});
  }

  MacOptions options_;
};

}  // namespace

std::shared_ptr<const System> MacSystem(MacOptions options) {
  return std::make_shared<Mac>(std::move(options));
}

}  // namespace orvane::check
