/*
 * Tests WhereFroms, which reads a binary property list and returns the non-empty strings of its
 * top array, or its single top string. Files written by an independent writer check agreement with
 * real data. The helpers below build lists byte by byte. Plist lays out objects, an offset table
 * and a 32-byte trailer, and any trailer field can be overridden. Malformed lists must give an
 * empty result, and output size must stay bounded.
 */
#include "check/internal/wherefroms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/files.h"

namespace orvane::check {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Property lists written by Python's plistlib (make_plists.py), with the lists they hold.
TEST(WhereFroms, ReadsWhatAnIndependentWriterWrote) {
  // The folder path comes from the build as a macro.
  std::string dir = ORVANE_CHECK_PLISTS;
  auto expected = nlohmann::json::parse(testing::Slurp(dir + "/expected.json"));
  // At least ten cases are required, so a truncated expected.json cannot pass with few or no
  // checks.
  ASSERT_GE(expected.size(), 10u);
  for (const auto& [name, strings] : expected.items()) {
    std::string data = testing::Slurp(dir + "/" + name + ".bplist");
    ASSERT_FALSE(data.empty()) << name;
    EXPECT_EQ(WhereFroms(data), strings.get<std::vector<std::string>>()) << name;
  }
}

// Keeps the low `bytes` bytes of v, most significant first, and drops any higher bits. For
// example, BigEndian(300, 2) gives 0x01 0x2C.
std::string BigEndian(uint64_t v, int bytes) {
  std::string out(bytes, '\0');
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xFF);
  return out;
}

// An object's marker with its length: in the low bits, or as an integer object after it.
std::string Marker(int kind, uint64_t length) {
  // Lengths up to 14 fit in the low nibble. Longer ones set the nibble to 0xF and follow with an
  // integer object of 2^k bytes. For example, 300 gives k=1 and the bytes 0x1F? with 0x11 0x01
  // 0x2C.
  if (length < 15) return std::string(1, static_cast<char>(kind << 4 | length));
  int k = length < 0x100 ? 0 : length < 0x10000 ? 1 : 2;
  return std::string(1, static_cast<char>(kind << 4 | 0xF)) + static_cast<char>(0x10 | k) +
         BigEndian(length, 1 << k);
}
// Kind 5 is an ASCII string, 6 is UTF-16 counted in 16-bit units, and 0xA is an array of object
// references.
std::string Ascii(std::string_view s) { return Marker(5, s.size()) + std::string(s); }
std::string Utf16(std::initializer_list<uint16_t> units) {
  std::string out = Marker(6, units.size());
  for (uint16_t u : units) out += BigEndian(u, 2);
  return out;
}
// ref_size must match the Plist's ref_size for the references to be read back correctly.
std::string Array(std::initializer_list<uint64_t> refs, int ref_size = 1) {
  std::string out = Marker(0xA, refs.size());
  for (uint64_t r : refs) out += BigEndian(r, ref_size);
  return out;
}

// A property list laid out as a writer would, with any trailer field open to a lie.
struct Plist {
  std::vector<std::string> objects;
  // Left empty, the offsets are the real positions of the objects; set, they replace the table.
  std::optional<std::vector<uint64_t>> offsets;
  int offset_size = 1;
  int ref_size = 1;
  // Left empty, count and table take the true object count and the true table offset.
  std::optional<uint64_t> count;
  uint64_t top = 0;
  std::optional<uint64_t> table;
  std::string magic = "bplist00";

  // Objects follow the 8-byte magic, then comes the offset table. The trailer is 6 unused bytes,
  // the offset and reference sizes, and then the count, top object and table offset as 8 bytes
  // each.
  std::string Encode() const {
    std::string data = magic;
    std::vector<uint64_t> at;
    for (const auto& o : objects) {
      at.push_back(data.size());
      data += o;
    }
    uint64_t table_at = data.size();
    for (uint64_t o : offsets.value_or(at)) data += BigEndian(o, offset_size);
    // These 6 zero bytes are the unused start of the trailer, whose 32 bytes are checked
    // elsewhere.
    data += std::string(6, '\0');
    data += static_cast<char>(offset_size);
    data += static_cast<char>(ref_size);
    data += BigEndian(count.value_or(at.size()), 8);
    data += BigEndian(top, 8);
    data += BigEndian(table.value_or(table_at), 8);
    return data;
  }
};

const std::string kUrl = "https://example.com/a.pkg";

TEST(WhereFroms, BuilderMakesWhatTheReaderAccepts) {
  EXPECT_THAT(WhereFroms(Plist{.objects = {Array({1, 2}), Ascii(kUrl), Ascii("x")}}.Encode()),
              ElementsAre(kUrl, "x"));
  EXPECT_THAT(WhereFroms(Plist{.objects = {Ascii(kUrl)}}.Encode()), ElementsAre(kUrl));
}

struct Lie {
  const char* name;
  std::string data;
};

