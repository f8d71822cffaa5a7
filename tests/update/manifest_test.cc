/*
 * Tests the update manifest, the version comparison and the executable swap. testing::Signer makes
 * a key pair and an envelope that holds the base64 manifest with a signature over its raw bytes.
 * Parse checks that signature before reading the manifest's fields.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "update/signer.h"
#include "update/swap.h"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;

// Parse keeps these values as given, including the letter case of the sha256 text.
const char kManifest[] =
    R"({"version":"0.5.0","published":"2026-12-01","files":{"darwin-arm64":{"url":"https://x/a",)"
    R"("size":12,"sha256":"AB"},"linux-amd64":{"url":"https://x/b","size":34,"sha256":"cd"}}})";

TEST(Manifest, ReadsASignedManifest) {
  testing::Signer signer;
  auto manifest = Parse(signer.Envelope(kManifest), signer.PublicKey());
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->version, "0.5.0");
  EXPECT_EQ(manifest->published, "2026-12-01");
  ASSERT_EQ(manifest->files.size(), 2u);
  EXPECT_EQ(manifest->files["darwin-arm64"].url, "https://x/a");
  EXPECT_EQ(manifest->files["darwin-arm64"].size, 12);
  EXPECT_EQ(manifest->files["darwin-arm64"].sha256, "AB");
  EXPECT_EQ(manifest->files["linux-amd64"].size, 34);
}

// Errors fall into three kinds. An envelope that cannot be read is not a manifest. Any failure to
// verify, including bad base64 or a key of the wrong length, is a signature error. Verified bytes
// with bad content are malformed. Only the signature kind carries ErrSignature.
TEST(Manifest, RefusesWhatIsNotSignedOrNotAManifest) {
  testing::Signer signer, other;
  const std::string key = signer.PublicKey();
  auto envelope = [](std::string_view manifest, std::string_view signature) {
    return EncodeJson(Json{{"manifest", manifest}, {"signature", signature}});
  };
  const std::string b64 = EncodeBase64(kManifest);
  const std::string sig = EncodeBase64(signer.Sign(kManifest));
  const char* kSignature = "the update is not signed by TAVIK";
  const char* kNotManifest = "not an update manifest";
  const char* kMalformed = "the update manifest is malformed";
  auto signed_manifest = [&](std::string_view m) { return signer.Envelope(m); };
  struct Case {
    const char* what;
    std::string envelope;
    std::string key;
    const char* error;
  } cases[] = {
      {"signed by another key", other.Envelope(kManifest), key, kSignature},
      {"no signature", EncodeJson(Json{{"manifest", b64}}), key, kSignature},
      {"signature over the base64 text", envelope(b64, EncodeBase64(signer.Sign(b64))), key,
       kSignature},
      {"manifest not base64", envelope("{not base64}", sig), key, kSignature},
      {"signature not base64", envelope(b64, "@@@@"), key, kSignature},
      {"key of 31 bytes", signer.Envelope(kManifest), key.substr(1), kSignature},
      {"empty key", signer.Envelope(kManifest), "", kSignature},
      {"not JSON", "<html>", key, kNotManifest},
      {"empty answer", "", key, kNotManifest},
      {"a list", "[1,2]", key, kNotManifest},
      {"manifest a number", R"({"manifest":12,"signature":""})", key, kNotManifest},
      {"cut short", signer.Envelope(kManifest).substr(0, 40), key, kNotManifest},
      {"signed bytes not JSON", signed_manifest("hello"), key, kMalformed},
      {"no version", signed_manifest(R"({"files":{}})"), key, kMalformed},
      {"empty version", signed_manifest(R"({"version":""})"), key, kMalformed},
      {"version a number", signed_manifest(R"({"version":1})"), key, kMalformed},
      {"size as text", signed_manifest(R"({"version":"1.0.0","files":{"x":{"size":"12"}}})"), key,
       kMalformed},
      {"size a fraction", signed_manifest(R"({"version":"1.0.0","files":{"x":{"size":1.5}}})"), key,
       kMalformed},
      {"size beyond 64 bits",
       signed_manifest(R"({"version":"1.0.0","files":{"x":{"size":18446744073709551615}}})"), key,
       kMalformed},
      {"files a list", signed_manifest(R"({"version":"1.0.0","files":[]})"), key, kMalformed},
      {"entry a text", signed_manifest(R"({"version":"1.0.0","files":{"x":"y"}})"), key,
       kMalformed},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.envelope, c.key);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().text(), c.error) << c.what;
    EXPECT_EQ(got.error().Is(ErrSignature), c.error == kSignature) << c.what;
  }
}

// Each version must have exactly three numeric parts, with at most one leading v and a leading
// plus sign accepted. A candidate with a suffix is never newer, while the current version may
// carry v and -dev. Anything unparsable or overflowing on either side gives false.
TEST(Manifest, Versions) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"0.4.10", "0.4.9", true},
      {"v0.5.0", "0.4.8", true},
      {"0.4.8-rc1", "0.4.8", false},
      {"0.4.8", "0.4.8", false},
      {"0.4.7", "0.4.8", false},
      {"1.0.0", "0.99.99", true},
      {"0.5", "0.4.8", false},
      {"0.5.0.1", "0.4.8", false},
      {"0.5.0", "dev", false},
      {"dev", "0.4.8", false},
      {"+1.0.0", "0.4.8", true},
      {"1.-1.0", "0.4.8", false},
      {"vv1.0.0", "0.4.8", false},
      {"1..0", "0.4.8", false},
      {"", "0.4.8", false},
      {"1.0.0", "v0.9.9-dev", true},
      {"99999999999999999999.0.0", "0.4.8", false},
      {"1.0. 0", "0.4.8", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

// The .old marker goes before the last extension of the file name only, so a dot in a folder name
// such as orvane.d is ignored. The download sits beside the executable as update.download.
TEST(Swap, PreviousExecutableNames) {
  struct Case {
    const char* exe;
    const char* previous;
  } cases[] = {
      {"/Applications/Orvane Link.app/Contents/MacOS/orvane-link",
       "/Applications/Orvane Link.app/Contents/MacOS/orvane-link.old"},
      {"/opt/orvane/orvane-link.exe", "/opt/orvane/orvane-link.old.exe"},
      {"/opt/orvane.d/orvane-link", "/opt/orvane.d/orvane-link.old"},
      {"/opt/name.tar.gz", "/opt/name.tar.old.gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(PreviousPath(c.exe).string(), c.previous);
  EXPECT_EQ(DownloadPath("/opt/orvane/orvane-link").string(), "/opt/orvane/update.download");
}

// Swap moves the executable to its previous path, replacing the older one there, and then moves
// the download into the executable's place.
TEST(Swap, SwapsAndPutsTheExecutableBackWhenItCannot) {
  testing::TempDir dir;
  const fs::path exe = dir.path() / "orvane-link";
  const fs::path download = DownloadPath(exe);
  testing::Spit(exe, "old");
  testing::Spit(PreviousPath(exe), "older");
  testing::Spit(download, "new");
  ASSERT_TRUE(Swap(exe, download));
  EXPECT_EQ(testing::Slurp(exe), "new");
  EXPECT_EQ(testing::Slurp(PreviousPath(exe)), "old");
  EXPECT_FALSE(fs::exists(download));

  // The download is gone: the second rename fails and the executable returns.
  auto failed = Swap(exe, download);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("update.download"), std::string::npos);
  EXPECT_EQ(testing::Slurp(exe), "new");

  // No executable: nothing moves.
  testing::Spit(download, "newer");
  // Without an executable the first rename fails and the download stays untouched.
  EXPECT_FALSE(Swap(dir.path() / "missing", download));
  EXPECT_TRUE(fs::exists(download));

  // Cleanup removes the leftover download and the previous executable, and running it again with
  // nothing to remove still succeeds.
  Cleanup(exe);
  EXPECT_FALSE(fs::exists(download));
  EXPECT_FALSE(fs::exists(PreviousPath(exe)));
  EXPECT_EQ(testing::Slurp(exe), "new");
  Cleanup(exe);  // nothing left to remove: no harm
}

}  // namespace
}  // namespace orvane::update
