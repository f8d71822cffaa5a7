// The relay's messages: decoding what arrives (the envelope and a call's payload) and
// encoding what the client sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "relay/call.h"

namespace orvane::relay {

// One incoming message. Every key is optional; keys of other names are ignored.
struct Envelope {
  std::string type;
  std::string nonce;    // challenge
  std::string id;       // call
  std::string payload;  // call: the raw JSON text; empty when absent
  bool on = false;      // watch
  bool operator==(const Envelope&) const = default;
};

// Fails on anything but one JSON object whose known keys have their types (a string, or
// null, for "type", "nonce" and "id"; a boolean or null for "on").
Result<Envelope> DecodeEnvelope(std::string_view message);

// The text a call that cannot be decoded is answered with.
inline constexpr char kInvalidCall[] = "invalid call";

// {"params": {"name", "arguments"}, "level", "approval"} into a Call; fails with "invalid call"
// when the payload has another form or the name is empty.
Result<Call> DecodeCall(std::string_view payload);

// How long sending one encoded message may take: 10 seconds and one more for every whole
// 256 KiB, at most 55 seconds.
std::chrono::seconds WriteLimit(size_t bytes);

std::string AuthMessage(std::string_view signature);
// {"type": "result", "id", "result"} with the value, or {..., "error"} with the error's text.
std::string ResultMessage(std::string_view id, const Result<Json>& answer);

}  // namespace orvane::relay
