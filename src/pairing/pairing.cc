#include "pairing/pairing.h"

#include "approval/approval.h"
#include "audit/audit.h"
#include "base/file.h"
#include "base/json.h"
#include "index/index.h"
#include "pairing/internal/answers.h"
#include "pairing/internal/name.h"
#include "phrase/phrase.h"

namespace orvane::pairing {

namespace {

namespace fs = std::filesystem;

keys::Store KeyStore(const Options& o) { return o.keys ? *o.keys : keys::Store::System(); }

std::string Millis(const Options& o) {
  auto now = o.clock->Now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  return std::to_string(ms.count());
}

Result<PairStatus> Poll(const Context& ctx, const std::string& server, const std::string& id,
                        const keys::PrivateKey& key, const Options& o) {
  std::string ts = Millis(o);
  std::string sig = keys::Sign(key, id + "." + ts);
  auto resp = http::Do(ctx, {.url = SignedAddress(server, id, ts, sig)}, o.poll_limits);
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Failf("status {}", resp->status);
  return DecodeStatus(resp->body);
}

Result<config::Config> Activate(const std::string& server, const std::string& id,
                                PairStatus status) {
  auto folder = config::DefaultFolder();
  if (folder) (void)MakeDirs(*folder, 0755);
  config::Config c;
  c.server = server;
  c.device_id = id;
  c.relay_url = std::move(status.relay_url);
  if (status.approver) c.approver = std::move(*status.approver);
  c.level = 1;
  c.folders.emplace();
  if (folder) c.folders->push_back(folder->string());
  if (auto s = config::Save(c); !s) return Fail(s.error());
  audit::Log("paired", {{"device", id}});
  return c;
}

}  // namespace

std::string CleanCode(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

std::string SignedAddress(std::string_view server, std::string_view device_id, std::string_view ts,
                          std::string_view sig) {
  return fmt::format("{}/api/link/pair/{}?ts={}&sig={}", server, device_id, ts, sig);
}

Result<config::Config> Pair(const Context& ctx, std::string_view server_in, std::string_view code,
                            const PhraseFn& on_phrase, const Options& o) {
  std::string server(server_in);
  while (server.ends_with('/')) server.pop_back();
  std::string digits = CleanCode(code);
  if (digits.size() != 6) return Fail(ErrCode);

  keys::Store store = KeyStore(o);
  auto key = store.Generate(keys::kDeviceLabel);
  if (!key) return Fail(key.error());
  const std::string public_text = key->PublicText();

  OrderedJson body;
  body["code"] = digits;
  body["publicKey"] = public_text;
  body["name"] = o.computer_name ? o.computer_name() : ComputerName();
  body["os"] = "macos";
  auto answer = http::Do(ctx,
                         {.method = "POST",
                          .url = server + "/api/link/pair",
                          .headers = {{"Content-Type", "application/json"}},
                          .body = EncodeJson(body)},
                         o.register_limits);
  if (!answer) {
    if (auto err = ctx.Err()) return Fail(*err);
    return Failf("Orvane is not reachable at {}", server);
  }
  if (answer->status != 200) return Fail(ErrCode);
  auto id = DecodeDeviceId(answer->body);
  if (!id) return Fail(id.error());

  // The deadline also bounds the poll under way, so nothing outlasts it.
  Context pairing = ctx.WithTimeout(o.deadline);
  bool shown = false;
  while (true) {
    if (!pairing.Sleep(o.poll_interval)) {
      if (auto err = ctx.Err()) return Fail(*err);
      return Fail(ErrTimedOut);
    }
    auto status = Poll(pairing, server, *id, *key, o);
    if (!status) continue;
    // The phrase needs the phone's passkey; a status without it has nothing to show yet.
    if (!shown && status->status != "waiting" && status->approver) {
      shown = true;
      if (on_phrase) {
        on_phrase(
            phrase::Phrase(public_text, status->approver->credential_id, status->approver->key));
      }
    }
    if (status->status == "active") {
      // Without the phone's passkey no phrase was compared and no approval could ever be
      // checked: such a pairing is refused and nothing is written.
      if (!status->approver) return Fail(ErrNoApprover);
      return Activate(server, *id, std::move(*status));
    }
  }
}

Status Unpair(const Options& o) {
  keys::Store store = KeyStore(o);
  auto loaded = config::Load();
  if (loaded && *loaded) {
    const config::Config& c = **loaded;
    if (auto key = store.Load(keys::kDeviceLabel)) {
      std::string ts = Millis(o);
      std::string sig = keys::Sign(*key, "unpair." + c.device_id + "." + ts);
      // The service may be gone or refuse: the computer forgets the pairing all the same.
      (void)http::Do(Context::Background(),
                     {.method = "DELETE", .url = SignedAddress(c.server, c.device_id, ts, sig)},
                     o.unpair_limits);
    }
    audit::Log("unpaired", {{"device", c.device_id}});
  }
  return Forget(o);
}

Status Forget(const Options& o) {
  KeyStore(o).Delete(keys::kDeviceLabel);
  if (auto s = config::Remove(); !s) return s;
  if (auto s = approval::RemoveState(); !s) return s;
  return index::Remove();
}

}  // namespace orvane::pairing
