// Compiled by the build's checks, never linked: with DROP defined it drops a Status and a
// Result, which must not build; without, it must.
#include "base/error.h"

namespace {

orvane::Status Save() { return {}; }
orvane::Result<int> Count() { return 1; }

}  // namespace

int Use() {
#ifdef DROP
  Save();
  Count();
#else
  (void)Save();
#endif
  return *Count();
}
