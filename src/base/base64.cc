/*
 * Encodes and decodes base64 in the standard and URL-safe alphabets through one encoder and one
 * decoder, each given the alphabet and whether padding is used. The encoder sizes its output up
 * front and fills it, turning three bytes into four characters. The decoder builds a reverse table
 * for the alphabet, strips and checks the padding, then folds six bits per character into bytes.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace orvane {

namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode(std::string_view data, std::string_view alphabet, bool pad) {
  size_t whole = data.size() / 3, rest = data.size() % 3;
  // For example, 5 bytes give whole = 1 and rest = 2: padded that is 8 characters ending in one
  // '=', unpadded it is 4 + 3 = 7.
  std::string out(whole * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '=');
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  // Written through a pointer into a sized string: appending a character at a time checks
  // the capacity every time, which doubles the cost of a screenshot's encoding.
  char* o = out.data();
  const char* a = alphabet.data();
  for (size_t i = 0; i < whole * 3; i += 3, o += 4) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    o[0] = a[v >> 18 & 63];
    o[1] = a[v >> 12 & 63];
    o[2] = a[v >> 6 & 63];
    o[3] = a[v & 63];
  }
  if (rest == 0) return out;
  size_t i = whole * 3;
  // Missing bytes count as zero. With rest 1 only two characters are written; when padded, the
  // remaining two stay '='.
  uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
  o[0] = a[v >> 18 & 63];
  o[1] = a[v >> 12 & 63];
  if (rest == 2) o[2] = a[v >> 6 & 63];
  return out;  // the padding is there from the start
}

std::optional<std::string> Decode(std::string_view text, std::string_view alphabet, bool pad) {
  std::array<int8_t, 256> value;
  value.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) value[static_cast<unsigned char>(alphabet[i])] = i;

  size_t padding = 0;
  if (pad) {
    // Padded text must come in whole groups of four, and at most two trailing '=' are stripped.
    if (text.size() % 4 != 0) return std::nullopt;
    while (padding < 2 && !text.empty() && text.back() == '=') {
      text.remove_suffix(1);
      ++padding;
    }
  }
  // A single leftover character carries only 6 bits, which is less than one byte.
  if (text.size() % 4 == 1) return std::nullopt;
  // For example, "QQ==" strips to "QQ" of size 2, so exactly two '=' were required. "QQ=" already
  // fails the length check above.
  if (pad && padding != (4 - text.size() % 4) % 4) return std::nullopt;

  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int8_t v = value[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // A byte is emitted once 8 bits are buffered. Only the low bits of acc are read, and any
      // bits left over at the end are dropped.
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  return out;
}

}  // namespace

std::string EncodeBase64(std::string_view data) { return Encode(data, kStd, true); }
std::string EncodeBase64Url(std::string_view data) { return Encode(data, kUrl, false); }
std::optional<std::string> DecodeBase64(std::string_view text) { return Decode(text, kStd, true); }
std::optional<std::string> DecodeBase64Url(std::string_view text) {
  return Decode(text, kUrl, false);
}

}  // namespace orvane
