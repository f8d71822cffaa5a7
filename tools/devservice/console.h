// The stand-in's console: one line per command, as typed on its standard input.
//
//   files.list {"path": "~/Orvane"}   a call: the tool, then its arguments as JSON ({} when none)
//   !files.write {...}                the same, approved by the stand-in's passkey
//   level N                           the company level sent with later calls (3 at start)
//   watch on | watch off              start or stop the live screen stream
//   revoke                            disconnect the device for good (close code 4003)
//   hello                             the device's last hello
//   devices                           the paired devices and their connections
//   help                              this list
//
// Results are printed as indented JSON, errors as "error: text".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "devservice/relay.h"

namespace orvane::devservice {

extern const char kConsoleHelp[];

struct ConsoleCommand {
  enum class Kind { kNothing, kCall, kLevel, kWatch, kRevoke, kHello, kDevices, kHelp };
  Kind kind = Kind::kNothing;
  CallRequest call;  // kCall
  int level = 0;     // kLevel
  bool on = false;   // kWatch
};

// Reads one console line; a blank line is kNothing. Errors say what was wrong with the line.
Result<ConsoleCommand> ParseConsoleLine(std::string_view line);

// A call's answer as the console prints it: the result as indented JSON, or "error: text".
std::string FormatAnswer(const CallAnswer& answer);

// Runs one console line against the stand-in and returns what to print (several lines, no
// final line feed; empty when the relay's own lines say it all). Waits for a call's answer, so it
// must not run on the transport's thread.
std::string RunConsoleLine(Server& server, std::string_view line);

}  // namespace orvane::devservice
