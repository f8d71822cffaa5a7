// The hello message: the state announced to the relay after each ready and on each change.
#pragma once

#include "base/json.h"
#include "relay/call.h"

namespace orvane::relay {

// {"type": "hello", "level", "version", "session" (null when none), "paused" (only while a
// pause is in force)}. Times are RFC 3339 in the local zone, with a fraction only when there is
// one.
OrderedJson HelloMessage(const Hello& hello);

}  // namespace orvane::relay
