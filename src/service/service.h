// The running agent: checks that the computer is paired, builds the policy engine with the
// keep-awake keeper, the browser bridge, the file index and the live streamer around it, and
// serves the relay until the context ends or the relay revokes the device. The command line
// and the desktop application both run it; they differ only in the options they pass.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/signal.h"
#include "base/time.h"
#include "config/config.h"
#include "policy/screen.h"
#include "session/manager.h"

namespace orvane::service {

// The computer has no pairing; nothing was started.
inline const Error& ErrNotPaired = config::ErrNotPaired;

// How a front end runs the service. Every field may be absent except `version`.
struct Options {
  std::string version;  // announced in the hello
  // Progress lines of the relay connection; absent: discarded.
  std::function<void(std::string_view line)> log;
  // Told true when a relay connection becomes ready, false whenever one ends.
  std::function<void(bool ready)> on_state;
  // A change outside the service that the relay must hear of: each signal leads to a fresh
  // hello.
  std::shared_ptr<ChangeSignal> changed;
  // The control sessions. Its start and end hooks are wrapped while Run runs, so that the
  // relay (and the browser extension) hear of each start and end; Run puts them back.
  std::shared_ptr<session::Manager> session;

  // Handed to the policy engine unchanged.
  std::function<void(std::string_view tool, std::string_view detail)> activity;
  std::function<void()> finished;
  std::function<void(std::string_view kind, std::string_view line, std::string_view url)> notify;
  std::function<bool(const Context& ctx)> hold;
  std::function<bool(const Context& ctx, std::string_view kind, std::string_view detail)> ask;
  std::function<void()> on_change;
  std::shared_ptr<policy::Screen> screen;

  // The end of the person's pause, a time in the past when not paused; also read for the hello
  // and the live stream. Absent: never paused.
  std::function<SystemTime()> paused_until;
  // Told true when the live stream's frames start flowing and false when they stop.
  std::function<void(bool watched)> watched;
};

// Runs the agent until `ctx` ends (no error) or the relay revokes the device (relay::ErrRevoked).
// Fails before starting anything with ErrNotPaired, the device key's error or the approval
// state's. Every task it starts has ended when it returns.
Status Run(const Context& ctx, Options options);

}  // namespace orvane::service
