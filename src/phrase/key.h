// A public key in the member names of a JSON Web Key, with every value kept exactly as the
// service sent it.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace orvane::phrase {

struct Key {
  std::string kty;  // "EC", "OKP" or "RSA"
  std::string crv;  // EC and OKP: curve name
  std::string x;    // EC: x coordinate; OKP: the public key
  std::string y;    // EC: y coordinate
  std::string n;    // RSA modulus
  std::string e;    // RSA public exponent

  // The canonical text: "EC|crv|x|y", "OKP|crv|x", and "RSA|n|e" for any other type.
  std::string text() const;

  bool operator==(const Key&) const = default;
};

// "kty" is always written; the other members are left out when empty.
OrderedJson ToJson(const Key& key);
// Missing members read as empty; a member that is not a string is an error.
Result<Key> KeyFromJson(const Json& json);

}  // namespace orvane::phrase
