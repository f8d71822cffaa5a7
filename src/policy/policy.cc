#include "policy/policy.h"

#include <time.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "approval/approval.h"
#include "audit/audit.h"
#include "policy/args.h"
#include "policy/plan.h"

namespace orvane::policy {

namespace {

Options WithDefaults(Options options) {
  if (!options.load) {
    options.load = [loader = std::make_shared<config::Loader>()] { return loader->Load(); };
  }
  if (!options.clock) options.clock = SystemClock();
  return options;
}

// "15:04" in the local zone.
std::string ClockTime(SystemTime t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm local {};
  localtime_r(&secs, &local);
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

// Runs the deferred end actions of a call, in the order they were added, on every way out.
class Deferred {
 public:
  Deferred() = default;
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
  ~Deferred() {
    for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) (*it)();
  }
  // Actions run last-added first, like nested scopes.
  void Add(std::function<void()> action) { actions_.push_back(std::move(action)); }

 private:
  std::vector<std::function<void()>> actions_;
};

// A browser call that only looks at the page: it neither shows activity nor counts as work.
bool IsBrowserPreview(const relay::Call& call) {
  if (call.name != "browser") return false;
  auto args = DecodeObject(call.arguments);
  if (!args) return false;
  auto preview = args->find("preview");
  if (preview == args->end() || !preview->is_boolean() || !preview->get<bool>()) return false;
  std::string action = TextMember(*args, "action");
  return action == "screenshot" || action == "snapshot";
}

// The detail shown with the activity: the call's path, else its query.
std::string ActivityDetail(const relay::Call& call) {
  auto args = DecodeArgs(call.arguments, {"path", "query"});
  if (!args) return "";
  for (std::string_view key : {"path", "query"}) {
    auto text = TextArg(*args, key);
    if (text && !text->empty()) return *text;
  }
  return "";
}

}  // namespace

Policy::Policy(Options options)
    : options_(WithDefaults(std::move(options))),
      root_(Context::Background().WithCancel()),
      early_grace_(options_.clock) {}

Policy::~Policy() {
  root_.Cancel();
  early_grace_.StopAndWait();
  std::jthread task;
  {
    std::lock_guard lock(early_mu_);
    task = std::move(early_task_);
  }
}

SystemTime Policy::Now() const { return options_.clock->Now(); }

std::optional<SystemTime> Policy::PausedUntil() const {
  if (!options_.paused_until) return std::nullopt;
  SystemTime until = options_.paused_until();
  if (Now() < until) return until;
  return std::nullopt;
}

bool Policy::Idle(Clock::Duration quiet) const {
  int64_t last = last_call_.load();
  if (last == 0) return true;
  auto since = Now().time_since_epoch() - std::chrono::nanoseconds(last);
  return since >= quiet;
}

Error Policy::Refuse(std::string_view tool, const Error& error, std::string_view reason) const {
  audit::Log("refused", {{"tool", tool}, {"reason", reason}});
  return error;
}

Result<Json> Policy::Handle(const Context& ctx, const relay::Call& call) {
  auto loaded = options_.load();
  if (!loaded || !loaded->has_value()) return Fail(config::ErrNotPaired);
  if (call.name == "notify") return Notice(**loaded, call.arguments, call.level);
  return Gate(ctx, call, **loaded);
}

Result<Json> Policy::Gate(const Context& ctx, const relay::Call& call,
                          const config::Config& loaded) {
  if (auto until = PausedUntil()) {
    return Fail(
        Refuse(call.name,
               Error(fmt::format("Orvane is paused on this computer until {}", ClockTime(*until))),
               "paused on this computer"));
  }
  last_call_.store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Now().time_since_epoch()).count());
  if (options_.awake) options_.awake->Touch();

  const Tool* tool = FindTool(call.name);
  if (tool == nullptr) {
    return Fail(Refuse(call.name,
                       Error(fmt::format("{} is not available on this computer", call.name)),
                       "unknown tool"));
  }
  const int need = tool->level;
  const int company = call.level <= 0 ? 1 : call.level;

  Gated gated{.config = loaded};
  config::Config& cfg = gated.config;
  if (cfg.level < need && company >= need) {
    EarlyAnswer early = EarlyAnswerFor(ctx, call.name, need);
    bool ok = early.ok;
    if (!early.decided) {
      ok = AskPerson(ctx, fmt::format("level{}", need), "");
      if (ok) {
        if (auto raised = Raise(need); !raised) return std::unexpected(raised.error());
      }
    }
    if (ok) cfg.level = need;
  }
  if (cfg.level < need) {
    return Fail(Refuse(call.name,
                       Error(fmt::format("this needs level {}, and this computer allows level "
                                         "{}; only the person at the computer can allow it "
                                         "(Orvane Link asked, or it is in its menu)",
                                         need, cfg.level)),
                       "local level"));
  }
  if (company < need) {
    return Fail(Refuse(
        call.name,
        Error(fmt::format("this needs level {}, and your company allows level {}", need, company)),
        "company level"));
  }

  if (tool->needs_approval) {
    if (auto approved = Approve(call, *tool, gated); !approved) {
      return std::unexpected(approved.error());
    }
  }
  const auto& sessions = options_.session;
  if (tool->needs_session) {
    if (!sessions) return Fail("control sessions are not available on this computer yet");
    if (!sessions->Active()) {
      return Fail(Refuse(call.name, Error("this needs a control session: start one first"),
                         "no control session"));
    }
  }
  bool backed = gated.approved;
  if (!backed && sessions && sessions->Active()) backed = true;

  const bool full = std::min(company, cfg.level) == kLevelFull;
  auto reach = ReachFor(ctx, cfg, call, full, backed);
  if (!reach) return Fail(Refuse(call.name, reach.error(), reach.error().text()));
  gated.allowed = cfg.folders.value_or(tools::Folders{});
  gated.where = std::move(reach->folders);
  gated.home = std::move(reach->home);

  Deferred deferred;
  if (!IsBrowserPreview(call)) {
    if (sessions) deferred.Add(sessions->Working());
    if (options_.activity) {
      options_.activity(call.name, ActivityDetail(call));
      // Added after the working mark, so it runs before the mark ends.
      if (options_.finished) deferred.Add(options_.finished);
    }
  }
  HandlerFn handler = HandlerFor(call.name);
  if (handler == nullptr) return Failf("{} is not available on this computer", call.name);
  return (this->*handler)(ctx, call, gated);
}

