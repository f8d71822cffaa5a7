// Whatever a device sends the stand-in's relay, and whatever is typed at its console, decodes
// or fails with a reason.
#include <cstdlib>

#include "devservice/console.h"
#include "devservice/relay_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::devservice;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto message = DecodeDeviceMessage(text)) {
    if (!message->is_object() || !(*message)["type"].is_string()) std::abort();
    (void)DecodeAuth(*message);
    (void)HelloProblems(*message);
    (void)DecodeResult(*message);
    (void)DecodeFrame(*message);
    (void)DecodeWatching(*message);
  }
  if (auto cmd = ParseConsoleLine(text); cmd && cmd->kind == ConsoleCommand::Kind::kCall) {
    if (cmd->call.name.empty() || cmd->call.arguments.empty()) std::abort();
  }
  return 0;
}
