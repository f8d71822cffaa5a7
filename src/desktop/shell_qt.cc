// The shell on Qt 6: the application object, page windows on WebEngine with their events over
// WebChannel, screens, main-thread dispatch and the single-instance lock.
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMoveEvent>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "desktop/embedded.h"
#include "desktop/internal/system.h"
#include "desktop/internal/tray.h"
#include "desktop/shell.h"
#include "platform/executable.h"
#include "platform/login_item.h"

namespace orvane::desktop {

namespace {

constexpr char kScheme[] = "orvane";
constexpr char kHost[] = "app";
// A page that sends more than this in one event is misbehaving; its event is dropped.
constexpr qsizetype kMaxEventBytes = 1 << 20;

QString ToQt(const std::string& text) { return QString::fromStdString(text); }

// Compares with the QApplication's thread, so this only works once CreateApp has made that object.
bool OnMainThread() { return QThread::currentThread() == qApp->thread(); }

// Custom schemes must be known before the application object exists.
void RegisterScheme() {
  // Registration happens at most once per process, even when CreateApp is called again after
  // failing.
  static std::once_flag once;
  std::call_once(once, [] {
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
  });
}

class AssetScheme : public QWebEngineUrlSchemeHandler {
 public:
  explicit AssetScheme(AssetHandler assets, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), assets_(std::move(assets)) {}

  // Only GET is answered. An empty path becomes "/" so the handler can map the root. With no
  // handler, or no file for the path, the job fails as not found.
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    if (job->requestMethod() != "GET") {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    std::string path = job->requestUrl().path().toStdString();
    if (path.empty()) path = "/";
    std::optional<Asset> asset = assets_ ? assets_(path) : std::nullopt;
    if (!asset) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // The buffer is parented to the job and goes with it. The body bytes are copied into its
    // array, so `asset` may end with this call.
    auto* body = new QBuffer(job);
    body->setData(QByteArray(asset->body.data(), static_cast<qsizetype>(asset->body.size())));
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(asset->mime_type), body);
  }

 private:
  AssetHandler assets_;
};

// The object a page reaches as "shell" over the channel.
class PageBridge : public QObject {
  Q_OBJECT

 public:
  using Receiver = std::function<void(const std::string&, const Json&)>;
  PageBridge(Receiver receiver, std::function<void()> drag, QObject* parent)
      : QObject(parent), receiver_(std::move(receiver)), drag_(std::move(drag)) {}

  // Anything a page sends is checked here: a name that is no text, a value that is no JSON
  // text or one too large is dropped.
  Q_INVOKABLE void send(const QVariant& name, const QVariant& value) {
    // The page must send both as strings, with the value already JSON-encoded. The value may have
    // at most 1 << 20 UTF-16 units and the name at most 256. Parsing does not throw, and bad JSON
    // is dropped without a reply.
    if (name.typeId() != QMetaType::QString || value.typeId() != QMetaType::QString) return;
    QString text = value.toString();
    if (text.size() > kMaxEventBytes || name.toString().size() > 256) return;
    Json parsed = Json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded()) return;
    receiver_(name.toString().toStdString(), parsed);
  }

  // The pointer went down on the page's handle: the system moves the window from here.
  Q_INVOKABLE void drag() {
    if (drag_) drag_();
  }

 signals:
  // This carries program-to-page events. Deliver emits it with the event name and JSON text that
  // was encoded once in QtApp::Emit.
  void event(const QString& name, const QString& json);

 private:
  Receiver receiver_;
  std::function<void()> drag_;
};

// The view of a page window, reporting closes and moves to its owner.
class PageView : public QWebEngineView {
 public:
  std::function<bool()> may_close;
  std::function<void()> moved;

 protected:
  // With no callback set the window closes; a callback that returns false keeps it open.
  void closeEvent(QCloseEvent* event) override {
    if (may_close && !may_close()) {
      event->ignore();
      return;
    }
    event->accept();
  }
  // The base class handles the move first, then the owner hears of it.
  void moveEvent(QMoveEvent* event) override {
    QWebEngineView::moveEvent(event);
    if (moved) moved();
  }
};

