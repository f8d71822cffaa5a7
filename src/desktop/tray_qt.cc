// The tray icon with its menu, message dialogs and the folder chooser, on Qt Widgets.
#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <list>

#include "desktop/internal/tray.h"

namespace orvane::desktop::internal {

namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString ToQt(const std::string& text) { return QString::fromStdString(text); }

// Fills `menu` from the records. Consecutive radio items form one group.
void Build(QMenu* menu, const Menu& items) {
  // Any non-radio item resets the group. So radio, radio, separator, radio makes two groups: the
  // first two items in one and the last item alone.
  QActionGroup* group = nullptr;
  for (const MenuItem& item : items) {
    if (item.kind != MenuKind::kRadio) group = nullptr;
    switch (item.kind) {
      case MenuKind::kSeparator:
        menu->addSeparator();
        break;
      case MenuKind::kSubmenu: {
        // The submenu is built recursively from the item's children, and its enabled flag applies
        // to the whole submenu.
        QMenu* sub = menu->addMenu(ToQt(item.label));
        sub->setEnabled(item.enabled);
        Build(sub, item.children);
        break;
      }
      case MenuKind::kItem:
      case MenuKind::kRadio: {
        QAction* action = menu->addAction(ToQt(item.label));
        action->setEnabled(item.enabled);
        if (item.kind == MenuKind::kRadio) {
          if (group == nullptr) {
            // The group is parented to the menu it sits in, so it is deleted with that menu.
            // SetMenu also removes the groups of the top menu itself.
            group = new QActionGroup(menu);
            group->setExclusive(true);
          }
          action->setCheckable(true);
          action->setChecked(item.checked);
          group->addAction(action);
        }
        if (item.on_click) {
          // The action is the connection's context, so the callback goes away with the action. The
          // checked flag passed by triggered is dropped.
          QObject::connect(action, &QAction::triggered, action,
                           [fn = item.on_click](bool) { fn(); });
        }
        break;
      }
    }
  }
}

// Mirrors Build for Shown. Any checkable action reads back as kRadio, and any other plain action
// keeps MenuItem's default kind. Radio grouping and click callbacks are not recovered.
Menu Read(const QMenu* menu) {
  Menu items;
  for (QAction* action : menu->actions()) {
    MenuItem item;
    item.label = action->text().toStdString();
    item.enabled = action->isEnabled();
    if (action->isSeparator()) {
      item.kind = MenuKind::kSeparator;
    } else if (action->menu() != nullptr) {
      item.kind = MenuKind::kSubmenu;
      item.children = Read(action->menu());
    } else if (action->isCheckable()) {
      item.kind = MenuKind::kRadio;
      item.checked = action->isChecked();
    }
    items.push_back(std::move(item));
  }
  return items;
}

class QtTray : public Tray {
 public:
  explicit QtTray(const TrayOptions& options) : icon_(new QSystemTrayIcon()), menu_(new QMenu()) {
    QPixmap pixmap;
    // A PNG that fails to load leaves a null pixmap and so an empty icon. No error is reported.
    pixmap.loadFromData(reinterpret_cast<const uchar*>(options.png.data()),
                        static_cast<uint>(options.png.size()), "PNG");
    QIcon icon(pixmap);
    // A template image is a mask: the menu bar colours it for light and dark.
    icon.setIsMask(options.template_image);
    icon_->setIcon(icon);
    icon_->setToolTip(ToQt(options.tooltip));
    icon_->setContextMenu(menu_.get());
    if (options.on_click) {
      QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                       [fn = options.on_click](QSystemTrayIcon::ActivationReason reason) {
                         // Only Trigger, a plain click, runs on_click. Context-menu and
                         // double-click activations do not.
                         if (reason == QSystemTrayIcon::Trigger) fn();
                       });
    }
    icon_->show();
  }

  void SetTooltip(const std::string& tooltip) override { icon_->setToolTip(ToQt(tooltip)); }

