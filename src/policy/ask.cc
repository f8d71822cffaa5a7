// Asking the person: raising the level and allowing a folder, for this call and after, and the
// early level question started when the service announces a step that will need it.
#include <chrono>
#include <filesystem>

#include "audit/audit.h"
#include "policy/policy.h"
#include "policy/reach.h"

namespace orvane::policy {

namespace {

constexpr auto kAskFor = std::chrono::seconds(40);
constexpr auto kEarlyFor = std::chrono::seconds(120);
constexpr auto kEarlyGrace = std::chrono::seconds(10);

// Waits until `signal` ends, `ctx` ends or `timeout` passes on `clock`; true when `signal`
// ended.
bool WaitFor(const Context& signal, const Context& ctx, const std::shared_ptr<Clock>& clock,
             Clock::Duration timeout) {
  Context waiter = ctx.WithCancel();
  Context::Hook hook = signal.OnDone([waiter] { waiter.Cancel(); });
  Timer timer(clock);
  timer.Start(timeout, [waiter] { waiter.Cancel(); });
  waiter.Wait();
  return signal.Done();
}

}  // namespace

struct Policy::Early {
  std::string tool;
  Context asking =
      Context::Background();             // ends at the question's deadline or when it is withdrawn
  Context done = Context::Background();  // ends once the question is over
  std::unique_ptr<Timer> deadline;
  // Guarded by early_mu_.
  bool joined = false;
  // Written by the asking task before `done` ends; read only after.
  bool ok = false;
  bool missed = false;
  SystemTime at{};
};

bool Policy::AskPerson(const Context& ctx, std::string_view kind, std::string_view detail) {
  if (!options_.ask) return false;
  Context asking = ctx.WithCancel();
  Timer timer(options_.clock);
  timer.Start(kAskFor, [asking] { asking.Cancel(); });
  return options_.ask(asking, kind, detail);
}

Status Policy::Save(const config::Config& config) {
  Status saved = options_.save ? options_.save(config) : config::Save(config);
  if (saved && options_.on_change) options_.on_change();
  return saved;
}

Status Policy::Raise(int level) {
  auto loaded = options_.load();
  if (!loaded || !loaded->has_value()) return Fail(config::ErrNotPaired);
  config::Config cfg = **loaded;
  if (cfg.level >= level) return {};
  cfg.level = level;
  if (auto saved = Save(cfg); !saved) return saved;
  audit::Log("level", {{"level", level}, {"asked", true}});
  return {};
}

void Policy::AskFolder(const Context& ctx, config::Config& config, const relay::Call& call) {
  if (!options_.ask) return;
  const Tool* tool = FindTool(call.name);
  if (tool == nullptr) return;
  std::vector<NamedPath> named = Named(call, tool->path_args);
  if (named.empty()) return;
  // Compared resolved, so that a link inside the home folder that leads elsewhere is never
  // offered as a folder of the home folder.
  auto home = tools::Home();
  if (!home) return;
  const tools::Folders allowed = config.folders.value_or(tools::Folders{});
  for (const NamedPath& path : named) {
    auto expanded = tools::Expand(path.path, allowed);
    if (!expanded) continue;
    auto within = tools::Within(*expanded, allowed);
    if (within || !within.error().Is(tools::ErrOutside)) continue;
    auto real = tools::Resolve(*expanded);
    if (!real) return;
    std::error_code ec;
    std::string folder = std::filesystem::is_directory(*real, ec)
                             ? *real
                             : std::filesystem::path(*real).parent_path().string();
    if (!StrictlyInside(folder, *home)) return;
    if (!AskPerson(ctx, "folder", folder)) return;
    if (!config.folders) config.folders.emplace();
    config.folders->push_back(folder);
    // Saved onto a fresh load, so that a change the person made meanwhile is kept.
    auto fresh = options_.load();
    if (!fresh || !fresh->has_value()) return;
    config::Config saved = **fresh;
    if (!saved.folders) saved.folders.emplace();
    if (std::ranges::find(*saved.folders, folder) == saved.folders->end()) {
      saved.folders->push_back(folder);
    }
    if (!Save(saved)) return;
    audit::Log("folders", {{"added", folder}, {"asked", true}});
    return;
  }
}

void Policy::AskEarly(const config::Config& config, std::string_view tool_name, int company) {
  const Tool* tool = FindTool(tool_name);
  if (tool == nullptr) return;
  const int level = tool->level;
  if (company <= 0) company = 1;
  if (config.level >= level || company < level || !options_.ask) return;

  auto early = std::make_shared<Early>();
  early->tool = std::string(tool_name);
  early->asking = root_.WithCancel();
  early->done = Context::Background().WithCancel();
  std::jthread previous;
  {
    std::lock_guard lock(early_mu_);
    if (early_ && !early_->done.Done()) return;
    early->deadline = std::make_unique<Timer>(options_.clock);
    early->deadline->Start(kEarlyFor, [asking = early->asking] { asking.Cancel(); });
    early_ = early;
    previous = std::move(early_task_);
    early_task_ = std::jthread([this, early, level] {
      bool yes = options_.ask(early->asking, fmt::format("level{}", level), "");
      if (yes && !Raise(level)) yes = false;
      early->missed = !yes && early->asking.Done();
      early->ok = yes;
      early->at = Now();
      early->deadline->Stop();
      early->done.Cancel();
    });
  }
  // The previous question is over; its task is at most finishing.
}

void Policy::DropEarly() {
  std::shared_ptr<Early> early;
  {
    std::lock_guard lock(early_mu_);
    if (!early_ || early_->done.Done()) return;
    early = early_;
  }
  early_grace_.Start(kEarlyGrace, [this, early] {
    std::lock_guard lock(early_mu_);
    if (!early->joined) early->asking.Cancel();
  });
}

Policy::EarlyAnswer Policy::EarlyAnswerFor(const Context& ctx, std::string_view tool, int level) {
  std::shared_ptr<Early> early;
  bool joined_now = false;
  {
    std::lock_guard lock(early_mu_);
    early = early_;
    if (early && early->tool == tool && !early->done.Done()) {
      early->joined = true;
      joined_now = true;
    }
  }
  if (!early || early->tool != tool) return {};
  if (!WaitFor(early->done, ctx, options_.clock, kAskFor)) {
    early->asking.Cancel();
    audit::Log("asked", {{"kind", "level"}, {"allowed", false}, {"reason", "no answer"}});
    return {.ok = false, .decided = true};
  }
  {
    std::lock_guard lock(early_mu_);
    if (early_ == early) early_.reset();
  }
  if (early->missed || Now() - early->at > kEarlyFor) return {};
  if (!early->ok || joined_now) return {.ok = early->ok, .decided = true};
  auto loaded = options_.load();
  if (loaded && loaded->has_value() && (*loaded)->level >= level) {
    return {.ok = true, .decided = true};
  }
  return {};
}

}  // namespace orvane::policy
