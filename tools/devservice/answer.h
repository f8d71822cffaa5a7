// An HTTP answer of the stand-in: a status and a JSON body.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace orvane::devservice {

struct Answer {
  int status = 200;
  std::string body;
};

inline Answer JsonAnswer(int status, const OrderedJson& j) { return {status, EncodeJson(j)}; }

// {"error": text}
inline Answer ErrorAnswer(int status, std::string_view text) {
  OrderedJson j;
  j["error"] = text;
  return JsonAnswer(status, j);
}

}  // namespace orvane::devservice
