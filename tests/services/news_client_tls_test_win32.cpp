// The news client over wss:// on Windows: the roots come from the system's "ROOT" store. Against a
// TLS WebSocket server of the test's own on 127.0.0.1, whose certificate a CA made here signs: the
// connection is made once that CA is in the current user's ROOT store, and refused while it is not.

// Windows' headers first (the sockets' before the rest, as Asio needs): OpenSSL's undefine the
// names of wincrypt.h that clash with its own.
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "services/news_client.h"
#include "services/tls_roots.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Certificate = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// A certificate for `key`, named `name`, signed by `issuer` (itself when there is none), valid
// from an hour ago for a day: a CA's, or a server's for `alt_names`.
Certificate make_certificate(const std::string& name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                             const std::string& alt_names) {
  static std::atomic<long> serial{1};
  Certificate cert(X509_new());
  X509* x = cert.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(issuer ? issuer : x));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    ASSERT_NE(ext, nullptr) << value;
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (alt_names.empty()) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
    add(NID_subject_key_identifier, "hash");
  } else {
    add(NID_basic_constraints, "CA:FALSE");
    add(NID_ext_key_usage, "serverAuth");
    add(NID_subject_alt_name, alt_names);
  }
  EXPECT_GT(X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()), 0);
  return cert;
}

// A CA and a server certificate for 127.0.0.1 that it signs.
struct TestPki {
  Key ca_key{EVP_EC_gen("P-256")};
  Certificate ca = make_certificate("QFU Windows Test CA", ca_key.get(), nullptr, nullptr, "");
  Key server_key{EVP_EC_gen("P-256")};
  Certificate server = make_certificate("127.0.0.1", server_key.get(), ca.get(), ca_key.get(), "IP:127.0.0.1");

  std::string ca_der() const {
    unsigned char* der = nullptr;
    const int size = i2d_X509(ca.get(), &der);
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return out;
  }
};

// The CA in the current user's ROOT store (in the registry, where Windows keeps the roots a user
// adds) while the object lives.
class TrustedByTheUser {
 public:
  explicit TrustedByTheUser(const std::string& der)
      : store_(CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT")) {
    if (!store_) return;
    CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added_);
    // Written to the registry now (Wine writes a store back only when told or closed).
    if (added_ && !CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr)) {
      CertDeleteCertificateFromStore(added_);
      added_ = nullptr;
    }
  }
  ~TrustedByTheUser() {
    if (added_) CertDeleteCertificateFromStore(added_);  // frees the context too
    if (store_) CertCloseStore(store_, 0);
  }
  TrustedByTheUser(const TrustedByTheUser&) = delete;
  TrustedByTheUser& operator=(const TrustedByTheUser&) = delete;
  bool added() const { return added_ != nullptr; }

 private:
  HCERTSTORE store_;
  PCCERT_CONTEXT added_ = nullptr;
};

// One TLS WebSocket connection on 127.0.0.1 at a time, presenting the server certificate of `pki`;
// "getFirmwares" is answered with a list of one version.
class TlsWsServer {
 public:
  explicit TlsWsServer(const TestPki& pki) : tls_(net::ssl::context::tls_server), acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
    SSL_CTX_use_certificate(tls_.native_handle(), pki.server.get());
    SSL_CTX_use_PrivateKey(tls_.native_handle(), pki.server_key.get());
    serving_ = std::thread([this] { serve(); });
  }
  ~TlsWsServer() {
    stopping_ = true;
    boost::system::error_code ignored;
    tcp::socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(), ignored);
    serving_.join();
  }
  TlsWsServer(const TlsWsServer&) = delete;
  TlsWsServer& operator=(const TlsWsServer&) = delete;
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve() {
    while (!stopping_) {
      boost::system::error_code ec;
      tcp::socket socket(ioc_);
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      beast::websocket::stream<beast::ssl_stream<tcp::socket&>> ws(socket, tls_);
      ws.next_layer().handshake(net::ssl::stream_base::server, ec);
      if (ec) continue;  // the client refused the certificate
      ws.accept(ec);
      if (ec) continue;
      ws.text(true);
      for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        if (ec) break;
        if (beast::buffers_to_string(buffer.data()) != "getFirmwares") continue;
        const std::string answer = R"({"type": "firmwares", "content": [{"name": "V"}]})";
        ws.write(net::buffer(answer), ec);
        if (ec) break;
      }
    }
  }

  net::io_context ioc_;
  net::ssl::context tls_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread serving_;
};

TEST(WindowsTlsRoots, TheSystemStoreGivesRoots) {
  net::ssl::context ctx(net::ssl::context::tls_client);
  ASSERT_NO_THROW(trust_system_roots(ctx.native_handle()));
  EXPECT_GT(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.native_handle()))), 0);
}

TEST(WindowsTlsRoots, AServerOfACaInTheUsersRootStoreIsTrustedAndOfAnotherIsNot) {
  const TestPki pki;
  TlsWsServer server(pki);
  const std::string url = "wss://127.0.0.1:" + std::to_string(server.port());
  {
    // Not in the store: refused, with OpenSSL's reason.
    NewsClient client(url, {"chat"});
    client.initialize();
    auto attempt = std::async(std::launch::async, [&] { client.run(); });
    ASSERT_EQ(attempt.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(test::failure_text([&] { attempt.get(); }),
              "cannot connect: certificate verify failed: unable to get local issuer certificate");
  }
  TrustedByTheUser trusted(pki.ca_der());
  ASSERT_TRUE(trusted.added());
  auto client = std::make_shared<NewsClient>(url, std::vector<std::string>{"chat"});
  client->initialize();
  auto running = std::async(std::launch::async, [client] { client->run(); });
  if (!test::eventually([&] { return client->is_connected() || running.wait_for(0s) == std::future_status::ready; }, 60s) ||
      !client->is_connected()) {
    client->abandon();
    FAIL() << "not connected: " << test::failure_text([&] { running.get(); });
  }
  client->send("getFirmwares");
  ASSERT_TRUE(test::eventually([&] { return !client->get_news()["firmwares"].is_null(); }, 60s));
  EXPECT_EQ(client->get_news()["firmwares"][0]["name"], "V");
  client->close();
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  running.get();
}

}  // namespace
}  // namespace qfu