  void SetMenu(const Menu& menu) override {
    // Actions of an open menu may be mid-delivery: they go once the event loop is back.
    for (QAction* action : menu_->actions()) {
      // Removing the action first takes it off the menu at once, while deleteLater defers the
      // deletion of the action and its submenu. Groups made by Build are direct children of menu_
      // and are freed the same way. Groups inside submenus go with their submenus.
      menu_->removeAction(action);
      if (action->menu() != nullptr) action->menu()->deleteLater();
      action->deleteLater();
    }
    for (QActionGroup* group : menu_->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly)) {
      group->deleteLater();
    }
    Build(menu_.get(), menu);
  }

  Menu Shown() override { return Read(menu_.get()); }

  // Each index picks from the actions of the menu reached so far, and separators are counted. For
  // example, {2, 0} takes the third top-level action, which must have a submenu, and then that
  // submenu's first action. An empty path fails.
  Status Choose(const std::vector<size_t>& path) override {
    const QMenu* menu = menu_.get();
    for (size_t depth = 0; depth < path.size(); ++depth) {
      QList<QAction*> actions = menu->actions();
      if (path[depth] >= static_cast<size_t>(actions.size())) return Fail("no such menu item");
      QAction* action = actions[static_cast<qsizetype>(path[depth])];
      if (depth + 1 < path.size()) {
        if (action->menu() == nullptr) return Fail("the menu item has no submenu");
        menu = action->menu();
        continue;
      }
      if (action->isSeparator() || action->menu() != nullptr) return Fail("not a choosable item");
      if (!action->isEnabled()) return Fail("the menu item is disabled");
      // trigger() emits triggered synchronously, so the item's on_click runs before Choose
      // returns. A checkable action is also toggled within its exclusive group.
      action->trigger();
      return {};
    }
    return Fail("no menu item given");
  }

 private:
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QMenu> menu_;
};

class QtDialogs : public Dialogs {
 public:
  // QPointer reads as null for a dialog that has already been deleted, and deleting null does
  // nothing. So only dialogs still alive are deleted here.
  ~QtDialogs() override {
    for (auto& d : open_) delete d.data();
  }

