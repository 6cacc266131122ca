#pragma once
// Certificate authorities and server certificates of a test's own, made with the openssl command
// in a scratch folder: a CA's certificate is what SSL_CERT_FILE names for the program under test,
// a server's certificate and key are what the test's TLS server (nginx) presents.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_helpers.h"
#include "support/tool_process.h"

namespace qfu::test {

class TestCertificates {
 public:
  static constexpr const char* kOpenssl = "/usr/bin/openssl";

  // A server's certificate and its key, as files.
  struct Server {
    std::filesystem::path certificate, key;
  };

  TestCertificates() : folder_(scratch_folder("qfu-certificates-")) {
    if (!std::filesystem::exists(kOpenssl))
      throw std::runtime_error(std::string(kOpenssl) + " is missing: scripts/packages-test.txt installs openssl");
  }
  ~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // A self-signed CA of its own; returns its certificate (PEM).
  std::filesystem::path make_ca(const std::string& name) {
    write(name + ".cnf", "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " + name +
                             "\n[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                             "subjectKeyIdentifier = hash\n");
    openssl({"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             path(name + ".key"), "-out", path(name + ".pem"), "-days", "3", "-config", path(name + ".cnf"), "-extensions",
             "ca"});
    return folder_ / (name + ".pem");
  }

  // A server certificate signed by the CA `ca` (made before), for the names and addresses of
  // `alt_names` (subjectAltName entries such as "DNS:localhost", "IP:127.0.0.1"), valid from now
  // for `days` (-1: it ended a day before it began, so it has expired).
  Server make_server(const std::string& name, const std::string& ca, const std::string& alt_names, int days = 3) {
    write(name + ".cnf", "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " + name + "\n");
    write(name + ".ext",
          "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\nextendedKeyUsage = serverAuth\n"
          "subjectAltName = " + alt_names + "\n");
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             path(name + ".key"), "-out", path(name + ".csr"), "-config", path(name + ".cnf")});
    openssl({"x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".pem"), "-CAkey", path(ca + ".key"),
             "-CAcreateserial", "-out", path(name + ".pem"), "-days", std::to_string(days), "-extfile",
             path(name + ".ext")});
    return {folder_ / (name + ".pem"), folder_ / (name + ".key")};
  }

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::string path(const std::string& file) const { return (folder_ / file).string(); }
  void write(const std::string& file, const std::string& text) const { std::ofstream(folder_ / file) << text; }
  void openssl(std::vector<std::string> args) const {
    args.insert(args.begin(), kOpenssl);
    const std::string log = path("openssl.log");
    ToolProcess run(args, log);
    const auto status = run.wait_for(std::chrono::seconds(60));
    if (status != 0) throw std::runtime_error("openssl " + args[1] + " failed: see " + log);
  }

  std::filesystem::path folder_;
};

}  // namespace qfu::test