// The channel client from Qt's resources comes first, then the shell's runtime.js. If the resource
// cannot be opened, only the runtime remains.
std::string ShellScript() {
  QFile channel(":/qtwebchannel/qwebchannel.js");
  std::string script;
  if (channel.open(QIODevice::ReadOnly)) script = channel.readAll().toStdString();
  const EmbeddedFile* runtime = FindEmbedded(ShellFiles(), "runtime.js");
  if (runtime != nullptr) script += "\n" + std::string(runtime->bytes);
  return script;
}

class QtApp;

// RunScript holds a weak pointer from enable_shared_from_this, so a call queued after the last
// owner let go finds nothing and answers "null".
class QtWindow : public Window, public std::enable_shared_from_this<QtWindow> {
 public:
  QtWindow(QtApp* app, QWebEngineProfile* profile, const WindowOptions& options,
           PageBridge::Receiver receiver);
  ~QtWindow() override;

  void Show() override;
  void Hide() override;
  void Focus() override;
  bool IsVisible() override;
  Rect Bounds() override;
  void SetBounds(const Rect& bounds) override;
  void* NativeHandle() override;
  void OnClosing(std::function<bool()> may_close) override;
  void OnMoved(std::function<void()> moved) override;
  void RunScript(const std::string& script, std::function<void(std::string)> done) override;
  Status SaveImage(const std::filesystem::path& png) override;

  // Main thread only.
  void Deliver(const QString& name, const QString& json);
  void Destroy();

 private:
  void LoadOnce();
  void OnMain(const std::function<void()>& fn);

  QtApp* app_;
  WindowOptions options_;
  // QPointer becomes null when Qt deletes the widget, so every method checks view_ before using
  // it.
  QPointer<PageView> view_;
  QPointer<PageBridge> bridge_;
  // loaded_ is set by the first Show; traits_applied_ makes ApplyWindowTraits run once per window.
  bool loaded_ = false;
  bool traits_applied_ = false;
};

class QtApp : public App {
 public:
  QtApp(AppOptions options, std::unique_ptr<internal::System> system,
        std::unique_ptr<QApplication> qt, std::unique_ptr<QLockFile> lock);
  ~QtApp() override;

  Status Run() override;
  void Quit() override;
  void OnStarted(std::function<void()> started) override;
  std::shared_ptr<Window> CreateWindow(const WindowOptions& options) override;
  std::vector<Screen> Screens() override;
  std::optional<Screen> PrimaryScreen() override;
  void Later(std::function<void()> fn) override;
  bool RunAndWait(std::function<void()> fn) override;
  void On(const std::string& name, std::function<void(const Json&)> listener) override;
  void Emit(const std::string& name, const OrderedJson& value) override;
  std::shared_ptr<Tray> CreateTray(const TrayOptions& options) override;
  void ShowDialog(Dialog dialog) override;
  void ChooseFolder(const FolderRequest& request, std::function<void(std::string)> done) override;
  std::vector<OpenDialog> OpenDialogs() override;
  Status Answer(const std::string& button) override;
  Status AnswerFolder(const std::string& path) override;
  Status StartNotifications() override;
  void AskNotificationPermission(
      std::function<void(bool granted, std::optional<Error> error)> done) override;
  Status Notify(const std::string& id, const std::string& title, const std::string& body) override;
  void StopNotifications() override;
  Status RegisterShortcut(const std::string& key, std::function<void()> pressed) override;
  void UnregisterShortcut(const std::string& key) override;
  Status EnableStartAtLogin() override;
  Status DisableStartAtLogin() override;
  Status OpenUrl(const std::string& url) override;

  bool accessory() const { return options_.accessory; }
  internal::System& system() { return *system_; }
  Status ListenForLaunches(const std::string& server_name);

 private:
  void FromPage(const std::string& name, const Json& value);
  std::string LoginItemId() const;