  void Show(Dialog dialog) override {
    // Only kWarning gets the warning icon. Every other kind is shown as a question.
    auto* box = new QMessageBox(dialog.kind == DialogKind::kWarning ? QMessageBox::Warning
                                                                   : QMessageBox::Question,
                                ToQt(dialog.title), ToQt(dialog.message), QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    std::map<QAbstractButton*, std::function<void()>> actions;
    for (auto& b : dialog.buttons) {
      // Every button takes AcceptRole, so any button closes the box. A default button is also made
      // the escape button, so Esc chooses it too. If several buttons are marked default, the last
      // one wins.
      QPushButton* button = box->addButton(ToQt(b.label), QMessageBox::AcceptRole);
      if (b.is_default) {
        box->setDefaultButton(button);
        box->setEscapeButton(button);
      }
      actions[button] = std::move(b.on_choose);
    }
    // Without given buttons a plain OK is added. It has no entry in the map, so clicking it only
    // closes the box.
    if (dialog.buttons.empty()) box->addButton(QMessageBox::Ok);
    // The map is moved into the lambda, and the box is the connection's context. WA_DeleteOnClose
    // deletes the box once it closes, and the callbacks are released with it.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [actions = std::move(actions)](QAbstractButton* button) {
                       auto found = actions.find(button);
                       if (found != actions.end() && found->second) found->second();
                     });
    Present(box);
  }

  void ChooseFolder(const FolderRequest& request, std::function<void(std::string)> done) override {
    // The chooser has no parent. When folders_only is false, it asks for one existing file
    // instead. When may_create is false, ReadOnly is set.
    auto* chooser = new QFileDialog(nullptr, ToQt(request.title));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(request.folders_only ? QFileDialog::Directory : QFileDialog::ExistingFile);
    chooser->setOption(QFileDialog::ShowDirsOnly, request.folders_only);
    chooser->setOption(QFileDialog::ReadOnly, !request.may_create);
    QObject::connect(chooser, &QFileDialog::finished, chooser,
                     [chooser, done = std::move(done)](int result) {
                       QStringList chosen = chooser->selectedFiles();
                       std::string path = result == QDialog::Accepted && !chosen.isEmpty()
                                              ? chosen.first().toStdString()
                                              : "";
                       if (done) done(path);
                     });
    Present(chooser);
  }

  // Lists the dialogs that are still visible, in the order they were presented. Every entry that
  // is not a message box is reported as a folder chooser.
  std::vector<OpenDialog> Open() override {
    Prune();
    std::vector<OpenDialog> open;
    for (auto& d : open_) {
      OpenDialog o;
      o.title = d->windowTitle().toStdString();
      if (auto* box = qobject_cast<QMessageBox*>(d.data())) {
        o.message = box->text().toStdString();
        for (QAbstractButton* b : box->buttons()) o.buttons.push_back(b->text().toStdString());
      } else {
        o.folder_chooser = true;
      }
      open.push_back(std::move(o));
    }
    return open;
  }

  Status Answer(const std::string& button) override {
    Prune();
    // The newest message box is searched first, and folder choosers are skipped. Only that newest
    // box is tried: if none of its button texts matches exactly, Answer fails without looking at
    // older boxes.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      auto* box = qobject_cast<QMessageBox*>(it->data());
      if (box == nullptr) continue;
      for (QAbstractButton* b : box->buttons()) {
        if (b->text().toStdString() == button) {
          // click() emits buttonClicked, so the button's callback runs and the box closes before
          // Answer returns.
          b->click();
          return {};
        }
      }
      return Failf("the dialog has no button {}", button);
    }
    return Fail("no dialog is open");
  }

  Status AnswerFolder(const std::string& path) override {
    Prune();
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      auto* chooser = qobject_cast<QFileDialog*>(it->data());
      if (chooser == nullptr) continue;
      if (path.empty()) {
        // reject() emits finished with a rejected result, so done receives "" as if the user
        // cancelled.
        chooser->reject();
        return {};
      }
      if (chooser->fileMode() == QFileDialog::Directory) {
        if (!QFileInfo(ToQt(path)).isDir()) return Failf("{} is not a folder", path);
        // With nothing typed, a folder chooser answers with the folder it shows.
        chooser->setDirectory(ToQt(path));
        chooser->selectFile(QString());
      } else {
        chooser->selectFile(ToQt(path));
      }
      // The chooser's own accept checks the path, as its Choose button does.
      QMetaObject::invokeMethod(chooser, "accept", Qt::DirectConnection);
      if (chooser->isVisible()) return Failf("the chooser does not take {}", path);
      return {};
    }
    return Fail("no folder chooser is open");
  }

 private:
  // The dialog is recorded before it is shown. raise() and activateWindow() bring it in front of
  // other windows.
  void Present(QDialog* dialog) {
    open_.emplace_back(dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
  }

  void Prune() {
    // A closed dialog may still exist until its deferred deletion, so hidden dialogs are dropped
    // as well as deleted ones. Each query prunes first, so closed dialogs are never counted.
    open_.remove_if([](const QPointer<QDialog>& d) { return d.isNull() || !d->isVisible(); });
  }

  std::list<QPointer<QDialog>> open_;
};

}  // namespace

// The tray is shared, while dialogs are held by a single owner.
std::shared_ptr<Tray> NewTray(const TrayOptions& options) {
  return std::make_shared<QtTray>(options);
}

std::unique_ptr<Dialogs> NewDialogs() { return std::make_unique<QtDialogs>(); }

}  // namespace orvane::desktop::internal
