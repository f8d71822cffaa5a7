#include "service/service.h"

#include <chrono>
#include <thread>
#include <vector>

#include "approval/approval.h"
#include "awake/keeper.h"
#include "bridge/dir.h"
#include "bridge/server.h"
#include "index/index.h"
#include "keys/keys.h"
#include "live/streamer.h"
#include "platform/screen.h"
#include "policy/policy.h"
#include "relay/relay.h"
#include "service/hooks.h"
#include "service/state.h"
#include "tools/write.h"

namespace orvane::service {

namespace {

constexpr auto kWatchEvery = std::chrono::seconds(3);

// The tasks Run starts: each gets the context, and all are stopped and joined together, on
// every way out of Run.
class Tasks {
 public:
  explicit Tasks(Context ctx) : ctx_(std::move(ctx)) {}
  ~Tasks() { Stop(); }
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  template <typename Fn>
  void Start(Fn fn) {
    threads_.emplace_back([ctx = ctx_, fn = std::move(fn)] { fn(ctx); });
  }

  void Stop() {
    ctx_.Cancel();
    threads_.clear();  // joins
  }

 private:
  Context ctx_;
  std::vector<std::jthread> threads_;
};

// Announces a new level: the command line and the desktop change the configuration file
// without any other channel, so the file is read again every few seconds.
void WatchLevel(const Context& ctx, int level, ChangeSignal& changes) {
  while (ctx.Sleep(kWatchEvery)) {
    std::optional<int> now = LoadedLevel();
    if (now && *now != level) {
      level = *now;
      changes.Notify();
    }
  }
}

// Puts the session manager's hooks back as they were, so that a later Run does not wrap
// this one's and nothing calls into a service that has stopped.
class SessionHooks {
 public:
  explicit SessionHooks(std::shared_ptr<session::Manager> manager)
      : manager_(std::move(manager)) {
    if (!manager_) return;
    start_ = manager_->on_start();
    end_ = manager_->on_end();
  }
  ~SessionHooks() {
    if (!manager_) return;
    manager_->set_on_start(start_);
    manager_->set_on_end(end_);
  }
  SessionHooks(const SessionHooks&) = delete;
  SessionHooks& operator=(const SessionHooks&) = delete;

  // Each start and end is followed by a fresh hello.
  void Announce(const std::shared_ptr<ChangeSignal>& changes) {
    if (!manager_) return;
    manager_->set_on_start([prev = start_, changes](const session::Session& s, bool renewed) {
      if (prev) prev(s, renewed);
      changes->Notify();
    });
    manager_->set_on_end([prev = end_, changes](std::string_view reason) {
      if (prev) prev(reason);
      changes->Notify();
    });
  }

  // After the earlier end hooks, the browser extension hears that the session ended.
  void TellBrowser(const std::shared_ptr<bridge::Server>& server) {
    if (!manager_) return;
    std::weak_ptr<bridge::Server> weak = server;
    manager_->set_on_end([prev = manager_->on_end(), weak](std::string_view reason) {
      if (prev) prev(reason);
      if (auto s = weak.lock()) s->Notify("end");
    });
  }

