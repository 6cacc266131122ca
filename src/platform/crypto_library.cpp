#include "platform/crypto_library.h"

#include <sodium/core.h>

#include "platform/failure.h"

namespace qfu {

void start_crypto_library() {
  // A function's static is made once, the other threads waiting meanwhile.
  static const bool started = sodium_init() >= 0;
  if (!started) throw Failure("the cryptography library cannot start");
}

}  // namespace qfu
