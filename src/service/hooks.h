// The real modules behind the policy engine's hooks: the keep-awake keeper, the browser
// bridge, the file check and the screen. The policy knows only its own interfaces; these
// adapters are where the two sides meet.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "awake/keeper.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "bridge/server.h"
#include "check/check.h"
#include "policy/hooks.h"
#include "policy/screen.h"
#include "screen/backend.h"
#include "screen/watcher.h"

namespace orvane::service {

class KeeperAwake : public policy::Awake {
 public:
  explicit KeeperAwake(std::shared_ptr<awake::Keeper> keeper) : keeper_(std::move(keeper)) {}
  void Touch() override { keeper_->Touch(); }

 private:
  std::shared_ptr<awake::Keeper> keeper_;
};

// Browser actions through the bridge server. The policy gives each call its deadline.
class BridgeBrowser : public policy::Browser {
 public:
  explicit BridgeBrowser(std::shared_ptr<bridge::Server> server) : server_(std::move(server)) {}
  // The extension's answer as JSON: null when it had none.
  Result<Json> Call(const Context& ctx, std::string_view operation,
                    const Json& arguments) override;

 private:
  std::shared_ptr<bridge::Server> server_;
};

// The file check of the check module, with the running system's signature and scan tools
// unless `options` says otherwise.
class SystemFileCheck : public policy::FileCheck {
 public:
  explicit SystemFileCheck(check::Options options = {}) : options_(std::move(options)) {}
  Json Files(const Context& ctx, const std::vector<index::Entry>& entries,
             std::string_view only) override;
  // Fails with an error like policy::ErrNoScanner when the computer has no scanner.
  Result<Json> Scan(const Context& ctx, std::string_view path,
                    const tools::Folders& folders) override;

 private:
  check::Options options_;
};

// The screen of the screen module's backend (platform::SystemScreen on a real computer).
class BackendScreen : public policy::Screen {
 public:
  BackendScreen(std::shared_ptr<screen::Backend> backend, std::shared_ptr<Clock> clock);
  Result<Captured> Capture() override;
  Status Check(const policy::Input& input) override;
  Status Do(const policy::Input& input, const policy::Frame& frame) override;
  SystemTime LastHuman() override;
  // The backend's permission state, for the screen module's permission errors only.
  std::optional<Json> PermissionsFor(const Error& error) override;

 private:
  std::shared_ptr<screen::Backend> backend_;
  screen::Watcher watcher_;
};

}  // namespace orvane::service
