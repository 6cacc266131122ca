#include "services/tls_roots.h"

#include <openssl/ssl.h>

#include "platform/failure.h"

namespace qfu {

void trust_system_roots(SSL_CTX* ctx) {
  // The file and the folder are looked at when a certificate is checked: a missing one is no
  // failure here (the check fails then, with OpenSSL's reason).
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) throw Failure("cannot use the system's certificate authorities");
}

}  // namespace qfu
