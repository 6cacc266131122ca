#pragma once
// The news server's TLS identity: its certificate chain and private key, both PEM files, as a
// server context that speaks TLS 1.2 and later. Loaded at start, and again when the operator asks
// (SIGHUP), so a renewed certificate is taken without a restart: connections made afterwards get
// the new one, those open keep theirs.

#include <filesystem>
#include <memory>
#include <stdexcept>

#include <boost/asio/ssl/context.hpp>

namespace qfu {

class TlsIdentity {
 public:
  // Throws TlsIdentityError saying which file cannot be read and why, or that the key does not
  // belong to the certificate. An encrypted key is refused: a server has no one to type its
  // pass phrase.
  static std::shared_ptr<TlsIdentity> load(const std::filesystem::path& certificate, const std::filesystem::path& key);

  boost::asio::ssl::context& context() { return context_; }
  const std::filesystem::path& certificate_file() const { return certificate_; }
  const std::filesystem::path& key_file() const { return key_; }

  explicit TlsIdentity(boost::asio::ssl::context context, std::filesystem::path certificate, std::filesystem::path key)
      : context_(std::move(context)), certificate_(std::move(certificate)), key_(std::move(key)) {}

 private:
  boost::asio::ssl::context context_;
  std::filesystem::path certificate_, key_;
};

class TlsIdentityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qfu