  AppOptions options_;
  std::unique_ptr<internal::System> system_;
  std::unique_ptr<QApplication> qt_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* launches_ = nullptr;
  QWebEngineProfile* profile_ = nullptr;
  std::unique_ptr<internal::Dialogs> dialogs_;
  std::unique_ptr<internal::Shortcuts> shortcuts_;
  std::unique_ptr<internal::Notifier> notifier_;

  std::mutex mu_;
  std::map<std::string, std::vector<std::function<void(const Json&)>>> listeners_;
  std::vector<std::function<void()>> started_;
  std::vector<std::weak_ptr<QtWindow>> windows_;
  std::atomic<bool> ended_{false};
};

// --- QtWindow ---

QtWindow::QtWindow(QtApp* app, QWebEngineProfile* profile, const WindowOptions& options,
                   PageBridge::Receiver receiver)
    : app_(app), options_(options) {
  // The view has no Qt parent and QtWindow deletes it. The page is parented to the view, and the
  // bridge and channel to the page, so deleting the view removes them all.
  view_ = new PageView();
  auto* page = new QWebEnginePage(profile, view_);
  const Colour& c = options.background;
  // A transparent window always gets a transparent page, and options.background is then not used.
  page->setBackgroundColor(options.transparent ? QColor(Qt::transparent)
                                               : QColor(c.red, c.green, c.blue, c.alpha));
  view_->setPage(page);
  bridge_ = new PageBridge(
      std::move(receiver),
      [view = view_] {
        if (view && view->windowHandle() != nullptr) view->windowHandle()->startSystemMove();
      },
      page);
  auto* channel = new QWebChannel(page);
  channel->registerObject("shell", bridge_);
  page->setWebChannel(channel);
  // The script is inserted at document creation in the main world, so every top-level page has the
  // channel client and runtime before its own scripts run; subframes do not get it.
  QWebEngineScript runtime;
  runtime.setName("shell-runtime");
  runtime.setSourceCode(ToQt(ShellScript()));
  runtime.setInjectionPoint(QWebEngineScript::DocumentCreation);
  runtime.setWorldId(QWebEngineScript::MainWorld);
  runtime.setRunsOnSubFrames(false);
  page->scripts().insert(runtime);
  // Links that leave the application's own pages open in the person's browser.
  QObject::connect(page, &QWebEnginePage::newWindowRequested, page,
                   [](QWebEngineNewWindowRequest& request) {
                     QDesktopServices::openUrl(request.requestedUrl());
                   });

  // Qt has no window levels, so any level other than normal only adds stays-on-top here;
  // ApplyWindowTraits also receives the full options.
  Qt::WindowFlags flags = Qt::Window;
  if (options.frameless) flags |= Qt::FramelessWindowHint;
  if (options.always_on_top || options.level != WindowLevel::kNormal) {
    flags |= Qt::WindowStaysOnTopHint;
  }
  if (options.no_shadow) flags |= Qt::NoDropShadowWindowHint;
  if (options.floating_panel) flags |= Qt::WindowDoesNotAcceptFocus;
  if (options.fixed_size) flags |= Qt::MSWindowsFixedSizeDialogHint;
  view_->setWindowFlags(flags);
  if (options.floating_panel) view_->setAttribute(Qt::WA_ShowWithoutActivating);
  if (options.transparent) {
    view_->setAttribute(Qt::WA_TranslucentBackground);
    view_->setStyleSheet("background: transparent");
  }
  view_->setWindowTitle(ToQt(options.title));
  view_->resize(options.width, options.height);
  // A fixed size takes precedence; the minimum applies only when the size is not fixed and at
  // least one minimum is above zero.
  if (options.fixed_size) {
    view_->setFixedSize(options.width, options.height);
  } else if (options.min_width > 0 || options.min_height > 0) {
    view_->setMinimumSize(options.min_width, options.min_height);
  }
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  // A hidden window does not load its page until its first Show.
  if (!options.hidden) Show();
}

