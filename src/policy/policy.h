// The gate every tool call passes on this computer, and the dispatcher to the tool handlers.
// Each call loads the configuration afresh and is refused, in a fixed order, when the computer
// is not paired, is paused, allows too low a level (here or at the person's company), lacks a
// passkey approval or a work pass, lacks a control session, or names paths out of reach.
// Refusals are written to the audit log. Everything outside the policy comes in through the
// hooks of Options; any hook may be absent.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "base/timer.h"
#include "config/config.h"
#include "index/index.h"
#include "platform/opener.h"
#include "policy/catalogue.h"
#include "policy/hooks.h"
#include "policy/screen.h"
#include "relay/call.h"
#include "session/manager.h"
#include "tools/files.h"
#include "tools/reach.h"

namespace orvane::policy {

struct Options {
  // Reads the current configuration; nothing or an error means "not paired". Absent: the
  // configuration store's Loader, which decodes the file again whenever it changed.
  std::function<Result<std::optional<config::Config>>()> load;
  // The approval replay state file.
  std::filesystem::path state_path;
  // Approval checks, early answers and the policy's own waits. Absent: the system clock.
  std::shared_ptr<Clock> clock;
  // Touched on every call past the pause. Absent: not touched.
  std::shared_ptr<Awake> awake;
  // Absent: the index tools answer "the file index is not available" or fall back.
  std::shared_ptr<index::Index> index;
  // Absent: no control sessions, and no work pass ever covers a call.
  std::shared_ptr<session::Manager> session;
  // The presence is told that a call is worked on, and that it is over.
  std::function<void(std::string_view tool, std::string_view detail)> activity;
  std::function<void()> finished;
  // Shows a notice. Absent: notices are not shown.
  std::function<void(std::string_view kind, std::string_view line, std::string_view url)> notify;
  // End of the person's pause; a time in the past means not paused. Absent: never paused.
  std::function<SystemTime()> paused_until;
  // Saves the configuration. Absent: the configuration store's own Save.
  std::function<Status(const config::Config&)> save;
  // The configuration or a session plan changed: the relay should hear the new state.
  std::function<void()> on_change;
  // Asks the person on screen; answers no when `ctx` ends. Absent: nobody is asked, the
  // answer is no.
  std::function<bool(const Context& ctx, std::string_view kind, std::string_view detail)> ask;
  // Absent: screen tools fail with ErrScreenUnsupported.
  std::shared_ptr<Screen> screen;
  // Waits for the person to hand control back. Absent: input is held back without waiting.
  std::function<bool(const Context& ctx)> hold;
  // Absent: browser tools answer "Orvane for Chrome is not available on this computer".
  std::shared_ptr<Browser> browser;
  // Absent: "files.check" and "files.scan" answer that the file check is not available.
  std::shared_ptr<FileCheck> check;
  // Opens documents, addresses and apps. Absent: the running system's.
  std::shared_ptr<const platform::Opener> opener;
};

class Policy {
 public:
  explicit Policy(Options options);
  // Withdraws a pending early question and waits for its task.
  ~Policy();
  Policy(const Policy&) = delete;
  Policy& operator=(const Policy&) = delete;

  // Decides and answers one call. `ctx` ends with the relay connection; the call's work ends
  // with it.
  Result<Json> Handle(const Context& ctx, const relay::Call& call);

  // True when no call got past the pause yet, or none for at least `quiet`.
  bool Idle(Clock::Duration quiet) const;

  // What the gate decided about one call, handed to its handler.
  struct Gated {
    config::Config config;   // loaded for this call, with the level possibly raised
    tools::Folders allowed;  // the configuration's allowed folders
    tools::Folders where;    // the folders this tool may use
    std::string home;        // the resolved home folder when the reach was widened
    bool approved = false;   // a passkey approved the call
    bool pass = false;       // a work pass or the session's plan covered it instead
  };

  // The folders a call may use, and the home folder when the reach was widened.
  struct Reach {
    tools::Folders folders;
    std::string home;
  };

  // A path a call names, and whether the call would move or rename it.
  struct NamedPath {
    std::string path;
    bool moved = false;
    bool operator==(const NamedPath&) const = default;
  };
  static std::vector<NamedPath> Named(const relay::Call& call,
                                      const std::vector<std::string_view>& keys);

 private:
  struct Early;
  using HandlerFn = Result<Json> (Policy::*)(const Context&, const relay::Call&, Gated&);
  static HandlerFn HandlerFor(std::string_view tool);

  SystemTime Now() const;
  std::optional<SystemTime> PausedUntil() const;
  Error Refuse(std::string_view tool, const Error& error, std::string_view reason) const;
  Result<Json> Gate(const Context& ctx, const relay::Call& call, const config::Config& loaded);
  // The approval step: sets `approved` or `pass`, or refuses.
  Status Approve(const relay::Call& call, const Tool& tool, Gated& gated);

  // Work passes and plans.
  bool PassCovers(const config::Config& config, const relay::Call& call) const;
  // Marks `fields` "approved", or, for a call the plan covered, uses up its step with `use`
  // and marks them "pass"; refuses with `refusal` when no such step is left.
  Status UsePlanStep(const relay::Call& call, const Gated& gated,
                     const std::function<bool(session::Manager&)>& use,
                     std::string_view refusal, Json& fields);

  // Reach and approvers.
  Result<Reach> ReachFor(const Context& ctx, config::Config& config, const relay::Call& call,
                         bool full, bool backed);
  void Listed(tools::Listing& listing, const Gated& gated) const;

  // Asking the person.
  bool AskPerson(const Context& ctx, std::string_view kind, std::string_view detail);
  Status Raise(int level);
  Status Save(const config::Config& config);
  void AskFolder(const Context& ctx, config::Config& config, const relay::Call& call);
  void AskEarly(const config::Config& config, std::string_view tool, int company);
  void DropEarly();
  struct EarlyAnswer {
    bool ok = false;
    bool decided = false;
  };
  EarlyAnswer EarlyAnswerFor(const Context& ctx, std::string_view tool, int level);

  // Screen tools and notices.
  Result<Json> Notice(const config::Config& config, std::string_view raw, int company);
  void RefusedScreen(std::string_view tool, std::string_view action, const Error& error) const;

  // Sends one action to the browser bridge.
  Result<Json> SendToBrowser(std::string_view action, const Json& arguments);

  // Handlers.
  Result<Json> RunCommand(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> OpenTarget(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> GetFile(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> ListFolder(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> ReadFile(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> ScanFile(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> CheckFiles(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> WriteFile(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> EndSession(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> SearchFiles(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> AddApprover(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> SummariseFiles(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> StartSession(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> CaptureScreen(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> DoInput(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> BrowserAction(const Context& ctx, const relay::Call& call, Gated& gated);
  Result<Json> ConfirmButton(const Context& ctx, const relay::Call& call, Gated& gated);

  Options options_;
  // Ends with the policy: the early question's task and browser calls run under it.
  Context root_;
  // The latest call past the pause, nanoseconds since the Unix epoch; 0 before any.
  std::atomic<int64_t> last_call_{0};

  std::mutex early_mu_;
  std::shared_ptr<Early> early_;  // the pending early question
  std::jthread early_task_;       // the task asking it
  Timer early_grace_;             // withdraws a dropped question after the grace time

  std::mutex screen_mu_;
  Frame frame_;             // of the latest screenshot; zero width when none
  SystemTime screen_at_{};  // of the latest screenshot or input of the assistant's
};

}  // namespace orvane::policy
