#include "policy/reach.h"

#include <filesystem>

#include "base/path.h"
#include "policy/args.h"
#include "policy/policy.h"
#include "tools/reach.h"

namespace orvane::policy {

Error OwnFolderError(std::string_view path) {
  std::string name = std::filesystem::path(path).filename().string();
  return Error(fmt::format(
      "{} is one of the user folder's own folders: it cannot be moved or renamed, only what is "
      "in it",
      name));
}

bool StrictlyInside(std::string_view path, std::string_view folder) {
  if (!path.starts_with('/') || !folder.starts_with('/')) return false;
  std::string rel =
      std::filesystem::path(CleanPath(path)).lexically_relative(CleanPath(folder)).generic_string();
  return !rel.empty() && rel != "." && rel != ".." && !rel.starts_with("../") &&
         !rel.starts_with('/');
}

std::vector<Policy::NamedPath> Policy::Named(const relay::Call& call,
                                             const std::vector<std::string_view>& keys) {
  std::vector<NamedPath> named;
  if (keys.empty()) return named;
  // The browser's arguments go on to the extension as they are, so its keys count exactly as
  // sent; every other tool reads its keys whatever their case, and so does this.
  Json args;
  if (call.name == "browser") {
    auto object = DecodeObject(call.arguments);
    if (!object) return named;
    args = std::move(*object);
  } else {
    auto fields = DecodeArgs(call.arguments, {"path", "to", "target", "kind", "action"});
    if (!fields) return named;
    args = std::move(*fields);
  }
  std::string action = TextMember(args, "action");
  if (call.name == "open" && TextMember(args, "kind") != "file") return named;
  if (call.name == "browser" && action != "upload") return named;
  for (std::string_view key : keys) {
    std::string path = TextMember(args, key);
    if (path.empty()) continue;
    named.push_back({.path = std::move(path),
                     .moved = call.name == "files.write" && key == "path" && action == "move"});
  }
  return named;
}

Result<Policy::Reach> Policy::ReachFor(const Context& ctx, config::Config& config,
                                       const relay::Call& call, bool full, bool backed) {
  const Tool* tool = FindTool(call.name);
  const std::vector<std::string_view> no_keys;
  const auto& keys = tool != nullptr ? tool->wide_args : no_keys;
  if (!full || keys.empty()) {
    AskFolder(ctx, config, call);
    return Reach{.folders = config.folders.value_or(tools::Folders{})};
  }
  const tools::Folders allowed = config.folders.value_or(tools::Folders{});
  // The home folder is resolved only when it matters: a path outside the allowed folders, a
  // widened answer, or no allowed folder to take relative paths against. Without it the
  // reach stays the allowed folders.
  std::optional<Result<std::string>> home;
  auto find_home = [&]() -> const Result<std::string>& {
    if (!home) home = tools::Home();
    return *home;
  };
  if (allowed.empty() && !find_home()) return Reach{.folders = allowed};
  bool outside = false;
  for (const NamedPath& named : Named(call, keys)) {
    tools::Folders wider = allowed;
    if (allowed.empty()) wider.push_back(*find_home());
    auto expanded = tools::Expand(named.path, wider);
    if (!expanded) return std::unexpected(expanded.error());
    if (tools::WithinNew(*expanded, allowed)) continue;
    if (!find_home()) return Reach{.folders = allowed};
    const std::string& real_home = *find_home();
    auto real = tools::WithinNew(*expanded, {real_home});
    if (!real) {
      if (real.error().Is(tools::ErrOutside)) return Fail(ErrBeyondHome);
      return std::unexpected(real.error());
    }
    if (tools::Protected(*real, real_home)) return Fail(ErrProtected);
    if (named.moved && tools::OwnFolder(*real, real_home)) return Fail(OwnFolderError(*real));
    outside = true;
  }
  if (backed) {
    if (!find_home()) return Reach{.folders = allowed};
    tools::Folders wider = allowed;
    wider.push_back(*find_home());
    return Reach{.folders = std::move(wider), .home = *find_home()};
  }
  if (outside) return Fail(ErrNeedsSession);
  return Reach{.folders = allowed};
}

void Policy::Listed(tools::Listing& listing, const Gated& gated) const {
  if (gated.home.empty()) return;
  if (listing.path.empty()) {
    listing.folders = gated.allowed;
    listing.home = gated.home;
    listing.places = tools::Places();
    return;
  }
  if (tools::Within(listing.path, gated.allowed)) return;
  std::erase_if(listing.entries, [&](const tools::Entry& entry) {
    std::string path = (std::filesystem::path(listing.path) / entry.name).string();
    return tools::Protected(path, gated.home);
  });
}

}  // namespace orvane::policy
