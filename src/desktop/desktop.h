// The menu-bar application.
#pragma once

#include <string>

#include "base/error.h"

namespace orvane::desktop {

struct Options {
  std::string version;
  std::string server;       // the service's https address, for pairing
  std::string update_url;   // the update manifest's address
  std::string release_key;  // the release public key, standard base64
};

// Runs the application until the person quits. ErrNoDisplay when there is nowhere to show it;
// a second launch tells the running copy and returns ErrAlreadyRunning.
Status Run(const Options& options);

// The desktop program: Run, with ORVANE_SERVER in place of `server` when set. An error prints
// one line "Error: ..." on standard error and gives status 1; a second launch gives 0.
int Main(Options options);

}  // namespace orvane::desktop
