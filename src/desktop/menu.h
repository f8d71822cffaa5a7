// A menu as plain records: the tray shows it and rebuilds its system menu from it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvane::desktop {

enum class MenuKind { kItem, kSeparator, kSubmenu, kRadio };

struct MenuItem {
  MenuKind kind = MenuKind::kItem;
  std::string label;
  bool enabled = true;
  bool checked = false;  // radio items
  std::function<void()> on_click;
  std::vector<MenuItem> children;  // of a submenu
};

using Menu = std::vector<MenuItem>;

inline MenuItem Item(std::string label, std::function<void()> on_click) {
  return {.label = std::move(label), .on_click = std::move(on_click)};
}
inline MenuItem Disabled(std::string label) {
  return {.label = std::move(label), .enabled = false};
}
inline MenuItem Radio(std::string label, bool checked, std::function<void()> on_click) {
  return {.kind = MenuKind::kRadio, .label = std::move(label), .checked = checked,
          .on_click = std::move(on_click)};
}
inline MenuItem Separator() { return {.kind = MenuKind::kSeparator}; }
inline MenuItem Submenu(std::string label, Menu children) {
  return {.kind = MenuKind::kSubmenu, .label = std::move(label), .children = std::move(children)};
}

}  // namespace orvane::desktop
