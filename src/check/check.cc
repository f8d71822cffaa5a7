#include "check/check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "base/path.h"
#include "base/text.h"
#include "check/internal/content.h"
#include "check/internal/rules.h"
#include "index/query.h"

namespace orvane::check {

namespace {

// The findings in the order they were created, each path once.
class Findings {
 public:
  Finding& For(const std::string& path, const index::Entry& entry) {
    auto [it, added] = by_path_.try_emplace(path, list_.size());
    if (added)
      list_.push_back({.path = path, .size = entry.size, .modified = index::Stamp(entry.modified)});
    return list_[it->second];
  }
  bool Has(std::string_view path) const { return by_path_.contains(std::string(path)); }
  std::vector<Finding>& list() { return list_; }

 private:
  std::map<std::string, size_t, std::less<>> by_path_;
  std::vector<Finding> list_;
};

// The reason a file's name alone gives: hidden direction characters, a disguised name, a
// program's or a macro document's extension.
std::optional<std::string> ByName(std::string_view lower_name, std::string_view ext,
                                  const System& system) {
  if (HidesExtension(lower_name)) return reason::kHiddenCharacters;
  if (auto disguised = DisguisedName(lower_name)) return disguised;
  if (system.Program(ext)) return reason::kProgram;
  if (MacroExt(ext)) return reason::kMacros;
  return std::nullopt;
}

// Whether a document's content is worth reading: it may hide a program or macros.
bool ContentMatters(std::string_view ext) { return HarmlessExt(ext) || OfficeExt(ext); }

// The reason a document's content gives: a program's first bytes, or a macro project inside
// an Office file.
std::optional<std::string> ByContent(const std::string& path, std::string_view ext) {
  if (StartsLikeProgram(path)) return reason::ProgramInside(ext);
  if (OfficeExt(ext) && HoldsMacroProject(path)) return reason::kHiddenMacros;
  return std::nullopt;
}

// Whether a finding's kind of file can carry a publisher signature worth asking about.
bool Signable(std::string_view path) {
  std::string ext = LowerExt(path);
  return AnyProgram(ext) || ext == "app";
}

// Looks at every entry within `only`, newest first, and creates the findings in order.
std::vector<Finding> Look(const Context& ctx, std::vector<index::Entry> entries,
                          std::string_view only, const System& system, const Options& options,
                          Report& report) {
  const std::shared_ptr<Clock>& clock = ctx.clock();
  std::sort(entries.begin(), entries.end(),
            [](const index::Entry& a, const index::Entry& b) { return a.modified > b.modified; });
  SystemTime deadline = clock->Now() + options.content_budget;
  Findings findings;
  for (const index::Entry& entry : entries) {
    if (!only.empty() && !tools::Inside(entry.path, only)) continue;
    ++report.checked;
    // Everything inside an application is the application.
    if (std::string_view bundle = BundleOf(entry.path); !bundle.empty()) {
      if (!findings.Has(bundle)) {
        findings.For(std::string(bundle), entry).reasons.push_back(reason::kApp);
      }
      continue;
    }
    std::string name = LowerText(BaseName(entry.path));
    std::string_view ext = ExtOf(name);
    auto why = ByName(name, ext, system);
    if (!why && ContentMatters(ext)) {
      // Newest files first: the content of the oldest is what the budget leaves unread.
      if (ctx.Done() || clock->Now() >= deadline) {
        ++report.not_checked;
      } else {
        why = ByContent(entry.path, ext);
      }
    }
    if (why) findings.For(entry.path, entry).reasons.push_back(std::move(*why));
  }
  return std::move(findings.list());
}

// Adds what the system knows about each finding's signature and origin.
void Complete(const Context& ctx, const System& system, Finding& finding, int& signature_checks) {
  if (Signable(finding.path) && signature_checks < kMaxSignatureChecks) {
    ++signature_checks;
    Signature signature = system.Signed(ctx, finding.path);
    if (signature.determined && !signature.is_signed) finding.reasons.push_back(reason::kUnsigned);
  }
  if (DownloadMark mark = system.Downloaded(finding.path); mark.marked) {
    finding.downloaded_from = std::move(mark.source);
    finding.reasons.push_back(reason::kDownloaded);
  }
}

}  // namespace

Report Files(const Context& ctx, std::vector<index::Entry> entries, std::string_view only,
             const Options& options) {
  std::shared_ptr<const System> system = options.system ? options.system : RunningSystem();
  Report report;
  std::vector<Finding> findings = Look(ctx, std::move(entries), only, *system, options, report);
  int signature_checks = 0;
  for (Finding& finding : findings) {
    Complete(ctx, *system, finding, signature_checks);
    if (report.findings.size() < kMaxFindings) report.findings.push_back(std::move(finding));
  }
  return report;
}

Result<ScanResult> Scan(const Context& ctx, std::string_view path, const tools::Folders& folders,
                        const Options& options) {
  auto real = tools::Within(path, folders);
  if (!real) return Fail(real.error());
  struct stat st;
  if (::stat(real->c_str(), &st) != 0) return Fail(ErrnoError("stat", *real, errno));
  // A pipe or a device would keep the system's tools waiting or reading without end.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return Failf("scan {}: not a file or folder", *real);
  }
  std::shared_ptr<const System> system = options.system ? options.system : RunningSystem();
  auto result = system->Scan(ctx, *real);
  if (!result) return result;
  result->path = *real;
  return result;
}

OrderedJson ToJson(const Finding& finding) {
  OrderedJson j;
  j["path"] = finding.path;
  j["reasons"] = finding.reasons;
  j["size"] = finding.size;
  j["modified"] = finding.modified;
  if (!finding.downloaded_from.empty()) j["downloadedFrom"] = finding.downloaded_from;
  return j;
}

OrderedJson ToJson(const Report& report) {
  OrderedJson findings = OrderedJson::array();
  for (const Finding& f : report.findings) findings.push_back(ToJson(f));
  OrderedJson j;
  j["findings"] = std::move(findings);
  j["checked"] = report.checked;
  if (report.not_checked != 0) j["notChecked"] = report.not_checked;
  return j;
}

OrderedJson ToJson(const ScanResult& result) {
  OrderedJson j;
  j["path"] = result.path;
  j["scanner"] = result.scanner;
  j["threat"] = result.threat;
  if (!result.output.empty()) j["output"] = result.output;
  if (!result.note.empty()) j["note"] = result.note;
  if (!result.downloaded_from.empty()) j["downloadedFrom"] = result.downloaded_from;
  return j;
}

}  // namespace orvane::check
