#include "service/hooks.h"

#include "screen/errors.h"
#include "screen/input.h"

namespace orvane::service {

Result<Json> BridgeBrowser::Call(const Context& ctx, std::string_view operation,
                                 const Json& arguments) {
  auto answer = server_->Call(ctx, operation, arguments);
  if (!answer) return std::unexpected(answer.error());
  if (answer->empty()) return Json(nullptr);
  Json parsed = Json::parse(*answer, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return Fail("the browser extension's answer is not JSON");
  return parsed;
}

Json SystemFileCheck::Files(const Context& ctx, const std::vector<index::Entry>& entries,
                            std::string_view only) {
  return Json(check::ToJson(check::Files(ctx, entries, only, options_)));
}

Result<Json> SystemFileCheck::Scan(const Context& ctx, std::string_view path,
                                   const tools::Folders& folders) {
  auto scanned = check::Scan(ctx, path, folders, options_);
  if (!scanned) {
    if (scanned.error().Is(check::ErrNoScanner)) {
      return Fail(Error::Like(policy::ErrNoScanner, scanned.error().text()));
    }
    return std::unexpected(scanned.error());
  }
  return Json(check::ToJson(*scanned));
}

namespace {

screen::Input ToScreen(const policy::Input& in) {
  return {.action = in.action,
          .x = in.x,
          .y = in.y,
          .text = in.text,
          .key = in.key,
          .modifiers = in.modifiers,
          .direction = in.direction};
}

}  // namespace

BackendScreen::BackendScreen(std::shared_ptr<screen::Backend> backend,
                             std::shared_ptr<Clock> clock)
    : backend_(std::move(backend)), watcher_(*backend_, clock ? clock : SystemClock()) {}

Result<policy::Screen::Captured> BackendScreen::Capture() {
  auto captured = backend_->Capture(Context::Background());
  if (!captured) return std::unexpected(captured.error());
  const screen::Shot& s = captured->shot;
  const screen::Frame& f = captured->frame;
  return Captured{
      .shot = {.image = s.image, .mime = s.mime, .width = s.width, .height = s.height},
      .frame = {.real_w = f.real_w, .real_h = f.real_h, .w = f.w, .h = f.h}};
}

Status BackendScreen::Check(const policy::Input& input) { return screen::Check(ToScreen(input)); }

Status BackendScreen::Do(const policy::Input& input, const policy::Frame& frame) {
  return backend_->Do(Context::Background(), ToScreen(input),
                      {.real_w = frame.real_w, .real_h = frame.real_h, .w = frame.w, .h = frame.h});
}

SystemTime BackendScreen::LastHuman() { return watcher_.LastHuman(); }

std::optional<Json> BackendScreen::PermissionsFor(const Error& error) {
  if (!screen::IsPermissionError(error)) return std::nullopt;
  return Json(screen::ToJson(backend_->Allowed()));
}

}  // namespace orvane::service
