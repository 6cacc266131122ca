#include "services/tls_roots.h"

// Windows' headers first: OpenSSL's undefine the names of wincrypt.h that clash with its own.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <spdlog/spdlog.h>

#include "platform/failure.h"

namespace qfu {

namespace {

// Adds each certificate of `store` to `trusted`; counts those added and those that cannot be read.
void add_certificates(HCERTSTORE store, X509_STORE* trusted, int& added, int& unreadable) {
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert;
       cert = CertEnumCertificatesInStore(store, cert)) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (!x509) {
      ++unreadable;
      continue;
    }
    // A certificate already there (the same root in two stores) is no failure.
    if (X509_STORE_add_cert(trusted, x509) == 1) ++added;
    X509_free(x509);
  }
}

}  // namespace

void trust_system_roots(SSL_CTX* ctx) {
  X509_STORE* trusted = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  int unreadable = 0;
  // The system's "ROOT" store: the machine's roots and those the user added.
  HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
  if (!system) throw Failure("cannot open the system's store of root certificates");
  add_certificates(system, trusted, added, unreadable);
  CertCloseStore(system, 0);
  ERR_clear_error();  // what a certificate that was refused left behind
  if (unreadable > 0) spdlog::debug("{} root certificates of the system's store could not be read", unreadable);
  if (added == 0) throw Failure("the system's store holds no root certificate");
}

}  // namespace qfu
