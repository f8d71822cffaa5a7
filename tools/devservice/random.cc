#include "devservice/random.h"

#include <openssl/rand.h>

#include <cstdlib>

namespace orvane::devservice {

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  // Without randomness every code, nonce and key would be guessable: stop rather than go on.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    std::abort();
  }
  return out;
}

}  // namespace orvane::devservice
