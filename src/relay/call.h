// What travels between the relay connection and the rest of the program: one tool call,
// the function that answers it, and the state announced to the relay in each hello.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "session/session.h"

namespace orvane::relay {

// One tool call as the relay sent it.
struct Call {
  std::string name;       // the tool's name; never empty once decoded
  std::string arguments;  // the arguments' raw JSON text exactly as received; may be empty
  int level = 0;          // the highest level the user's company allows for this call
  std::string approval;   // the attached approval's raw JSON text; may be empty or "null"
  bool operator==(const Call&) const = default;
};

// Answers one call: a JSON value (null for none) or an error whose text goes back to the
// assistant. Runs on a task of its own, with a context that ends with the connection.
using Handler = std::function<Result<Json>(const Context& ctx, const Call& call)>;

struct HelloPlan {
  std::string home;                      // "home", left out when empty
  std::vector<std::string> deletes;      // "deletes", left out when empty
  std::vector<std::string> commands;     // "commands", left out when empty
  std::vector<session::Button> buttons;  // "buttons" as {"site", "label"}, left out when empty
  bool operator==(const HelloPlan&) const = default;
};

struct HelloSession {
  SystemTime until{};
  bool files = false;
  std::optional<HelloPlan> plan;  // "plan", left out when none
  bool operator==(const HelloSession&) const = default;
};

// The state announced to the relay.
struct Hello {
  int level = 0;
  std::string version;
  std::optional<HelloSession> session;  // "session": null when none (always present)
  std::optional<SystemTime> paused;     // "paused": present only while a pause is in force
  bool operator==(const Hello&) const = default;
};

}  // namespace orvane::relay
