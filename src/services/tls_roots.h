#pragma once
// The certificate authorities that the news connection's TLS trusts: the system's roots.
// POSIX: OpenSSL's default places, which the variables SSL_CERT_FILE and SSL_CERT_DIR replace.
// Windows: the certificates of the system's "ROOT" store (the machine's and the user's).

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace qfu {

// Adds the system's roots to `ctx`'s store. Throws Failure when none can be added.
void trust_system_roots(ssl_ctx_st* ctx);

}  // namespace qfu
