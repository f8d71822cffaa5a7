// The tray icon, its menu and the dialogs, in their own translation unit.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/shell.h"

namespace orvane::desktop::internal {

// The tray icon and its menu; main thread only.
std::shared_ptr<Tray> NewTray(const TrayOptions& options);

// Message dialogs and the folder chooser; main thread only.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void Show(Dialog dialog) = 0;
  virtual void ChooseFolder(const FolderRequest& request, std::function<void(std::string)> done) = 0;
  virtual std::vector<OpenDialog> Open() = 0;
  virtual Status Answer(const std::string& button) = 0;
  virtual Status AnswerFolder(const std::string& path) = 0;
};
std::unique_ptr<Dialogs> NewDialogs();

}  // namespace orvane::desktop::internal
