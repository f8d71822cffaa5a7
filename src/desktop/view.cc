#include "desktop/view.h"

namespace orvane::desktop {

OrderedJson ToJson(const View& view) {
  OrderedJson out = {{"view", view.view}};
  if (!view.phrase.empty()) out["phrase"] = view.phrase;
  if (view.perms) out["perms"] = screen::ToJson(*view.perms);
  if (view.reopen) out["reopen"] = true;
  if (!view.folder.empty()) out["folder"] = view.folder;
  if (!view.error.empty()) out["error"] = view.error;
  out["online"] = view.online;
  return out;
}

OrderedJson StateEvent(const View& view, const Strings& strings) {
  OrderedJson table = OrderedJson::object();
  for (const auto& [key, text] : strings) table[key] = text;
  // The pages word their hints for the menu bar of the system the product is made for.
  return {{"view", ToJson(view)}, {"strings", std::move(table)}, {"os", "darwin"}};
}

}  // namespace orvane::desktop
