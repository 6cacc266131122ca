#include "tls_identity.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <string>

namespace qfu {

namespace {

namespace ssl = boost::asio::ssl;

// A certificate chain or a key is a few kilobytes; anything much larger is not one.
constexpr std::uintmax_t kMaxPemBytes = 1024 * 1024;

std::string read_pem(const std::filesystem::path& file, const char* what) {
  const std::string name = std::string("the TLS ") + what + " " + file.string();
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (!std::filesystem::exists(status)) throw TlsIdentityError("cannot read " + name + ": there is no such file");
  if (!std::filesystem::is_regular_file(status)) throw TlsIdentityError("cannot read " + name + ": it is not a file");
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) throw TlsIdentityError("cannot read " + name + ": " + ec.message());
  if (size > kMaxPemBytes) throw TlsIdentityError("cannot read " + name + ": it is larger than 1 MiB, not a PEM file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw TlsIdentityError("cannot read " + name + ": permission denied or unreadable");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw TlsIdentityError("cannot read " + name + ": a read failed");
  return text;
}

// OpenSSL's reason for the last failure, its queue emptied.
std::string openssl_reason(const boost::system::error_code& ec) {
  std::string reason = ec.message();
  ERR_clear_error();
  return reason;
}

}  // namespace

std::shared_ptr<TlsIdentity> TlsIdentity::load(const std::filesystem::path& certificate, const std::filesystem::path& key) {
  const std::string chain_text = read_pem(certificate, "certificate");
  std::string key_text = read_pem(key, "key");

  ssl::context context(ssl::context::tls_server);
  SSL_CTX* ctx = context.native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) throw TlsIdentityError("cannot ask for TLS 1.2 at least");
  context.set_options(ssl::context::default_workarounds | ssl::context::no_compression | ssl::context::single_dh_use);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // No pass phrase is asked for (OpenSSL would prompt on the terminal): an encrypted key fails.
  context.set_password_callback([](std::size_t, ssl::context::password_purpose) { return std::string(); });

  boost::system::error_code ec;
  context.use_certificate_chain(boost::asio::buffer(chain_text), ec);
  if (ec)
    throw TlsIdentityError("cannot read the TLS certificate " + certificate.string() + ": " + openssl_reason(ec) +
                           " (a PEM certificate, followed by its intermediate certificates, is expected)");
  const bool encrypted = key_text.find("ENCRYPTED") != std::string::npos;
  context.use_private_key(boost::asio::buffer(key_text), ssl::context::pem, ec);
  OPENSSL_cleanse(key_text.data(), key_text.size());
  if (ec && ERR_GET_LIB(static_cast<unsigned long>(ec.value())) == ERR_LIB_X509 &&
      ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH)
    ec = {};  // a key that reads well but is another's: said below
  if (ec)
    throw TlsIdentityError("cannot read the TLS key " + key.string() + ": " +
                           (encrypted ? std::string("it is encrypted; the server takes an unencrypted PEM key")
                                      : openssl_reason(ec) + " (an unencrypted PEM private key is expected)"));
  if (SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    throw TlsIdentityError("the TLS key " + key.string() + " does not belong to the certificate " + certificate.string());
  }
  return std::make_shared<TlsIdentity>(std::move(context), certificate, key);
}

}  // namespace qfu
