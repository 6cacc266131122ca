#pragma once
// The cryptography library (libsodium): its digests and signature checks pick the fastest code for
// the processor once, when it is started. Every user calls start_crypto_library() first; the first
// call starts it, from whichever thread, and the others wait for it or return at once.

namespace qfu {

// Throws Failure("the cryptography library cannot start") when it cannot.
void start_crypto_library();

}  // namespace qfu
