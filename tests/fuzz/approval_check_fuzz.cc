// Approvals, client data, authenticator data, signatures and passkey keys of any shape are
// rejected with a reason, never a crash; replay state files of any content load.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <filesystem>

#include "approval/approval.h"
#include "approval/internal/canonical.h"
#include "approval/internal/state.h"
#include "base/base64.h"
#include "base/sha256.h"
#include "testing/manual_clock.h"

namespace {

using namespace orvane;
using namespace orvane::approval;

constexpr int64_t kNowMs = 1'767'225'600'000;
constexpr std::string_view kTool = "files.write", kArgs = R"({"path":"a"})", kDevice = "dev";

std::string Bytes(const Sha256Digest& d) {
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

Verifier MakeVerifier(phrase::Key key) {
  return Verifier{
      .device_id = std::string(kDevice),
      .approvers = {{.credential_id = "cred",
                     .key = std::move(key),
                     .rp_id = "orvane.com",
                     .origin = "https://app.orvane.com"}},
      .state = std::filesystem::temp_directory_path() / "orvane-fuzz" / "approvals.json",
      .clock = orvane::testing::ManualClock::Make(SystemTime(std::chrono::milliseconds(kNowMs)))};
}

void MustBeRejected(const Status& s) {
  if (s || !s.error().Is(ErrRejected) || RejectedReason(s.error()).empty()) std::abort();
}

// An approval that passes the checks up to the ones the fuzzer steers: client data around the
// right challenge, authenticator data, signature and key all from the input.
void Structured(FuzzedDataProvider& in) {
  phrase::Key key{.kty = in.PickValueInArray({"EC", "OKP", "RSA", "ec"}),
                  .crv = in.PickValueInArray({"P-256", "Ed25519", "P-384", ""}),
                  .x = in.ConsumeRandomLengthString(64),
                  .y = in.ConsumeRandomLengthString(64),
                  .n = in.ConsumeRandomLengthString(600),
                  .e = in.ConsumeRandomLengthString(12)};
  Approval a{.nonce = "n", .exp = kNowMs, .credential_id = "cred"};
  std::string challenge = Challenge(kDevice, kTool, *ArgsHash(kArgs), a.nonce, a.exp);
  std::string client = in.ConsumeBool() ? R"({"type":"webauthn.get","challenge":")" + challenge +
                                              R"(","origin":"https://app.orvane.com")" +
                                              in.ConsumeRandomLengthString(40)
                                        : in.ConsumeRandomLengthString(200);
  std::string auth = in.ConsumeBool() ? Bytes(Sha256("orvane.com")) : "";
  auth += in.ConsumeRandomLengthString(80);
  a.client_data_json = EncodeBase64Url(client);
  a.authenticator_data = in.ConsumeBool() ? EncodeBase64Url(auth) : auth;
  std::string signature = in.ConsumeRandomLengthString(600);
  a.signature = in.ConsumeBool() ? EncodeBase64Url(signature) : signature;
  MustBeRejected(MakeVerifier(std::move(key)).Check(kTool, kArgs, a));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: {  // the call's raw approval and arguments
      std::string raw = in.ConsumeRandomLengthString(4096);
      std::string args = in.ConsumeRemainingBytesAsString();
      MustBeRejected(MakeVerifier({.kty = "OKP", .crv = "Ed25519", .x = std::string(43, 'A')})
                         .Check(kTool, args, DecodeApproval(raw)));
      break;
    }
    case 1: {  // the replay state file
      ReplayState state = DecodeState(in.ConsumeRemainingBytesAsString());
      if (DecodeState(EncodeState(state)) != state) std::abort();
      break;
    }
    default:
      Structured(in);
  }
  return 0;
}
