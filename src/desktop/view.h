// What the main window shows, as its page receives it.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "desktop/strings.h"
#include "screen/permissions.h"

namespace orvane::desktop {

struct View {
  std::string view;  // "code", "working", "phrase", "done", "status", "error", "move", "permissions"
  std::string phrase;
  std::optional<screen::Permissions> perms;
  bool reopen = false;
  std::string folder;  // the allowed folders joined with ", "
  std::string error;
  bool online = false;
};

// {"view", "phrase", "perms", "reopen", "folder", "error", "online"}: the empty, absent and false
// ones left out, except "online", always present.
OrderedJson ToJson(const View& view);

// The value of the event "ui:state": the view, the whole strings table and the system name.
OrderedJson StateEvent(const View& view, const Strings& strings);

}  // namespace orvane::desktop