// Off the main thread, deleting the view is posted with a QPointer copy; once the loop has ended,
// Later drops the task.
QtWindow::~QtWindow() {
  if (!view_) return;
  if (OnMainThread()) {
    Destroy();
  } else {
    app_->Later([view = view_] { delete view.data(); });
  }
}

void QtWindow::Destroy() {
  delete view_.data();
}

// The false from RunAndWait is ignored. When it gives up, callers keep the values they started
// with, such as false from IsVisible or a zero Rect from Bounds.
void QtWindow::OnMain(const std::function<void()>& fn) {
  if (OnMainThread()) {
    fn();
  } else {
    (void)app_->RunAndWait(fn);
  }
}

// loaded_ is set before the load, so later Shows never load the page again; an empty page path
// loads "/".
void QtWindow::LoadOnce() {
  if (loaded_ || !view_) return;
  loaded_ = true;
  QUrl url;
  url.setScheme(kScheme);
  url.setHost(kHost);
  url.setPath(ToQt(options_.page.empty() ? "/" : options_.page));
  view_->load(url);
}

void QtWindow::Show() {
  OnMain([this] {
    if (!view_) return;
    // The page loads at the first showing, so that a window never shown costs no page process.
    LoadOnce();
    // winId creates the native window without mapping it, so ApplyWindowTraits runs once the
    // native window exists and before it is first shown, as System requires.
    if (!traits_applied_) {
      view_->winId();  // creates the native window, still unmapped
      app_->system().ApplyWindowTraits(view_, options_, app_->accessory());
      traits_applied_ = true;
    }
    view_->show();
    // A floating panel is not raised or activated, which leaves the focus with the window that had
    // it.
    if (!options_.floating_panel) {
      view_->raise();
      view_->activateWindow();
    }
  });
}

void QtWindow::Hide() {
  OnMain([this] {
    if (view_) view_->hide();
  });
}

void QtWindow::Focus() {
  OnMain([this] {
    if (!view_) return;
    view_->raise();
    view_->activateWindow();
    view_->setFocus();
  });
}

bool QtWindow::IsVisible() {
  bool visible = false;
  OnMain([&] { visible = view_ && view_->isVisible(); });
  return visible;
}

Rect QtWindow::Bounds() {
  Rect r;
  OnMain([&] {
    if (!view_) return;
    // The position is the frame's outer corner, but the size is the content's. A frame at (100,
    // 50) around 420 by 580 content gives {100, 50, 420, 580}; SetBounds uses the same convention.
    QRect g = view_->frameGeometry();
    QSize inner = view_->size();
    r = {g.x(), g.y(), inner.width(), inner.height()};
  });
  return r;
}

void QtWindow::SetBounds(const Rect& bounds) {
  OnMain([&] {
    if (!view_) return;
    // The fixed size is changed first; otherwise resize would be held to the old fixed size.
    if (options_.fixed_size) view_->setFixedSize(bounds.width, bounds.height);
    view_->resize(bounds.width, bounds.height);
    view_->move(bounds.x, bounds.y);
  });
}

void* QtWindow::NativeHandle() {
  void* handle = nullptr;
  OnMain([&] {
    // Checking WA_WState_Created avoids calling winId on a window that has no native window yet,
    // because that call would create one; before the first Show the result is null.
    if (view_ && view_->testAttribute(Qt::WA_WState_Created)) {
      handle = reinterpret_cast<void*>(view_->winId());
    }
  });
  return handle;
}

void QtWindow::OnClosing(std::function<bool()> may_close) {
  OnMain([&] {
    if (view_) view_->may_close = std::move(may_close);
  });
}

void QtWindow::OnMoved(std::function<void()> moved) {
  OnMain([&] {
    if (view_) view_->moved = std::move(moved);
  });
}

