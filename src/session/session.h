// A control session: a limited stretch of time in which the assistant may use this computer
// at full control, optionally with a plan of steps the person approved in advance.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace orvane::session {

// A browser button the plan allows pressing once.
struct Button {
  std::string site;
  std::string label;
  bool operator==(const Button&) const = default;
};

// Steps approved together with the session.
struct Plan {
  std::string id;                     // the service's id of the plan
  std::string home;                   // the person's resolved home folder when it was made
  std::vector<std::string> deletes;   // resolved folders inside which deleting is covered
  std::vector<std::string> commands;  // command texts, each covered once
  std::vector<Button> buttons;        // each covered once
  bool operator==(const Plan&) const = default;
};

struct Session {
  std::string id;       // 16 lowercase hex digits; kept when the session is renewed
  std::string purpose;  // what the assistant said the session is for
  SystemTime until{};   // end of the session
  bool files = false;   // file changes run without a passkey
  std::optional<Plan> plan;
  bool joined = false;  // set only on the copy handed to a call that joined the session
  bool operator==(const Session&) const = default;
};

// The session's JSON record, keys in field order; empty members are left out except
// "session" and "until". "until" is RFC 3339 in the local zone, with a fraction when there is
// one.
OrderedJson ToJson(const Session& session);
OrderedJson ToJson(const Plan& plan);

}  // namespace orvane::session