Status Policy::Approve(const relay::Call& call, const Tool& tool, Gated& gated) {
  const config::Config& cfg = gated.config;
  std::optional<approval::Approval> approval = approval::DecodeApproval(call.approval);
  if (!approval) {
    if (PassCovers(cfg, call)) {
      gated.pass = true;
      return {};
    }
    if ((PassKind(call) || PlanKind(call)) && options_.session &&
        options_.session->EndedRecently()) {
      return Fail(Refuse(call.name,
                         Error("the work pass on this computer ended (Esc, Stop or its time): "
                               "this step needs the passkey now"),
                         "work pass ended"));
    }
  }
  approval::Verifier verifier{.device_id = cfg.device_id,
                              .approvers = cfg.Trusted(),
                              .state = options_.state_path,
                              .clock = options_.clock};
  if (auto checked = verifier.Check(call.name, call.arguments, approval); !checked) {
    return Fail(Refuse(call.name, checked.error(), checked.error().text()));
  }
  gated.approved = true;
  return {};
}

Policy::HandlerFn Policy::HandlerFor(std::string_view tool) {
  static const std::pair<std::string_view, HandlerFn> handlers[] = {
      {"run", &Policy::RunCommand},
      {"open", &Policy::OpenTarget},
      {"input", &Policy::DoInput},
      {"browser", &Policy::BrowserAction},
      {"files.get", &Policy::GetFile},
      {"files.list", &Policy::ListFolder},
      {"files.read", &Policy::ReadFile},
      {"files.scan", &Policy::ScanFile},
      {"files.check", &Policy::CheckFiles},
      {"files.write", &Policy::WriteFile},
      {"session.end", &Policy::EndSession},
      {"files.search", &Policy::SearchFiles},
      {"approvers.add", &Policy::AddApprover},
      {"files.summary", &Policy::SummariseFiles},
      {"session.start", &Policy::StartSession},
      {"screen.capture", &Policy::CaptureScreen},
      {"browser.confirm", &Policy::ConfirmButton},
  };
  for (const auto& [name, fn] : handlers) {
    if (name == tool) return fn;
  }
  return nullptr;
}

}  // namespace orvane::policy