void QtWindow::RunScript(const std::string& script, std::function<void(std::string)> done) {
  // The work is posted even on the main thread. A window that is gone or was never loaded answers
  // "null".
  app_->Later([weak = weak_from_this(), script, done = std::move(done)] {
    auto self = weak.lock();
    if (!self || !self->view_ || !self->loaded_) {
      if (done) done("null");
      return;
    }
    self->view_->page()->runJavaScript(ToQt(script), [done](const QVariant& result) {
      QJsonValue value = QJsonValue::fromVariant(result);
      // QJsonDocument holds only an object or an array, so a scalar is wrapped in an array and the
      // brackets are cut off afterwards: 42 becomes "[42]" and then "42".
      QJsonDocument doc = value.isObject()  ? QJsonDocument(value.toObject())
                          : value.isArray() ? QJsonDocument(value.toArray())
                                            : QJsonDocument(QJsonArray{value});
      std::string text = doc.toJson(QJsonDocument::Compact).toStdString();
      if (!value.isObject() && !value.isArray()) text = text.substr(1, text.size() - 2);
      if (text.empty()) text = "null";
      if (done) done(text);
    });
  });
}

Status QtWindow::SaveImage(const std::filesystem::path& png) {
  bool saved = false;
  OnMain([&] {
    // grab renders the widget itself. With no view, or when saving fails, the error names the
    // path.
    if (view_) saved = view_->grab().save(ToQt(png.string()), "PNG");
  });
  if (!saved) return Failf("cannot save the window's image to {}", png.string());
  return {};
}

// This is called only from the task Emit posts, which runs on the main thread.
void QtWindow::Deliver(const QString& name, const QString& json) {
  if (bridge_) emit bridge_->event(name, json);
}

// --- QtApp ---

QtApp::QtApp(AppOptions options, std::unique_ptr<internal::System> system,
             std::unique_ptr<QApplication> qt, std::unique_ptr<QLockFile> lock)
    : options_(std::move(options)),
      system_(std::move(system)),
      qt_(std::move(qt)),
      lock_(std::move(lock)) {
  // Every window shares the default profile. The scheme handler is parented to the QApplication
  // and lives as long as it. The constructor runs on the thread that made the QApplication, which
  // NewShortcuts needs.
  profile_ = QWebEngineProfile::defaultProfile();
  profile_->installUrlSchemeHandler(kScheme, new AssetScheme(options_.assets, qt_.get()));
  dialogs_ = internal::NewDialogs();
  shortcuts_ = system_->NewShortcuts();
  notifier_ = system_->NewNotifier(options_.name);
}

// ended_ goes first so Later and RunAndWait stop taking work. Then shortcuts, dialogs and live
// windows are destroyed. Members then go in reverse order, so the lock file is released before the
// QApplication is deleted.
QtApp::~QtApp() {
  ended_ = true;
  shortcuts_.reset();
  dialogs_.reset();
  for (auto& weak : windows_) {
    if (auto w = weak.lock()) w->Destroy();
  }
  if (launches_ != nullptr) launches_->close();
  // The page processes go with the profile, before the application object.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// CreateApp calls this only after taking the lock. The name is removed first to clear a socket
// left by an earlier copy, and only this user may connect.
Status QtApp::ListenForLaunches(const std::string& server_name) {
  launches_ = new QLocalServer(qt_.get());
  launches_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(ToQt(server_name));
  if (!launches_->listen(ToQt(server_name))) {
    return Failf("cannot listen for later launches: {}", launches_->errorString().toStdString());
  }
  QObject::connect(launches_, &QLocalServer::newConnection, launches_, [this] {
    // All pending connections are taken in one go; each socket deletes itself later when it
    // disconnects.
    while (QLocalSocket* socket = launches_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // Only the launch message counts; anything else that connects is ignored.
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() > 64) socket->abort();
          return;
        }
        QByteArray line = socket->readLine(64).trimmed();
        socket->disconnectFromServer();
        if (line == "launch" && options_.on_second_launch) options_.on_second_launch();
      });
    }
  });
  return {};
}

