/*
 * Reads a signed update manifest and compares versions. Parse takes a JSON envelope that holds the
 * manifest and its signature as base64. It checks the Ed25519 signature of the decoded manifest
 * bytes against `key`, and only then reads those bytes as manifest JSON, which must carry a
 * version. Newer reads two version strings as three numbers each and compares them.
 */
#include "update/manifest.h"

#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <memory>
#include <optional>

#include "base/base64.h"
#include "base/json.h"

namespace orvane::update {

namespace {

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Plain Ed25519: no pre-hashing, no context.
bool VerifyEd25519(std::string_view key, std::string_view message, std::string_view signature) {
  // Ed25519 public keys are 32 bytes and signatures 64, so other sizes fail before OpenSSL is
  // called.
  if (key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(key), key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, hence the null digest and the one-shot EVP_DigestVerify over
  // the whole message.
  return pkey && ctx &&
         EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(), Bytes(message),
                          message.size()) == 1;
}

// A string member: absent and null read as empty; any other type is an error.
bool ReadString(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<Envelope> ReadEnvelope(std::string_view text) {
  // The parser runs without exceptions, so bad JSON comes back as discarded.
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !(json.is_object() || json.is_null())) return std::nullopt;
  Envelope envelope;
  if (json.is_object() && (!ReadString(json, "manifest", envelope.manifest) ||
                           !ReadString(json, "signature", envelope.signature))) {
    return std::nullopt;
  }
  return envelope;
}

bool ReadFileEntry(const Json& json, File& file) {
  if (json.is_null()) return true;
  if (!json.is_object()) return false;
  if (!ReadString(json, "url", file.url) || !ReadString(json, "sha256", file.sha256)) return false;
  auto size = json.find("size");
  if (size == json.end() || size->is_null()) return true;
  // Unsigned numbers are taken first, so values above INT64_MAX are refused instead of converted;
  // fractions and other types are refused.
  if (size->is_number_unsigned()) {
    if (size->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    file.size = static_cast<int64_t>(size->get<uint64_t>());
    return true;
  }
  if (!size->is_number_integer()) return false;
  file.size = size->get<int64_t>();
  return true;
}

std::optional<Manifest> ReadManifest(std::string_view text) {
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !(json.is_object() || json.is_null())) return std::nullopt;
  Manifest manifest;
  if (json.is_null()) return manifest;
  if (!ReadString(json, "version", manifest.version) ||
      !ReadString(json, "published", manifest.published)) {
    return std::nullopt;
  }
  auto files = json.find("files");
  if (files == json.end() || files->is_null()) return manifest;
  if (!files->is_object()) return std::nullopt;
  for (const auto& [key, value] : files->items()) {
    // operator[] creates the entry before it is read, so a null value leaves a default File under
    // that key.
    if (!ReadFileEntry(value, manifest.files[key])) return std::nullopt;
  }
  return manifest;
}

// A decimal integer with an optional sign, as the usual integer reader takes it; versions
// accept only the non-negative ones.
std::optional<int64_t> ReadNumber(std::string_view text) {
  // std::from_chars accepts no '+', so one is removed here, and a second, as in "++1", is refused.
  // "+7" gives 7, while "-1", "" and "1x" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<std::array<int64_t, 3>> ReadVersion(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // A leading 'v' and anything from the first '-' on are dropped, so "v1.2.3-beta" reads as 1, 2,
  // 3.
  text = text.substr(0, text.find('-'));
  std::array<int64_t, 3> parts{};
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = ReadNumber(text.substr(0, dot));
    if (!number) return std::nullopt;
    parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return parts;
}

}  // namespace

Result<Manifest> Parse(std::string_view text, std::string_view key) {
  auto envelope = ReadEnvelope(text);
  if (!envelope) return Fail("not an update manifest");
  auto manifest_bytes = DecodeBase64(envelope->manifest);
  auto signature = DecodeBase64(envelope->signature);
  if (!manifest_bytes || !signature || !VerifyEd25519(key, *manifest_bytes, *signature)) {
    return Fail(ErrSignature);
  }
  auto manifest = ReadManifest(*manifest_bytes);
  // A manifest without a version is refused even when its signature is valid.
  if (!manifest || manifest->version.empty()) return Fail("the update manifest is malformed");
  return std::move(*manifest);
}

bool Newer(std::string_view candidate, std::string_view current) {
  auto a = ReadVersion(candidate), b = ReadVersion(current);
  // std::array compares part by part, so 1.10.0 is newer than 1.9.9. The suffix is ignored, so
  // 1.2.3-rc is not newer than 1.2.3, and an unreadable version on either side gives false.
  return a && b && *a > *b;
}

}  // namespace orvane::update
