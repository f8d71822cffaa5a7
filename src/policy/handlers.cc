// The handlers of the file, open, run and session tools. Each reads its arguments, writes one
// audit line with action "call" and hands the work to the module that does it.
#include <chrono>

#include "audit/audit.h"
#include "policy/args.h"
#include "policy/plan.h"
#include "policy/policy.h"
#include "tools/open.h"
#include "tools/run.h"
#include "tools/write.h"

namespace orvane::policy {

namespace {

// The age handed to the index's Fresh check by the search, summary and check tools.
constexpr auto kIndexAge = std::chrono::seconds(60);
// Longer than any session may last; keeps the minutes from overflowing a duration.
constexpr int64_t kMaxMinutes = 24 * 60;

// Converts a record through its own ToJson overload.
template <typename T>
Json Out(const T& record) {
  return Json(ToJson(record));
}

Json CallFields(std::string_view tool) { return Json{{"tool", tool}}; }

// The one "path" argument of the file tools.
Result<std::string> PathArg(const relay::Call& call) {
  // A missing path reads as "" rather than failing.
  auto args = DecodeArgs(call.arguments, {"path"});
  if (!args) return std::unexpected(args.error());
  return TextArg(*args, "path");
}

// "2026-03-14T10:26:53+01:00": whole seconds in the local zone.
std::string LocalStamp(SystemTime t) {
  // The offset is taken at the same floored instant as the time, so the stamp and its zone offset
  // describe one moment.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  return FormatRfc3339Nano({.time = Nanos(secs), .offset_seconds = LocalOffsetSeconds(secs)});
}

}  // namespace

// The plan check runs before the audit line, so a command the plan no longer covers fails without
// a "call" line here. An absent command goes through that check as "".
Result<Json> Policy::RunCommand(const Context& ctx, const relay::Call& call, Gated& gated) {
  auto args = DecodeArgs(call.arguments, {"command"});
  if (!args) return std::unexpected(args.error());
  auto command = TextArg(*args, "command");
  if (!command) return std::unexpected(command.error());
  Json fields = CallFields(call.name);
  fields["command"] = *command;
  auto covered = UsePlanStep(
      call, gated, [&](session::Manager& m) { return m.UseCommand(*command); },
      "the plan does not cover this command (any more): running it needs the passkey now",
      fields);
  if (!covered) return std::unexpected(covered.error());
  audit::Log("call", fields);
  // Runs with the call's own context and the gated folders as its allowed set.
  auto result = tools::Run(*command, gated.allowed, {.ctx = ctx});
  if (!result) return std::unexpected(result.error());
  return Out(*result);
}

Result<Json> Policy::OpenTarget(const Context& ctx, const relay::Call& call, Gated& gated) {
  auto args = DecodeArgs(call.arguments, {"kind", "target"});
  if (!args) return std::unexpected(args.error());
  auto kind = TextArg(*args, "kind");
  auto target = TextArg(*args, "target");
  // Either value being present but not text makes the whole call invalid.
  if (!kind || !target) return Fail(ErrInvalidArguments);
  Json fields = CallFields(call.name);
  fields["kind"] = *kind;
  fields["target"] = *target;
  audit::Log("call", fields);
  auto opened = tools::Open(*kind, *target, gated.where, options_.opener.get());
  if (!opened) return std::unexpected(opened.error());
  return Out(*opened);
}

// Like ReadFile and ListFolder, this logs the path as sent, before it is resolved, so a path that
// is later refused still appears in the audit.
Result<Json> Policy::GetFile(const Context& ctx, const relay::Call& call, Gated& gated) {
  auto path = PathArg(call);
  if (!path) return std::unexpected(path.error());
  audit::Log("call", {{"tool", call.name}, {"path", *path}});
  auto file = tools::Get(*path, gated.where);
  if (!file) return std::unexpected(file.error());
  return Out(*file);
}

Result<Json> Policy::ReadFile(const Context& ctx, const relay::Call& call, Gated& gated) {
  auto path = PathArg(call);
  if (!path) return std::unexpected(path.error());
  audit::Log("call", {{"tool", call.name}, {"path", *path}});
  auto file = tools::Read(*path, gated.where);
  if (!file) return std::unexpected(file.error());
  return Out(*file);
}

Result<Json> Policy::ListFolder(const Context& ctx, const relay::Call& call, Gated& gated) {
  auto path = PathArg(call);
  if (!path) return std::unexpected(path.error());
  audit::Log("call", {{"tool", call.name}, {"path", *path}});
  auto listing = tools::List(*path, gated.where);
  if (!listing) return std::unexpected(listing.error());
  // Runs only after a successful listing, before the listing is returned.
  Listed(*listing, gated);
  return Out(*listing);
}

Result<Json> Policy::ScanFile(const Context& ctx, const relay::Call& call, Gated& gated) {
  auto path = PathArg(call);
  if (!path) return std::unexpected(path.error());
  audit::Log("call", {{"tool", call.name}, {"path", *path}});
  // Expansion happens before the check is known to exist, so a bad path fails first.
  auto expanded = tools::Expand(*path, gated.where);
  if (!expanded) return std::unexpected(expanded.error());
  if (!options_.check) return Fail("the file check is not available on this computer");
  auto scanned = options_.check->Scan(ctx, *expanded, gated.where);
  // A missing scanner becomes a successful answer with threat false and the error's text as a
  // note. Any other failure, and any real result, passes through unchanged.
  if (!scanned && scanned.error().Is(ErrNoScanner)) {
    // Ordered, so the members come out as path, scanner, threat, note.
    OrderedJson result;
    result["path"] = *path;
    result["scanner"] = "";
    result["threat"] = false;
    result["note"] = scanned.error().text();
    return Json(result);
  }
  return scanned;
}

// Works within gated.allowed, not gated.where; an empty path leaves "only" empty and checks the
// whole index.
Result<Json> Policy::CheckFiles(const Context& ctx, const relay::Call& call, Gated& gated) {
  auto path = PathArg(call);
  if (!path) return std::unexpected(path.error());
  audit::Log("call", {{"tool", call.name}, {"path", *path}});
  // A missing index fails before the path is examined, while a missing check fails after it.
  if (!options_.index) return Fail("the file index is not available");
  std::string only;
  if (!path->empty()) {
    // Expanded first: "~" and relative paths mean what they mean for every other file tool,
    // never the service's working folder.
    auto expanded = tools::Expand(*path, gated.allowed);
    if (!expanded) return std::unexpected(expanded.error());
    auto real = tools::Within(*expanded, gated.allowed);
    if (!real) return std::unexpected(real.error());
    only = *real;
  }
  if (!options_.check) return Fail("the file check is not available on this computer");
  if (auto fresh = options_.index->Fresh(ctx, gated.allowed, kIndexAge); !fresh) {
    return std::unexpected(fresh.error());
  }
  // The entries are read only after the Fresh call succeeds.
  return options_.check->Files(ctx, options_.index->Entries(), only);
}

Result<Json> Policy::WriteFile(const Context& ctx, const relay::Call& call, Gated& gated) {
  auto args = DecodeArgs(call.arguments, {"action", "path", "content", "data", "to"});
  if (!args) return std::unexpected(args.error());
  auto input = tools::WriteInputFromJson(*args);
  // Any decoding failure is reported as invalid arguments, not with its own error.
  if (!input) return Fail(ErrInvalidArguments);
  Json fields = CallFields(call.name);
  fields["op"] = input->action;
  fields["path"] = input->path;
  // The audit line marks "pass" when the call got through on the passkey, and "approved"
  // otherwise.
  fields[gated.pass ? "pass" : "approved"] = true;
  if (!input->to.empty()) fields["to"] = input->to;
  audit::Log("call", fields);
  auto written = tools::Write(*input, gated.where, {.clock = options_.clock});
  if (!written) return std::unexpected(written.error());
  return Out(*written);
}

Result<Json> Policy::EndSession(const Context& ctx, const relay::Call& call, Gated& gated) {
  audit::Log("call", CallFields(call.name));
  // Gives false both when there is no session manager and when End reports nothing was ended.
  bool ended = options_.session && options_.session->End(session::kEndDone);
  return Json{{"ended", ended}};
}

// With an index, this brings it up to date and searches it. Without one, it falls back to
// tools::Search over the allowed folders with only the query text, so type and the change dates
// are ignored there.
Result<Json> Policy::SearchFiles(const Context& ctx, const relay::Call& call, Gated& gated) {
  auto args = DecodeArgs(call.arguments, {"query", "type", "changedSince", "changedBefore"});
  if (!args) return std::unexpected(args.error());
  auto query = index::QueryFromJson(*args);
  if (!query) return Fail(ErrInvalidArguments);
  audit::Log("call", CallFields(call.name));
  if (options_.index) {
    if (auto fresh = options_.index->Fresh(ctx, gated.allowed, kIndexAge); !fresh) {
      return std::unexpected(fresh.error());
    }
    auto found = options_.index->Search(ctx, *query);
    if (!found) return std::unexpected(found.error());
    return Out(*found);
  }
  auto matches = tools::Search(ctx, query->text, gated.allowed);
  if (!matches) return std::unexpected(matches.error());
  Json list = Json::array();
  for (const tools::Match& match : *matches) list.push_back(Out(match));
  return list;
}

Result<Json> Policy::SummariseFiles(const Context& ctx, const relay::Call& call, Gated& gated) {
  auto args = DecodeArgs(call.arguments, {"changedSince"});
  if (!args) return std::unexpected(args.error());
  // The date is handed to Summary as text, and "" when absent.
  auto since = TextArg(*args, "changedSince");
  if (!since) return std::unexpected(since.error());
  audit::Log("call", CallFields(call.name));
  if (!options_.index) return Fail("the file index is not available");
  if (auto fresh = options_.index->Fresh(ctx, gated.allowed, kIndexAge); !fresh) {
    return std::unexpected(fresh.error());
  }
  auto summary = options_.index->Summary(*since);
  if (!summary) return std::unexpected(summary.error());
  return Out(*summary);
}

// All four arguments and the plan are decoded before the session manager is checked, so bad
// arguments fail even where sessions are unavailable.
Result<Json> Policy::StartSession(const Context& ctx, const relay::Call& call, Gated& gated) {
  auto args = DecodeArgs(call.arguments, {"purpose", "minutes", "files", "plan"});
  if (!args) return std::unexpected(args.error());
  auto purpose = TextArg(*args, "purpose");
  auto minutes = IntArg(*args, "minutes");
  auto files = BoolArg(*args, "files");
  if (!purpose || !minutes || !files) return Fail(ErrInvalidArguments);
  std::optional<PlanInput> plan_input;
  if (auto it = args->find("plan"); it != args->end() && !it->is_null()) {
    auto decoded = PlanInputFromJson(*it);
    if (!decoded) return std::unexpected(decoded.error());
    plan_input = std::move(*decoded);
  }
  const auto& sessions = options_.session;
  if (!sessions) return Fail("control sessions are not available on this computer yet");

  // Without approval, no session is started: the call joins the active one, sets joined on the
  // returned record and answers with it.
  if (!gated.approved) {
    auto active = sessions->Active();
    if (!active) return Fail("the control session just ended: start a new one, with the passkey");
    audit::Log("call", {{"tool", call.name}, {"purpose", *purpose}, {"joined", active->id}});
    active->joined = true;
    return Json(session::ToJson(*active));
  }

  Json fields = CallFields(call.name);
  fields["purpose"] = *purpose;
  fields["files"] = *files;
  fields["approved"] = true;
  std::optional<session::Plan> plan;
  if (plan_input) {
    // The plan is built against the gated configuration, and its failure is turned into a refusal
    // through Refuse.
    auto made = MakePlan(gated.config, *plan_input);
    if (!made) return Fail(Refuse(call.name, made.error(), made.error().text()));
    plan = std::move(*made);
    fields["plan"] = plan->id;
    fields["deletes"] = plan->deletes;
    fields["commands"] = plan->commands;
    if (!plan->buttons.empty()) {
      Json buttons = Json::array();
      for (const auto& b : plan->buttons) buttons.push_back({{"site", b.site}, {"label", b.label}});
      fields["buttons"] = std::move(buttons);
    }
  }
  // Clamping keeps the duration in range: 90 stays 90, 5000 becomes 1440 and -7 becomes -1.
  int64_t length = std::clamp<int64_t>(*minutes, -1, kMaxMinutes);
  session::Session started =
      sessions->StartPlanned(*purpose, std::chrono::minutes(length), *files, plan);
  // The end time is logged as a local stamp in whole seconds.
  fields["until"] = LocalStamp(started.until);
  audit::Log("call", fields);
  return Json(session::ToJson(started));
}

}  // namespace orvane::policy