Status QtApp::Run() {
  // Run works once; after the loop has ended, a second call fails.
  if (ended_) return Fail("the application has already run");
  // The zero timer fires once the loop is running. Services start first, then the OnStarted
  // callbacks, which are taken out under the lock and called outside it.
  QTimer::singleShot(0, qt_.get(), [this] {
    for (auto& service : options_.services) {
      if (service.start) service.start();
    }
    std::vector<std::function<void()>> started;
    {
      std::lock_guard lock(mu_);
      started.swap(started_);
    }
    for (auto& fn : started) fn();
  });
  int code = qt_->exec();
  // ended_ is set before the services stop, in the order they started; a nonzero loop status
  // becomes an error.
  ended_ = true;
  for (auto& service : options_.services) {
    if (service.stop) service.stop();
  }
  if (code != 0) return Failf("the event loop ended with status {}", code);
  return {};
}

void QtApp::Quit() {
  // Quit is queued, so it may be called from any thread or from a menu callback; the loop ends
  // when it reaches the call.
  QMetaObject::invokeMethod(qt_.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void QtApp::OnStarted(std::function<void()> started) {
  std::lock_guard lock(mu_);
  started_.push_back(std::move(started));
}

// Page events from this window go to FromPage. The window is made on the main thread, and when
// that cannot happen any more the result is nullptr.
std::shared_ptr<Window> QtApp::CreateWindow(const WindowOptions& options) {
  std::shared_ptr<QtWindow> window;
  auto make = [&] {
    window = std::make_shared<QtWindow>(this, profile_, options,
                                        [this](const std::string& name, const Json& value) {
                                          FromPage(name, value);
                                        });
  };
  if (OnMainThread()) {
    make();
  } else if (!RunAndWait(make)) {
    return nullptr;
  }
  std::lock_guard lock(mu_);
  // Only a weak pointer is kept, so the caller's shared pointers decide the window's life. Emit
  // skips windows that are gone, and their entries stay in the list.
  windows_.push_back(window);
  return window;
}

// Read on the main thread; off it, after the loop has ended, the list is empty.
std::vector<Screen> QtApp::Screens() {
  std::vector<Screen> screens;
  auto read = [&] {
    QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* s : QGuiApplication::screens()) {
      QRect b = s->geometry();
      QRect w = s->availableGeometry();
      screens.push_back({.bounds = {b.x(), b.y(), b.width(), b.height()},
                         .work_area = {w.x(), w.y(), w.width(), w.height()},
                         .primary = s == primary});
    }
  };
  if (OnMainThread()) {
    read();
  } else {
    (void)RunAndWait(read);
  }
  return screens;
}

std::optional<Screen> QtApp::PrimaryScreen() {
  for (const auto& s : Screens()) {
    if (s.primary) return s;
  }
  return std::nullopt;
}

// After the end, or for an empty function, nothing is queued. Tasks run on the main thread in the
// order they were posted.
void QtApp::Later(std::function<void()> fn) {
  if (ended_ || !fn) return;
  QMetaObject::invokeMethod(qt_.get(), std::move(fn), Qt::QueuedConnection);
}

// An empty function counts as done. On the main thread it runs inline, since waiting for itself
// would never finish. Elsewhere the waiter checks every 50 ms. The task shares the promise, so it
// can still set it after a waiter has given up.
bool QtApp::RunAndWait(std::function<void()> fn) {
  if (!fn) return true;
  if (OnMainThread()) {
    fn();
    return true;
  }
  if (ended_) return false;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  QMetaObject::invokeMethod(
      qt_.get(), [fn = std::move(fn), done] {
        fn();
        done->set_value();
      },
      Qt::QueuedConnection);
  // The loop may end before it runs the call: look again now and then instead of waiting
  // for ever.
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    // False means the loop ended; the task may then never run.
    if (ended_) return false;
  }
  return true;
}

// Each name may have several listeners, called in the order they were added; none is ever removed.
void QtApp::On(const std::string& name, std::function<void(const Json&)> listener) {
  std::lock_guard lock(mu_);
  listeners_[name].push_back(std::move(listener));
}

