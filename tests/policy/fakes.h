// Stand-ins for what the policy reaches through its hooks: they record what they were asked
// and answer as the test sets them up.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.h"
#include "policy/hooks.h"
#include "policy/screen.h"

namespace orvane::policy {

// Records every browser call and answers all of them the same way: with `fail` when it is set,
// otherwise with `answer`.
class FakeBrowser : public Browser {
 public:
  // One recorded call; `had_deadline` holds `!ctx.Done()` at the moment of the call, so it is true
  // whenever the context had not yet finished.
  struct Sent {
    std::string operation;
    Json arguments;
    bool had_deadline = false;
  };
  // The call is recorded before `fail` is checked, so failing calls appear in `sent` too, and a
  // set `fail` wins over `answer`.
  Result<Json> Call(const Context& ctx, std::string_view operation,
                    const Json& arguments) override {
    std::lock_guard lock(mu);
    sent.push_back({std::string(operation), arguments, !ctx.Done()});
    if (fail) return Fail(*fail);
    return answer;
  }
  // Guards `sent`, since the policy may call from another thread than the test that reads it.
  std::mutex mu;
  std::vector<Sent> sent;
  // The default answer, which the browser handler test expects to be passed back unchanged.
  Json answer = Json{{"ok", true}};
  std::optional<Error> fail;
};

// Records what the policy asks of the file check and answers with empty findings.
class FakeCheck : public FileCheck {
 public:
  // Keeps only the `only` filter; the answer's "checked" is the number of entries handed in, so an
  // index holding one file gives 1.
  Json Files(const Context&, const std::vector<index::Entry>& entries,
             std::string_view only) override {
    std::lock_guard lock(mu);
    files_only.emplace_back(only);
    return Json{{"findings", Json::array()}, {"checked", entries.size()}};
  }
  // The path is recorded before `scan_error` is checked, so a failing scan still lists its path;
  // without an error the answer names the scanner "fake" and finds no threat.
  Result<Json> Scan(const Context& ctx, std::string_view path,
                    const tools::Folders& folders) override {
    std::lock_guard lock(mu);
    scanned.emplace_back(path);
    if (scan_error) return Fail(*scan_error);
    return Json{{"path", path}, {"scanner", "fake"}, {"threat", false}};
  }
  std::mutex mu;
  std::vector<std::string> files_only;
  std::vector<std::string> scanned;
  std::optional<Error> scan_error;
};

// A screen whose capture is a fixed 1280 by 800 shot of a 2560 by 1600 real frame, so coordinates
// scale by two between them.
class FakeScreen : public Screen {
 public:
  // Every call counts, including those that then fail with `capture_error`.
  Result<Captured> Capture() override {
    std::lock_guard lock(mu);
    ++captures;
    if (capture_error) return Fail(*capture_error);
    return Captured{.shot = {.image = "aW1n", .mime = "image/jpeg", .width = 1280, .height = 800},
                    .frame = {.real_w = 2560, .real_h = 1600, .w = 1280, .h = 800}};
  }
  // Refuses only the "drag" action; any other input passes. It reads no shared state, so it takes
  // no lock.
  Status Check(const Input& input) override {
    if (input.action == "drag") return Fail("\"drag\" is not something Orvane can do");
    return {};
  }
  // `do_error` is returned before the input is recorded, so a failed input never appears in
  // `done`; the frame is ignored.
  Status Do(const Input& input, const Frame& frame) override {
    std::lock_guard lock(mu);
    if (do_error) return Fail(*do_error);
    done.push_back(input);
    return {};
  }
  // Returns whatever the test set; the default is the clock's epoch.
  SystemTime LastHuman() override {
    std::lock_guard lock(mu);
    return last_human;
  }
  // Only errors matching `permission_error` map to a permissions record, with screen refused and
  // input allowed; every other error gives none.
  std::optional<Json> PermissionsFor(const Error& error) override {
    if (error.Is(permission_error)) return Json{{"screen", false}, {"input", true}};
    return std::nullopt;
  }
  // One shared sentinel, so a test can set it as `capture_error` and have `PermissionsFor`
  // recognise it.
  inline static const Error permission_error{Error::kSentinel, "screen recording is not allowed"};
  std::mutex mu;
  int captures = 0;
  std::vector<Input> done;
  SystemTime last_human{};
  std::optional<Error> capture_error;
  std::optional<Error> do_error;
};

// Records what would be opened and starts nothing.
class FakeOpener : public platform::Opener {
 public:
  // Each `Open*` only builds a command whose first word names the kind and whose second is the
  // target; nothing runs until `Start`.
  std::vector<std::string> OpenUrl(std::string_view url) const override {
    return {"open-url", std::string(url)};
  }
  std::vector<std::string> OpenFile(std::string_view path) const override {
    return {"open-file", std::string(path)};
  }
  std::vector<std::string> OpenApp(std::string_view name) const override {
    return {"open-app", std::string(name)};
  }
  // Appends the command instead of running it; the members are mutable because the interface makes
  // `Start` const.
  Status Start(const std::vector<std::string>& command) const override {
    std::lock_guard lock(mu);
    started.push_back(command);
    return {};
  }
  mutable std::mutex mu;
  mutable std::vector<std::vector<std::string>> started;
};

// Counts each `Touch`; the counter is atomic so the test thread can read it while the policy
// writes it.
class FakeAwake : public Awake {
 public:
  void Touch() override { ++touched; }
  std::atomic<int> touched{0};
};

}  // namespace orvane::policy
