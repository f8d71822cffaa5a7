// Plans and work passes: what lets a step that needs a passkey run without a new one. A
// running control session is a work pass for joining it and, with its files flag, for file
// changes; its plan names folders to delete in, commands to run and browser buttons to press.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "config/config.h"
#include "relay/call.h"
#include "session/session.h"

namespace orvane::policy {

inline constexpr size_t kMaxPlanDeletes = 10;
inline constexpr size_t kMaxPlanCommands = 10;
inline constexpr size_t kMaxPlanButtons = 5;
inline constexpr size_t kMaxPlanCommand = 4000;
inline constexpr size_t kMaxButtonSite = 300;
inline constexpr size_t kMaxButtonLabel = 200;

// The "plan" member of "session.start".
struct PlanInput {
  std::string id;
  std::vector<std::string> deletes;
  std::vector<std::string> commands;
  std::vector<session::Button> buttons;
};
// Keys match whatever their letter case; a member of the wrong type is "invalid arguments".
Result<PlanInput> PlanInputFromJson(const Json& value);

// Checks the plan and resolves its folders. The first failing check refuses the whole plan.
Result<session::Plan> MakePlan(const config::Config& config, const PlanInput& input);

// Whether a pass could cover the call: joining a session, or a file change other than delete.
bool PassKind(const relay::Call& call);
// Whether a plan could cover the call: a command, a button, or a delete.
bool PlanKind(const relay::Call& call);
// Whether the session's plan covers the call now.
bool PlanCovers(const config::Config& config, const session::Session& session,
                const relay::Call& call);

}  // namespace orvane::policy