// The listeners are copied under the lock and called outside it, so a listener may call On or
// Emit; an event with no listener is dropped.
void QtApp::FromPage(const std::string& name, const Json& value) {
  std::vector<std::function<void(const Json&)>> listeners;
  {
    std::lock_guard lock(mu_);
    auto found = listeners_.find(name);
    if (found == listeners_.end()) return;
    listeners = found->second;
  }
  for (auto& fn : listeners) fn(value);
}

// The value is encoded once on the caller's thread, and every live window gets the same text on
// the main thread.
void QtApp::Emit(const std::string& name, const OrderedJson& value) {
  QString qname = ToQt(name);
  QString text = ToQt(EncodeJson(value));
  Later([this, qname, text] {
    std::vector<std::shared_ptr<QtWindow>> windows;
    {
      std::lock_guard lock(mu_);
      for (auto& weak : windows_) {
        if (auto w = weak.lock()) windows.push_back(w);
      }
    }
    for (auto& w : windows) w->Deliver(qname, text);
  });
}

// The tray is made on the main thread; after the loop has ended, the result off that thread is
// null.
std::shared_ptr<Tray> QtApp::CreateTray(const TrayOptions& options) {
  std::shared_ptr<Tray> tray;
  auto make = [&] { tray = internal::NewTray(options); };
  if (OnMainThread()) {
    make();
  } else {
    (void)RunAndWait(make);
  }
  return tray;
}

void QtApp::ShowDialog(Dialog dialog) {
  // The dialog is shown from the main thread without blocking; once the loop has ended, nothing is
  // shown.
  Later([this, dialog = std::move(dialog)]() mutable { dialogs_->Show(std::move(dialog)); });
}

void QtApp::ChooseFolder(const FolderRequest& request, std::function<void(std::string)> done) {
  Later([this, request, done = std::move(done)]() mutable {
    dialogs_->ChooseFolder(request, std::move(done));
  });
}

std::vector<OpenDialog> QtApp::OpenDialogs() {
  std::vector<OpenDialog> open;
  (void)RunAndWait([&] { open = dialogs_->Open(); });
  return open;
}

Status QtApp::Answer(const std::string& button) {
  Status result = Fail("the application has ended");
  (void)RunAndWait([&] { result = dialogs_->Answer(button); });
  return result;
}

Status QtApp::AnswerFolder(const std::string& path) {
  Status result = Fail("the application has ended");
  (void)RunAndWait([&] { result = dialogs_->AnswerFolder(path); });
  return result;
}

// These pass straight to the notifier, which its interface allows on any thread.
Status QtApp::StartNotifications() { return notifier_->Start(); }

void QtApp::AskNotificationPermission(
    std::function<void(bool granted, std::optional<Error> error)> done) {
  notifier_->AskPermission(std::move(done));
}

Status QtApp::Notify(const std::string& id, const std::string& title, const std::string& body) {
  return notifier_->Send(id, title, body);
}

void QtApp::StopNotifications() { notifier_->Stop(); }

Status QtApp::RegisterShortcut(const std::string& key, std::function<void()> pressed) {
  Status result = Fail("the application has ended");
  (void)RunAndWait([&] { result = shortcuts_->Register(key, std::move(pressed)); });
  return result;
}

void QtApp::UnregisterShortcut(const std::string& key) {
  (void)RunAndWait([&] { shortcuts_->Unregister(key); });
}

std::string QtApp::LoginItemId() const {
  // With no single-instance id, the application name identifies the login item.
  return options_.single_instance_id.empty() ? options_.name : options_.single_instance_id;
}

Status QtApp::EnableStartAtLogin() {
  auto exe = platform::ExecutablePath();
  if (!exe) return Fail(exe.error());
  // The desktop program starts behind the command-line program's front door.
  std::filesystem::path front = exe->parent_path() / "orvane-link";
  // The command is the program beside this executable when that file exists, and this executable
  // otherwise.
  std::string command = std::filesystem::exists(front) ? front.string() : exe->string();
  return platform::EnableLoginItem(
      {.id = LoginItemId(),
       .name = options_.name,
       .description = options_.description,
       .command = {command}});
}

