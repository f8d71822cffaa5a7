#include "policy/plan.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/text.h"
#include "policy/args.h"
#include "policy/policy.h"
#include "policy/reach.h"
#include "tools/reach.h"

namespace orvane::policy {

namespace {

// The allowed folders followed by the resolved home folder, and that home folder ("" when it
// cannot be determined).
struct Wider {
  tools::Folders folders;
  std::string home;
};
Wider WiderFolders(const config::Config& config) {
  Wider wider{.folders = config.folders.value_or(tools::Folders{})};
  if (auto home = tools::Home()) {
    wider.home = *home;
    wider.folders.push_back(*home);
  }
  return wider;
}

bool IsBlank(std::string_view text) { return TrimSpace(text).empty(); }

Result<std::vector<std::string>> TextList(const Json& args, std::string_view key) {
  std::vector<std::string> out;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return out;
  if (!it->is_array()) return Fail(ErrInvalidArguments);
  for (const Json& item : *it) {
    if (item.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!item.is_string()) return Fail(ErrInvalidArguments);
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::vector<session::Button>> ButtonList(const Json& args) {
  std::vector<session::Button> out;
  auto it = args.find("buttons");
  if (it == args.end() || it->is_null()) return out;
  if (!it->is_array()) return Fail(ErrInvalidArguments);
  for (const Json& item : *it) {
    auto fields = DecodeArgs(item.dump(), {"site", "label"});
    if (!fields) return std::unexpected(fields.error());
    auto site = TextArg(*fields, "site");
    auto label = TextArg(*fields, "label");
    if (!site || !label) return Fail(ErrInvalidArguments);
    out.push_back({.site = *site, .label = *label});
  }
  return out;
}

// The "action" argument of a files.write call; "" when it is absent or does not decode.
std::string WriteAction(const relay::Call& call) {
  auto args = DecodeArgs(call.arguments, {"action"});
  if (!args) return "";
  return TextArg(*args, "action").value_or("");
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<PlanInput> PlanInputFromJson(const Json& value) {
  auto args = DecodeArgs(value.dump(), {"id", "deletes", "commands", "buttons"});
  if (!args) return std::unexpected(args.error());
  PlanInput in;
  auto id = TextArg(*args, "id");
  auto deletes = TextList(*args, "deletes");
  auto commands = TextList(*args, "commands");
  auto buttons = ButtonList(*args);
  if (!id || !deletes || !commands || !buttons) return Fail(ErrInvalidArguments);
  in.id = *id;
  in.deletes = std::move(*deletes);
  in.commands = std::move(*commands);
  in.buttons = std::move(*buttons);
  return in;
}

Result<session::Plan> MakePlan(const config::Config& config, const PlanInput& input) {
  if (input.deletes.size() > kMaxPlanDeletes || input.commands.size() > kMaxPlanCommands ||
      input.buttons.size() > kMaxPlanButtons) {
    return Fail("the plan names too many folders, commands or buttons");
  }
  Wider wider = WiderFolders(config);
  const tools::Folders allowed = config.folders.value_or(tools::Folders{});
  session::Plan plan{.id = input.id, .home = wider.home};
  for (const std::string& folder : input.deletes) {
    auto expanded = tools::Expand(folder, wider.folders);
    if (!expanded) {
      return Failf("the plan's folder {}: {}", Quote(folder), expanded.error().text());
    }
    auto real = tools::Within(*expanded, wider.folders);
    if (!real) {
      return Failf("the plan's folder {} is not a folder Orvane can use here: {}", Quote(folder),
                   real.error().text());
    }
    if (!IsFolder(*real)) return Failf("the plan's folder {} is not a folder", Quote(folder));
    if (!tools::Within(*real, allowed)) {
      if (*real == wider.home) {
        return Fail("the plan cannot cover deleting in the whole user folder: name the folders");
      }
      if (tools::Protected(*real, wider.home)) return Fail(ErrProtected);
    }
    plan.deletes.push_back(*real);
  }
  for (const std::string& command : input.commands) {
    if (IsBlank(command) || command.size() > kMaxPlanCommand) {
      return Fail("a command in the plan is empty or too long");
    }
    plan.commands.push_back(command);
  }
  for (const session::Button& button : input.buttons) {
    if (IsBlank(button.site) || IsBlank(button.label) || button.site.size() > kMaxButtonSite ||
        button.label.size() > kMaxButtonLabel) {
      return Fail("a button in the plan has no label or no site");
    }
    plan.buttons.push_back(button);
  }
  return plan;
}

bool PassKind(const relay::Call& call) {
  if (call.name == "session.start") return true;
  if (call.name != "files.write") return false;
  std::string action = WriteAction(call);
  return action == "copy" || action == "move" || action == "create" || action == "folder" ||
         action == "overwrite";
}

bool PlanKind(const relay::Call& call) {
  if (call.name == "run" || call.name == "browser.confirm") return true;
  return call.name == "files.write" && WriteAction(call) == "delete";
}

bool PlanCovers(const config::Config& config, const session::Session& session,
                const relay::Call& call) {
  if (!session.plan) return false;
  const session::Plan& plan = *session.plan;
  if (call.name == "run") {
    auto args = DecodeArgs(call.arguments, {"command"});
    if (!args) return false;
    auto command = TextArg(*args, "command");
    return command && std::ranges::find(plan.commands, *command) != plan.commands.end();
  }
  if (call.name == "files.write") {
    auto args = DecodeArgs(call.arguments, {"action", "path"});
    if (!args || TextArg(*args, "action").value_or("") != "delete") return false;
    Wider wider = WiderFolders(config);
    auto expanded = tools::Expand(TextArg(*args, "path").value_or(""), wider.folders);
    if (!expanded) return false;
    auto real = tools::Within(*expanded, wider.folders);
    if (!real) return false;
    return std::ranges::any_of(
        plan.deletes, [&](const std::string& folder) { return StrictlyInside(*real, folder); });
  }
  if (call.name == "browser.confirm") {
    auto args = DecodeArgs(call.arguments, {"site", "label"});
    if (!args) return false;
    auto site = TextArg(*args, "site");
    auto label = TextArg(*args, "label");
    if (!site || !label) return false;
    return std::ranges::find(plan.buttons, session::Button{*site, *label}) != plan.buttons.end();
  }
  return false;
}

Status Policy::UsePlanStep(const relay::Call& call, const Gated& gated,
                           const std::function<bool(session::Manager&)>& use,
                           std::string_view refusal, Json& fields) {
  if (!gated.pass) {
    fields["approved"] = true;
    return {};
  }
  if (!options_.session || !use(*options_.session)) {
    return Fail(Refuse(call.name, Error(std::string(refusal)), "not in the plan"));
  }
  fields["pass"] = true;
  if (options_.on_change) options_.on_change();
  return {};
}

bool Policy::PassCovers(const config::Config& config, const relay::Call& call) const {
  if (!options_.session) return false;
  auto active = options_.session->Active();
  if (!active) return false;
  if (call.name == "session.start") return true;
  if (call.name == "files.write" && active->files && PassKind(call)) return true;
  return PlanCovers(config, *active, call);
}

}  // namespace orvane::policy
