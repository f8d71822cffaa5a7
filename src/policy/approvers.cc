// "approvers.add": trusting a further passkey for approvals. The gate lets it through only
// with a passkey approval from a passkey this computer already trusts.
#include "audit/audit.h"
#include "policy/args.h"
#include "policy/policy.h"

namespace orvane::policy {

namespace {

constexpr size_t kMaxCredentialId = 1024;
constexpr size_t kMaxApprovers = 10;

bool UsableKey(const phrase::Key& key) {
  if (key.kty == "EC") return key.crv == "P-256" && !key.x.empty() && !key.y.empty();
  if (key.kty == "OKP") return key.crv == "Ed25519" && !key.x.empty();
  if (key.kty == "RSA") return !key.n.empty() && !key.e.empty();
  return false;
}

Result<phrase::Key> KeyArg(const Json& args) {
  auto it = args.find("key");
  if (it == args.end() || it->is_null()) return phrase::Key{};
  if (!it->is_object()) return Fail(ErrInvalidArguments);
  auto fields = DecodeArgs(it->dump(), {"kty", "crv", "x", "y", "n", "e"});
  if (!fields) return std::unexpected(fields.error());
  phrase::Key key;
  std::pair<std::string_view, std::string*> parts[] = {{"kty", &key.kty}, {"crv", &key.crv},
                                                       {"x", &key.x},     {"y", &key.y},
                                                       {"n", &key.n},     {"e", &key.e}};
  for (auto& [name, field] : parts) {
    auto text = TextArg(*fields, name);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  return key;
}

}  // namespace

Result<Json> Policy::AddApprover(const Context& ctx, const relay::Call& call, Gated& gated) {
  auto args = DecodeArgs(call.arguments, {"credentialId", "key"});
  if (!args) return std::unexpected(args.error());
  auto credential = TextArg(*args, "credentialId");
  auto key = KeyArg(*args);
  if (!credential || !key) return Fail(ErrInvalidArguments);
  if (credential->empty() || credential->size() > kMaxCredentialId) {
    return Fail("invalid passkey");
  }
  if (!UsableKey(*key)) return Fail("invalid passkey key");

  config::Config& cfg = gated.config;
  std::vector<config::Approver> trusted = cfg.Trusted();
  for (const config::Approver& approver : trusted) {
    if (approver.credential_id == *credential) return Json{{"added", false}, {"trusted", true}};
  }
  if (trusted.size() >= kMaxApprovers) return Fail("this computer already trusts 10 passkeys");
  cfg.approvers.push_back({.credential_id = *credential,
                           .key = *key,
                           .rp_id = cfg.approver.rp_id,
                           .origin = cfg.approver.origin});
  Status saved = options_.save ? options_.save(cfg) : config::Save(cfg);
  if (!saved) return std::unexpected(saved.error());
  audit::Log(
      "call",
      {{"tool", call.name}, {"approved", true}, {"trusted", static_cast<int>(trusted.size() + 1)}});
  return Json{{"added", true}, {"trusted", true}};
}

}  // namespace orvane::policy
