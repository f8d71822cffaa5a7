/*
 * Gives a Key its canonical text and converts it to and from JSON. ToJson drops empty members, and
 * KeyFromJson reads missing or null members as empty, so a Key written and read back compares
 * equal.
 */
#include "phrase/key.h"

namespace orvane::phrase {

std::string Key::text() const {
  if (kty == "EC") return "EC|" + crv + "|" + x + "|" + y;
  if (kty == "OKP") return "OKP|" + crv + "|" + x;
  // Any kty other than EC or OKP falls through to the RSA form, unknown types included, and only n
  // and e enter the text.
  return "RSA|" + n + "|" + e;
}

OrderedJson ToJson(const Key& key) {
  OrderedJson j;
  j["kty"] = key.kty;
  auto put = [&](const char* name, const std::string& value) {
    // Leaves empty members out, so the members of other key types never appear in the JSON.
    if (!value.empty()) j[name] = value;
  };
  put("crv", key.crv);
  put("x", key.x);
  put("y", key.y);
  put("n", key.n);
  put("e", key.e);
  return j;
}

Result<Key> KeyFromJson(const Json& json) {
  // A JSON null gives a default Key with every member empty, not an error.
  if (json.is_null()) return Key{};
  if (!json.is_object()) return Fail("the key is not a JSON object");
  Key key;
  // Each member name is paired with the field it fills, so one loop reads all six; other members
  // in the object are ignored.
  for (auto [name, field] : {std::pair{"kty", &key.kty}, {"crv", &key.crv}, {"x", &key.x},
                             {"y", &key.y}, {"n", &key.n}, {"e", &key.e}}) {
    auto it = json.find(name);
    if (it == json.end() || it->is_null()) continue;
    if (!it->is_string()) return Failf("the key's {:?} is not a string", name);
    *field = it->get<std::string>();
  }
  return key;
}

}  // namespace orvane::phrase
