// Messages from the relay: the envelope, then a call's payload, then the answer built from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "relay/internal/json_members.h"
#include "relay/internal/wire.h"

using orvane::Json;
using orvane::Result;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view message(reinterpret_cast<const char*>(data), size);
  // Every object a full JSON parser accepts is read by the raw reader too. (The full parser
  // takes a NUL byte for the end of its input, so text with one is not compared.)
  size_t first = message.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && message[first] == '{' &&
      message.find('\0') == std::string_view::npos && Json::accept(message) &&
      !orvane::relay::ReadObject(message)) {
    __builtin_trap();
  }
  auto env = orvane::relay::DecodeEnvelope(message);
  if (!env) return 0;
  auto call = orvane::relay::DecodeCall(env->payload);
  if (call && call->name.empty()) __builtin_trap();  // a decoded call always names its tool
  std::string answer = orvane::relay::ResultMessage(
      env->id, call ? Result<Json>(Json(call->name)) : Result<Json>(orvane::Fail(call.error())));
  if (!Json::accept(answer)) __builtin_trap();  // what goes back is always JSON
  return 0;
}
