// The messages between the stand-in's relay and a device: the ones it writes, and the
// decoding of the ones it reads, each with a clear reason when the device sent something
// else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orvane::devservice {

std::string ChallengeMessage(std::string_view nonce);
std::string ReadyMessage();
std::string WatchMessage(bool on);
// {"type":"call","id":…,"payload":{"params":{"name":…,"arguments":…},"level":…,"approval":…}}
// with `arguments` and `approval` (null when empty) written exactly as given.
std::string CallMessage(std::string_view id, std::string_view name, std::string_view arguments,
                        int level, std::string_view approval);

// One message from the device: a JSON object with a string "type".
Result<OrderedJson> DecodeDeviceMessage(std::string_view text);

// The signature of an auth message.
Result<std::string> DecodeAuth(const OrderedJson& message);

// What is wrong with a hello's shape; empty when nothing.
std::vector<std::string> HelloProblems(const OrderedJson& hello);

struct DeviceResult {
  std::string id;
  std::optional<OrderedJson> result;  // set when the device answered with a value
  std::string error;                  // the device's error text otherwise
};
// A result message: a string "id" and exactly one of "result" and a string "error".
Result<DeviceResult> DecodeResult(const OrderedJson& message);

struct FrameSummary {
  int64_t width = 0;
  int64_t height = 0;
  std::string mime;
  size_t bytes = 0;  // of the decoded image
};
// A frame message: "image" in standard base64, "mime", "width" and "height".
Result<FrameSummary> DecodeFrame(const OrderedJson& message);

// The "state" of a watching message.
Result<std::string> DecodeWatching(const OrderedJson& message);

}  // namespace orvane::devservice
