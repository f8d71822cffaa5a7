/*
 * Checks a passkey approval for one tool call and records it so that it cannot be replayed.
 * DecodeApproval turns the raw JSON into an Approval. Verifier::Check then tests the expiry window
 * and looks up the trusted approver. It rebuilds the expected challenge from the device, tool,
 * arguments hash, nonce and expiry, and checks the client data, the authenticator data and the
 * signature. Only after all of that does Record run. Under one process-wide mutex, Record loads
 * the replay state, prunes stale nonces, rejects a reused nonce or a counter that does not rise,
 * and saves. Every rejection carries a fixed prefix, which RejectedReason strips off again.
 */
#include "approval/approval.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>

#include "approval/internal/canonical.h"
#include "approval/internal/signature.h"
#include "approval/internal/state.h"
#include "base/base64.h"
#include "base/file.h"
#include "base/json.h"
#include "base/sha256.h"
#include "platform/locations.h"

namespace orvane::approval {

namespace {

constexpr std::string_view kRejectedPrefix = "approval rejected: ";
// The window is inclusive. With exp 1,000 ms, a check at 61,000 ms passes and one at 61,001 ms is
// expired.
constexpr int64_t kLateMs = 60'000;           // accepted this long after its expiry
constexpr int64_t kAheadMs = 5 * 60'000;      // an expiry may lie at most this far ahead
// The 32-byte RP id hash, then 1 flags byte, then a 4-byte counter, makes 37 bytes.
constexpr size_t kAuthenticatorDataMin = 37;  // RP id hash, flags, counter
constexpr uint8_t kUserPresent = 0x01, kUserVerified = 0x04;

std::unexpected<Error> Reject(std::string_view reason) { return std::unexpected(Rejected(reason)); }

// Every read-modify-write of a replay state file in this process.
std::mutex& StateMutex() {
  static std::mutex mu;
  return mu;
}

// Times compared at the clock's full precision, wide enough for any `exp`.
__int128 Nanos(SystemTime t) {
  // __int128 is used because an int64 millisecond value times 1,000,000 can exceed int64, and sums
  // with the grace periods must not overflow.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
__int128 MillisToNanos(int64_t ms) { return static_cast<__int128>(ms) * 1'000'000; }

// Reads an optional string member: missing and null leave `out` empty.
bool ReadString(const Json& obj, const char* name, std::string& out) {
  auto it = obj.find(name);
  // Leaving `out` untouched here lets callers keep their defaults. A member of the wrong type
  // fails the whole decode instead.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

struct ClientData {
  std::string type, challenge, origin;
  bool cross_origin = false;
};

// Only "type", "challenge", "origin" and "crossOrigin" are read; others are ignored.
std::optional<ClientData> DecodeClientData(std::string_view text) {
  // With exceptions off, malformed text yields a non-object, which the next line rejects.
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  ClientData cd;
  if (!ReadString(j, "type", cd.type) || !ReadString(j, "challenge", cd.challenge) ||
      !ReadString(j, "origin", cd.origin)) {
    return std::nullopt;
  }
  if (auto it = j.find("crossOrigin"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    cd.cross_origin = it->get<bool>();
  }
  return cd;
}

// Steps that must see the state file unchanged by others: the nonce, the counter, the save.
Status Record(const std::filesystem::path& path, const Approval& a, uint32_t counter,
              const std::string& primary_id, SystemTime now) {
  std::lock_guard lock(StateMutex());
  ReplayState state = LoadState(path);
  // This pruning uses the same bound as Check's expiry test. A dropped nonce could no longer pass
  // Check anyway, so forgetting it does not reopen a replay.
  std::erase_if(state.nonces, [&](const auto& entry) {
    return MillisToNanos(entry.second) + MillisToNanos(kLateMs) < Nanos(now);
  });
  if (state.nonces.contains(a.nonce)) return Reject("already used");
  uint32_t recorded = 0;
  // The per-credential counter comes first. The primary credential falls back to the single
  // state.counter, and any other new credential starts at 0.
  if (auto it = state.counters.find(a.credential_id); it != state.counters.end()) {
    recorded = it->second;
  } else if (a.credential_id == primary_id) {
    recorded = state.counter;
  }
  // A passkey that never counts reports 0 each time; one that counts must only go up.
  if ((counter != 0 || recorded != 0) && !(recorded < counter)) {
    return Reject("passkey counter went backwards");
  }
  state.counters[a.credential_id] = counter;
  state.nonces[a.nonce] = a.exp;
  // If the state cannot be saved, the approval fails, so nothing is accepted without being
  // recorded.
  if (!SaveState(path, state)) return Reject("could not record the approval");
  return {};
}

}  // namespace

Error Rejected(std::string_view reason) {
  return Error::Like(ErrRejected, std::string(kRejectedPrefix) + std::string(reason));
}

std::string RejectedReason(const Error& error) {
  // Only errors built by Rejected yield a reason; any other error gives an empty string.
  if (!error.Is(ErrRejected) || !error.text().starts_with(kRejectedPrefix)) return "";
  return error.text().substr(kRejectedPrefix.size());
}

std::optional<Approval> DecodeApproval(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  Json j = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;  // null, other values and text that is not JSON
  Approval a;
  for (auto [name, field] : {std::pair{"nonce", &a.nonce},
                             {"credentialId", &a.credential_id},
                             {"authenticatorData", &a.authenticator_data},
                             {"clientDataJSON", &a.client_data_json},
                             {"signature", &a.signature}}) {
    if (!ReadString(j, name, *field)) return std::nullopt;
  }
  if (auto it = j.find("exp"); it != j.end() && !it->is_null()) {
    // Unsigned values above the int64 maximum are refused. Negative values arrive through the
    // is_number_integer branch.
    if (it->is_number_unsigned()) {
      if (it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return std::nullopt;
      }
      a.exp = static_cast<int64_t>(it->get<uint64_t>());
    } else if (it->is_number_integer()) {
      a.exp = it->get<int64_t>();
    } else {
      return std::nullopt;  // fractions, exponents and non-numbers
    }
  }
  return a;
}

Status Verifier::Check(std::string_view tool, std::string_view arguments,
                       const std::optional<Approval>& approval) const {
  if (!approval) return Reject("missing");
  const Approval& a = *approval;

  const SystemTime now_time = clock->Now();
  // The clock is read once, so both window checks and Record's pruning use the same instant.
  const __int128 now_ns = Nanos(now_time), exp_ns = MillisToNanos(a.exp);
  if (now_ns > exp_ns + MillisToNanos(kLateMs)) return Reject("expired");
  if (exp_ns > now_ns + MillisToNanos(kAheadMs)) return Reject("expiry too far ahead");

  const config::Approver* approver = nullptr;
  for (const auto& candidate : approvers) {
    if (candidate.credential_id == a.credential_id) {
      approver = &candidate;
      break;
    }
  }
  if (!approver) return Reject("not a passkey this computer trusts");

  auto args_hash = ArgsHash(arguments);
  if (!args_hash) return Reject("arguments are not valid JSON");
  // The challenge binds the device, the tool, the arguments hash, the nonce and the expiry.
  // Changing any one of them makes the signed challenge differ.
  const std::string expected = Challenge(device_id, tool, *args_hash, a.nonce, a.exp);

  auto client_data_json = DecodeBase64Url(a.client_data_json);
  if (!client_data_json) return Reject("bad client data");
  auto client_data = DecodeClientData(*client_data_json);
  if (!client_data || client_data->type != "webauthn.get") return Reject("bad client data");
  if (client_data->challenge != expected) return Reject("signed for a different action");
  // A cross-origin assertion is refused even when its origin matches.
  if (client_data->origin != approver->origin || client_data->cross_origin) {
    return Reject("signed on a different site");
  }

  auto auth_data = DecodeBase64Url(a.authenticator_data);
  if (!auth_data || auth_data->size() < kAuthenticatorDataMin) {
    return Reject("bad authenticator data");
  }
  const Sha256Digest rp_id_hash = Sha256(approver->rp_id);
  // The first 32 bytes of the authenticator data must be the SHA-256 of the approver's RP id.
  if (std::memcmp(auth_data->data(), rp_id_hash.data(), rp_id_hash.size()) != 0) {
    return Reject("signed for a different site");
  }
  const auto flags = static_cast<uint8_t>((*auth_data)[32]);
  if ((flags & kUserPresent) == 0 || (flags & kUserVerified) == 0) {
    return Reject("the person was not verified");
  }
  uint32_t counter = 0;
  // Bytes 33 to 36 form a big-endian counter, so 00 00 01 02 reads as 258.
  for (size_t i = 33; i < 37; ++i) counter = counter << 8 | static_cast<uint8_t>((*auth_data)[i]);

  auto signature = DecodeBase64Url(a.signature);
  if (!signature) return Reject("bad signature");
  const Sha256Digest client_data_hash = Sha256(*client_data_json);
  // The passkey signs the authenticator data followed by the SHA-256 of the decoded client data
  // JSON.
  std::string signed_data = *auth_data;
  signed_data.append(reinterpret_cast<const char*>(client_data_hash.data()),
                     client_data_hash.size());
  if (!VerifySignature(approver->key, signed_data, *signature)) {
    return Reject("signature does not match the passkey");
  }

  // An approver was found above, so approvers is non-empty and front() is valid. Its credential id
  // is the one that may use the shared legacy counter.
  return Record(state, a, counter, approvers.front().credential_id, now_time);
}

Result<std::filesystem::path> StatePath() { return locations::ApprovalsFile(); }

// A failure to find the path is returned as is; otherwise the result is whatever RemoveFile
// reports.
Status RemoveState() {
  auto path = StatePath();
  if (!path) return Fail(path.error());
  return RemoveFile(*path);
}

}  // namespace orvane::approval
