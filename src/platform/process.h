// Process plumbing that differs between systems: pipes created close-on-exec in one step
// where the system can, and descriptors that become readable when a child exits. Below the
// base library, so it depends on nothing but the system.
#pragma once

#include <sys/types.h>

namespace orvane::platform {

// Makes a pipe whose two ends are closed in programs this process starts. Returns 0 or an
// errno.
int MakeCloexecPipe(int fds[2]);

// A close-on-exec descriptor that becomes readable when the child `pid` exits, or -1 where
// the system has none (then the caller polls the child).
int OpenExitDescriptor(pid_t pid);

}  // namespace orvane::platform