Status QtApp::DisableStartAtLogin() { return platform::DisableLoginItem(LoginItemId()); }

Status QtApp::OpenUrl(const std::string& url) {
  // Strict parsing and a required scheme reject text such as "example.com" that has no scheme; a
  // failed or skipped open gives "cannot open".
  QUrl parsed(ToQt(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return Failf("not an address: {}", url);
  bool opened = false;
  auto open = [&] { opened = QDesktopServices::openUrl(parsed); };
  if (OnMainThread()) {
    open();
  } else {
    (void)RunAndWait(open);
  }
  if (!opened) return Failf("cannot open {}", url);
  return {};
}

// --- creation ---

std::string InstanceName(const std::string& id) {
  // Adding the user id gives each user their own lock and socket: id "x" with user id 501 gives
  // "x-501".
  return id + "-" + std::to_string(::getuid());
}

// Tells the copy that holds the lock of this launch. It may still be starting: its listener
// gets a few seconds to appear.
Status TellRunningCopy(const std::string& server_name) {
  // There are up to 50 attempts, each waiting up to a second to connect and then 100 ms. Success
  // still returns ErrAlreadyRunning, as that is what CreateApp passes on.
  for (int attempt = 0; attempt < 50; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(server_name));
    if (socket.waitForConnected(1000)) {
      socket.write("launch\n");
      socket.flush();
      socket.waitForBytesWritten(2000);
      socket.disconnectFromServer();
      return Fail(ErrAlreadyRunning);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Fail(Error::Like(ErrAlreadyRunning, "another copy holds the lock but does not answer"));
}

}  // namespace

Result<std::unique_ptr<App>> CreateApp(AppOptions options) {
  // There is one QApplication per process. The display check and scheme registration must come
  // before it exists.
  if (QCoreApplication::instance() != nullptr) return Fail("the application already exists");
  std::unique_ptr<internal::System> system = internal::RunningSystem();
  if (auto display = system->PrepareDisplay(); !display) return Fail(display.error());
  RegisterScheme();
  // The application object keeps references to its arguments for its whole life, and there
  // is one per process: they live as long as the process. Pages of one site share one page
  // process.
  static std::vector<std::string> arguments = {"orvane-link", "--process-per-site"};
  // argv is null-terminated, and argc counts only the two arguments.
  static std::vector<char*> argv = {arguments[0].data(), arguments[1].data(), nullptr};
  static int argc = 2;

  // Sharing OpenGL contexts has to be set before the QApplication is made.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto qt = std::make_unique<QApplication>(argc, argv.data());
  QApplication::setApplicationName(QString::fromStdString(options.name));
  QApplication::setApplicationDisplayName(QString::fromStdString(options.name));
  // Hiding or closing every window leaves the program running in the tray until Quit.
  QApplication::setQuitOnLastWindowClosed(false);

  std::unique_ptr<QLockFile> lock;
  std::string server_name;
  if (!options.single_instance_id.empty()) {
    server_name = InstanceName(options.single_instance_id);
    lock = std::make_unique<QLockFile>(QDir::temp().filePath(QString::fromStdString(server_name) +
                                                            ".lock"));
    // A lock left by a copy that died is taken over: QLockFile checks the holder's process.
    lock->setStaleLockTime(0);
    // tryLock(0) does not wait; a held lock ends creation with whatever TellRunningCopy reports.
    if (!lock->tryLock(0)) return Fail(TellRunningCopy(server_name).error());
  }
  // Accessory mode is applied once the QApplication exists and before any window is made.
  if (options.accessory) system->MakeAccessory();
  auto app = std::make_unique<QtApp>(std::move(options), std::move(system), std::move(qt),
                                     std::move(lock));
  if (!server_name.empty()) {
    // If listening fails, app is destroyed on return, which releases the lock again.
    if (auto listening = app->ListenForLaunches(server_name); !listening) {
      return Fail(listening.error());
    }
  }
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace orvane::desktop

#include "shell_qt.moc"
