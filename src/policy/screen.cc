// The screen tools: a screenshot, and one input action on the latest screenshot, held back
// while the person is using the computer themselves.
#include "policy/screen.h"

#include "audit/audit.h"
#include "policy/args.h"
#include "policy/policy.h"

namespace orvane::policy {

namespace {

constexpr auto kHoldFor = std::chrono::seconds(45);

Result<std::optional<int64_t>> OptionalInt(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<int64_t>();
  auto value = IntArg(args, key);
  if (!value) return std::unexpected(value.error());
  return std::optional<int64_t>(*value);
}

}  // namespace

OrderedJson ToJson(const Shot& shot) {
  OrderedJson j;
  j["image"] = shot.image;
  j["mime"] = shot.mime;
  j["width"] = shot.width;
  j["height"] = shot.height;
  return j;
}

Result<Input> InputFromArgs(std::string_view raw) {
  auto args = DecodeArgs(raw, {"action", "x", "y", "text", "key", "modifiers", "direction"});
  if (!args) return std::unexpected(args.error());
  Input in;
  auto action = TextArg(*args, "action");
  auto x = OptionalInt(*args, "x");
  auto y = OptionalInt(*args, "y");
  auto text = TextArg(*args, "text");
  auto key = TextArg(*args, "key");
  auto direction = TextArg(*args, "direction");
  if (!action || !x || !y || !text || !key || !direction) return Fail(ErrInvalidArguments);
  in.action = *action;
  in.x = *x;
  in.y = *y;
  in.text = *text;
  in.key = *key;
  in.direction = *direction;
  if (auto it = args->find("modifiers"); it != args->end() && !it->is_null()) {
    if (!it->is_array()) return Fail(ErrInvalidArguments);
    for (const Json& m : *it) {
      if (!m.is_string()) return Fail(ErrInvalidArguments);
      in.modifiers.push_back(m.get<std::string>());
    }
  }
  return in;
}

void Policy::RefusedScreen(std::string_view tool, std::string_view action,
                           const Error& error) const {
  Json fields{{"tool", tool}, {"reason", error.text()}};
  // Under "op": the record's own "action" names the kind of line.
  if (!action.empty()) fields["op"] = action;
  if (options_.screen) {
    if (auto permissions = options_.screen->PermissionsFor(error)) {
      fields["permissions"] = *permissions;
    }
  }
  audit::Log("refused", fields);
}

Result<Json> Policy::CaptureScreen(const Context& ctx, const relay::Call& call, Gated& gated) {
  if (!options_.screen) return Fail(ErrScreenUnsupported);
  auto captured = options_.screen->Capture();
  if (!captured) {
    RefusedScreen("screen.capture", "", captured.error());
    return std::unexpected(captured.error());
  }
  {
    std::lock_guard lock(screen_mu_);
    frame_ = captured->frame;
    screen_at_ = Now();
  }
  audit::Log("call", {{"tool", "screen.capture"},
                      {"width", captured->shot.width},
                      {"height", captured->shot.height}});
  return Json(ToJson(captured->shot));
}

Result<Json> Policy::DoInput(const Context& ctx, const relay::Call& call, Gated& gated) {
  if (!options_.screen) return Fail(ErrScreenUnsupported);
  auto input = InputFromArgs(call.arguments);
  if (!input) return std::unexpected(input.error());
  if (auto checked = options_.screen->Check(*input); !checked) {
    return std::unexpected(checked.error());
  }
  Frame frame;
  SystemTime looked;
  {
    std::lock_guard lock(screen_mu_);
    frame = frame_;
    looked = screen_at_;
  }
  if (frame.w == 0) return Fail("take a screenshot first");
  if (options_.screen->LastHuman() > looked) {
    audit::Log("paused", {{"tool", "input"}, {"reason", "the person is using the computer"}});
    if (options_.hold) {
      Context holding = ctx.WithCancel();
      Timer timer(options_.clock);
      timer.Start(kHoldFor, [holding] { holding.Cancel(); });
      (void)options_.hold(holding);
    }
    {
      std::lock_guard lock(screen_mu_);
      frame_ = Frame{};
    }
    return Fail(ErrHeld);
  }
  if (auto done = options_.screen->Do(*input, frame); !done) {
    RefusedScreen("input", input->action, done.error());
    return std::unexpected(done.error());
  }
  {
    std::lock_guard lock(screen_mu_);
    screen_at_ = Now();
  }
  Json fields{{"tool", "input"}, {"op", input->action}};
  if (input->action == "type") fields["characters"] = CountCharacters(input->text);
  if (input->action == "key") fields["key"] = input->key;
  audit::Log("call", fields);
  return Json{{"did", input->action}};
}

}  // namespace orvane::policy
