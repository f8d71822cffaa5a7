// The browser tools: actions in the person's browser through the companion extension, and
// pressing a button the person approved.
#include "audit/audit.h"
#include "base/text.h"
#include "policy/args.h"
#include "policy/policy.h"

namespace orvane::policy {

namespace {

// Applies to every action sent through SendToBrowser, including approved clicks.
constexpr auto kBrowserDeadline = std::chrono::seconds(60);

}  // namespace

Result<Json> Policy::SendToBrowser(std::string_view action, const Json& arguments) {
  // Without a bridge, every browser action fails here, after its audit line has been written.
  if (!options_.browser) return Fail("Orvane for Chrome is not available on this computer");
  // A deadline of its own: the action runs to its answer even when the call's connection ends.
  Context ctx = root_.WithCancel();
  Timer deadline(options_.clock);
  deadline.Start(kBrowserDeadline, [ctx] { ctx.Cancel(); });
  return options_.browser->Call(ctx, action, arguments);
}

// The arguments stay a free object, so keys other than "approved" are passed on to the extension
// unchanged; only "action" is checked against the fixed list.
Result<Json> Policy::BrowserAction(const Context& ctx, const relay::Call& call, Gated& gated) {
  auto decoded = DecodeObject(call.arguments);
  if (!decoded) return std::unexpected(decoded.error());
  Json args = std::move(*decoded);
  std::string action = TextMember(args, "action");
  // A missing or non-text action reads as "" and is refused here as well.
  if (!IsBrowserAction(action)) {
    return Failf("{} is not something Orvane can do in the browser", Quote(action));
  }
  // Only "browser.confirm" may send an approved click.
  args.erase("approved");

  // The audit line takes ref, url and key as sent, but typed text only as its character count and
  // form fields only as their number.
  Json fields{{"tool", call.name}, {"op", action}};
  for (const char* key : {"ref", "url", "key"}) {
    if (auto it = args.find(key); it != args.end()) fields[key] = *it;
  }
  if (auto it = args.find("text"); it != args.end() && it->is_string()) {
    fields["characters"] = CountCharacters(it->get_ref<const std::string&>());
  }
  if (auto it = args.find("fields"); it != args.end() && it->is_array()) {
    fields["fields"] = it->size();
  }
  // Uploads are resolved inside the gated folders, and the resolved path replaces the one sent. A
  // path outside them logs a "refused" line, while a failed expansion returns without one.
  if (action == "upload") {
    auto expanded = tools::Expand(TextMember(args, "path"), gated.where);
    if (!expanded) return std::unexpected(expanded.error());
    auto real = tools::Within(*expanded, gated.where);
    if (!real) {
      audit::Log("refused", {{"tool", call.name}, {"op", action}, {"reason", real.error().text()}});
      return std::unexpected(real.error());
    }
    args["path"] = *real;
    fields["path"] = *real;
  }
  // Logged before sending, so the line exists even when the browser answer later fails.
  audit::Log("call", fields);
  return SendToBrowser(action, args);
}

// The click goes ahead only when UsePlanStep, given the manager's UseButton check for this site
// and label, covers it; otherwise it fails with the passkey message.
Result<Json> Policy::ConfirmButton(const Context& ctx, const relay::Call& call, Gated& gated) {
  auto args = DecodeArgs(call.arguments, {"tab", "ref", "label", "site"});
  if (!args) return std::unexpected(args.error());
  auto ref = TextArg(*args, "ref");
  auto label = TextArg(*args, "label");
  auto site = TextArg(*args, "site");
  // Any of the three that is present but not text fails; absent ones read as "".
  if (!ref || !label || !site) return Fail(ErrInvalidArguments);
  // The tab is passed through as sent, of any type, and is null when absent.
  Json tab = args->contains("tab") ? (*args)["tab"] : Json(nullptr);

  Json fields{{"tool", call.name}, {"ref", *ref}, {"label", *label}, {"site", *site}};
  auto covered = UsePlanStep(
      call, gated, [&](session::Manager& m) { return m.UseButton(*site, *label); },
      "the plan does not cover this button (any more): pressing it needs the passkey now",
      fields);
  if (!covered) return std::unexpected(covered.error());
  audit::Log("call", fields);
  // This is the only request in this code that carries "approved": true to the extension.
  return SendToBrowser(
      "click",
      Json{{"tab", tab}, {"ref", *ref}, {"label", *label}, {"site", *site}, {"approved", true}});
}

}  // namespace orvane::policy
