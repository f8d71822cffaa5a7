#include "screen/permissions.h"

namespace orvane::screen {

OrderedJson ToJson(const Permissions& p) {
  OrderedJson out = OrderedJson::object();
  out["screen"] = p.screen;
  out["input"] = p.input;
  out["accessibility"] = p.accessibility;
  out["postEvent"] = p.post_event;
  return out;
}

}  // namespace orvane::screen