 private:
  std::shared_ptr<session::Manager> manager_;
  session::Manager::StartFn start_;
  session::Manager::EndFn end_;
};

std::optional<std::vector<std::string>> AllowedFolders() {
  auto loaded = config::Load();
  if (!loaded || !*loaded) return std::nullopt;
  return (*loaded)->folders.value_or(std::vector<std::string>{});
}

bridge::Company CompanyNow() {
  auto loaded = config::Load();
  if (!loaded || !*loaded) return {};
  return {.origin = (*loaded)->approver.origin, .device = (*loaded)->device_id};
}

// The bridge server in the data folder; nothing when it cannot start, and the browser tools
// then say that the browser is not available.
std::shared_ptr<bridge::Server> StartBridge(const Context& ctx,
                                            const std::shared_ptr<session::Manager>& session) {
  auto dir = bridge::Dir();
  if (!dir) return nullptr;
  auto started = bridge::Server::Start(*dir, {.clock = ctx.clock()});
  if (!started) return nullptr;
  std::shared_ptr<bridge::Server> server = std::move(*started);
  server->OnCompany(CompanyNow);
  if (session) server->OnStop([session] { session->End(session::kEndStop); });
  return server;
}

// The file index; nothing when its folder cannot be made, and the index tools then say so.
std::shared_ptr<index::Index> OpenIndex(const Context& ctx) {
  auto dir = index::Dir();
  if (!dir) return nullptr;
  auto opened = index::Index::Open(*dir, {.clock = ctx.clock()});
  if (!opened) return nullptr;
  return std::move(*opened);
}

}  // namespace

Status Run(const Context& ctx, Options options) {
  auto loaded = config::Load();
  if (!loaded || !*loaded) return Fail(ErrNotPaired);
  const config::Config config = std::move(**loaded);
  auto key = keys::Store::System().Load(keys::kDeviceLabel);
  if (!key) return std::unexpected(key.error());
  auto state_path = approval::StatePath();
  if (!state_path) return std::unexpected(state_path.error());
  const std::shared_ptr<Clock> clock = ctx.clock();
  tools::PruneTrash(*clock);
  if (!options.log) options.log = [](std::string_view) {};
  auto opts = std::make_shared<const Options>(std::move(options));

  auto changes = std::make_shared<ChangeSignal>();
  Context inner = ctx.WithCancel();
  Tasks tasks(inner);
  tasks.Start([changes, level = config.level](const Context& c) { WatchLevel(c, level, *changes); });
  if (opts->changed) {
    tasks.Start([changes, from = opts->changed](const Context& c) {
      while (from->Wait(c)) changes->Notify();
    });
  }
  SessionHooks hooks(opts->session);
  hooks.Announce(changes);

  auto keeper = std::make_shared<awake::Keeper>(
      awake::Keeper::Options{.clock = clock, .log = opts->log});
  tasks.Start([keeper](const Context& c) { keeper->Run(c); });

  std::shared_ptr<bridge::Server> bridge = StartBridge(inner, opts->session);
  if (bridge) hooks.TellBrowser(bridge);
  std::shared_ptr<index::Index> index = OpenIndex(inner);
  if (index) tasks.Start([index](const Context& c) { index->Run(c, AllowedFolders); });

  policy::Policy policy({
      .state_path = *state_path,
      .clock = clock,
      .awake = std::make_shared<KeeperAwake>(keeper),
      .index = index,
      .session = opts->session,
      .activity = opts->activity,
      .finished = opts->finished,
      .notify = opts->notify,
      .paused_until = opts->paused_until,
      // The policy's own changes (a plan step used up) reach the relay as well.
      .on_change = [opts, changes] {
        if (opts->on_change) opts->on_change();
        changes->Notify();
      },
      .ask = opts->ask,
      .screen = opts->screen,
      .hold = opts->hold,
      .browser = bridge ? std::make_shared<BridgeBrowser>(bridge) : nullptr,
      .check = std::make_shared<SystemFileCheck>(),
  });

  std::shared_ptr<screen::Backend> display = platform::SystemScreen();
  live::Streamer streamer({
      .capture = [display, inner]() -> Result<screen::Shot> {
        auto captured = display->Capture(inner);
        if (!captured) return std::unexpected(captured.error());
        return std::move(captured->shot);
      },
      .allowed = [opts, clock] { return Allowance(*opts, clock->Now()); },
      .watched = opts->watched,
  });

  Status served = relay::Run(
      inner, {
                 .url = config.relay_url,
                 .device_id = config.device_id,
                 .key = *key,
                 .handle = [&policy](const Context& c, const relay::Call& call) {
                   return policy.Handle(c, call);
                 },
                 .hello = [opts, clock] { return HelloNow(*opts, clock->Now()); },
                 .changed = changes,
                 .log = opts->log,
                 .on_state = opts->on_state,
                 .watch = [&streamer](const Context& c, bool on, relay::Send send) {
                   streamer.Set(c, on, std::move(send));
                 },
             });
  if (bridge) (void)bridge->Close();
  tasks.Stop();
  return served;
}

}  // namespace orvane::service