// Every size, offset and count of the trailer and the objects that does not fit the data
// gives no list, and reads nothing outside it.
TEST(WhereFroms, ListsThatLieGiveNothing) {
  // Object 0 is an array naming object 1, the URL, so the unchanged list reads as kUrl.
  const std::vector<std::string> objects = {Array({1}), Ascii(kUrl)};
  auto with = [&](auto change) {
    Plist p{.objects = objects};
    change(p);
    return p.Encode();
  };
  std::string good = with([](Plist&) {});
  std::vector<Lie> lies = {
      {"empty", ""},
      {"shorter than 40 bytes", "bplist00" + std::string(31, '\0')},
      {"other magic", with([](Plist& p) { p.magic = "bplist01"; })},
      {"cut trailer", good.substr(0, good.size() - 1)},
      {"offset size 0", with([](Plist& p) { p.offset_size = 0; })},
      {"offset size 9", with([](Plist& p) { p.offset_size = 9; })},
      {"reference size 0", with([](Plist& p) { p.ref_size = 0; })},
      {"reference size 9", with([](Plist& p) { p.ref_size = 9; })},
      {"no objects", with([](Plist& p) { p.count = 0; })},
      {"1025 objects", with([](Plist& p) { p.count = 1025; })},
      {"huge count", with([](Plist& p) { p.count = UINT64_MAX; })},
      {"top beyond count", with([](Plist& p) { p.top = 2; })},
      {"top huge", with([](Plist& p) { p.top = UINT64_MAX; })},
      {"table past the end", with([](Plist& p) { p.table = 1 << 20; })},
      {"table huge", with([](Plist& p) { p.table = UINT64_MAX - 3; })},
      {"table does not fit", with([&](Plist& p) { p.table = good.size() - 1; })},
      {"count larger than the table", with([](Plist& p) { p.count = 1000; })},
      {"offset into the magic", with([](Plist& p) {
         // 7 points inside "bplist00".
         p.offsets = {{7, 10}};
       })},
      {"offset into the table", with([](Plist& p) {
         p.offsets = {{100, 10}};
       })},
      {"offset huge", with([](Plist& p) {
         // An offset size of 8 lets UINT64_MAX be written whole.
         p.offset_size = 8;
         p.offsets = {{UINT64_MAX, 10}};
       })},
      {"string longer than the data",
       with([](Plist& p) { p.objects = {Marker(5, 0xFFFFFFFF) + "abc"}; })},
      {"UTF-16 string longer than the data",
       with([](Plist& p) { p.objects = {Marker(6, 0x7FFFFFFF) + "abcd"}; })},
      {"length as a float",
       with([](Plist& p) { p.objects = {"\x5F\x22" + BigEndian(3, 4) + "abc"}; })},
      {"length of 8 bytes",
       with([](Plist& p) { p.objects = {"\x5F\x13" + BigEndian(3, 8) + "abc"}; })},
      {"length read from the offset table",
       [] {
         // The length's integer runs into the offset table and names far more than is there.
         std::string data = "bplist00\x5F\x12";
         // The table at offset 10 names one object at 8, a string marker whose 4-byte length
         // integer starts at the table. Those bytes read 0x08000000, about 134 million, in a
         // 44-byte input.
         std::string trailer = BigEndian(8, 1) + std::string(6, '\0') + "\x01\x01" +
                               BigEndian(1, 8) + BigEndian(0, 8) + BigEndian(10, 8);
         return data + trailer;
       }()},
      {"array longer than the data", with([](Plist& p) {
         p.objects = {Marker(0xA, 0xFFFFFFFF) + "\x01", Ascii(kUrl)};
       })},
      {"dictionary on top", with([](Plist& p) {
         // 0xD1 is a dictionary of one pair, which is neither an array nor a string on top.
         p.objects = {"\xD1\x01\x01", Ascii(kUrl)};
       })},
  };
  for (const Lie& lie : lies) {
    EXPECT_THAT(WhereFroms(lie.data), IsEmpty()) << lie.name;
  }
}

TEST(WhereFroms, ArrayKeepsOnlyTheNonEmptyStringsItReaches) {
  // Object 1 is an empty string and is dropped. Object 2 is "a" and object 4 is "b".
  Plist p{.objects = {Array({1, 7, 0, 2, 3, 4}), Ascii(""), Ascii("a"), "\x10\x05", Ascii("b")}};
  // 7: no such object; 0: the array itself; 3: an integer.
  EXPECT_THAT(WhereFroms(p.Encode()), ElementsAre("a", "b"));
}

TEST(WhereFroms, Utf16WithoutPartnerSurrogatesBecomesReplacementCharacters) {
  // D83D followed by DE00 forms a surrogate pair for U+1F600. The D800 before 'i' and the final
  // DC00 have no partners, so each becomes U+FFFD.
  Plist p{.objects = {Array({1}), Utf16({'h', 0xD83D, 0xDE00, 0xD800, 'i', 0xDC00})}};
  EXPECT_THAT(WhereFroms(p.Encode()), ElementsAre("h\U0001F600\uFFFDi\uFFFD"));
}

TEST(WhereFroms, WideReferencesAndOffsets) {
  // References and offsets are 8 bytes wide here, to check the widest sizes the reader accepts.
  Plist p{.objects = {Array({1}, 8), Ascii(kUrl)}, .offset_size = 8, .ref_size = 8};
  EXPECT_THAT(WhereFroms(p.Encode()), ElementsAre(kUrl));
}

TEST(WhereFroms, OneStringNamedOverAndOverStaysWithinTheDataSize) {
  std::string long_url = "https://example.com/" + std::string(1000, 'a');
  // Offsets reach past 255, so they need 2 bytes. The array names the same URL of about 1 KB 5000
  // times, which would come to about 5 MB if every copy were kept.
  Plist p{.objects = {Marker(0xA, 5000) + std::string(5000, '\x01'), Ascii(long_url)},
          .offset_size = 2};
  std::string data = p.Encode();
  auto list = WhereFroms(data);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), long_url);
  size_t total = 0;
  for (const auto& s : list) total += s.size();
  // The input is about 10 KB, so the reader must stop long before it copies every reference.
  EXPECT_LE(total, 2 * data.size());
}

}  // namespace
}  // namespace orvane::check
