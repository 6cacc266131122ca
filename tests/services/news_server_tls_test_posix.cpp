// The news server speaking TLS itself (a certificate of the test's own CA, trusted through
// SSL_CERT_FILE): the tool's news client over wss://, archives over https:// whole, in ranges and
// pipelined on one connection that ends with TLS's own close; handshakes that fail or never come;
// the identity's files checked when they are read; and the program's options, with a renewed
// certificate taken on SIGHUP.

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <gtest/gtest.h>

#include "news_server.h"
#include "services/loopback_sockets.h"
#include "services/news_client.h"
#include "services/news_server_process.h"
#include "services/test_certificates.h"
#include "support/test_helpers.h"
#include "tls_identity.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;

// A TLS connection of the test's own to "HOST:PORT", the peer checked against the roots that
// SSL_CERT_FILE names; `max_version` caps what the client offers.
class TlsTestClient {
 public:
  explicit TlsTestClient(const std::string& address, int max_version = 0) : context_(ssl::context::tls_client) {
    context_.set_default_verify_paths();
    context_.set_verify_mode(ssl::verify_peer);
    if (max_version) SSL_CTX_set_max_proto_version(context_.native_handle(), max_version);
    stream_.emplace(test::connect_tcp(ioc_, address), context_);
    host_ = address.substr(0, address.rfind(':'));
    SSL_set_tlsext_host_name(stream_->native_handle(), host_.c_str());
    SSL_set1_host(stream_->native_handle(), host_.c_str());
  }

  beast::error_code handshake() {
    beast::error_code ec;
    stream_->handshake(ssl::stream_base::client, ec);
    return ec;
  }
  // The common name of the certificate that the server presented.
  std::string peer_name() {
    X509* peer = SSL_get_peer_certificate(stream_->native_handle());
    if (!peer) return "";
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
    X509_free(peer);
    return name;
  }
  void send(const std::string& raw) { net::write(*stream_, net::buffer(raw)); }
  http::response<http::string_body> read() {
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::uint64_t(1) << 30);
    http::read(*stream_, buffer_, parser);
    return parser.release();
  }
  // How the connection ends once every response has been read: eof when the server ended the TLS
  // session with its close_notify, stream_truncated when it only closed the TCP connection.
  beast::error_code read_to_end() {
    char chunk[4096];
    beast::error_code ec;
    while (!ec) stream_->read_some(net::buffer(chunk), ec);
    return ec;
  }

 private:
  net::io_context ioc_;
  ssl::context context_;
  std::optional<ssl::stream<net::ip::tcp::socket>> stream_;
  std::string host_;
  beast::flat_buffer buffer_;
};

std::string get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

class TlsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    certificates.make_ca("test-ca");
    identity = certificates.make_server("localhost", "test-ca", "DNS:localhost,IP:127.0.0.1");
    ::setenv("SSL_CERT_FILE", (certificates.folder() / "test-ca.pem").c_str(), 1);
    archives = test::scratch_folder("qfu-tls-archives-");
    big = test::seeded_bytes(3 * 1024 * 1024 + 17, 7);
    std::ofstream(archives / "big.zip", std::ios::binary) << big;
    std::ofstream(archives / "small.zip", std::ios::binary) << "0123456789abcdef";
  }
  void TearDown() override {
    server.reset();
    ::unsetenv("SSL_CERT_FILE");
    fs::remove_all(archives);
  }

  void start(NewsServerLimits limits = {}) {
    NewsServerOptions options;
    options.catalogue = Json::parse(R"({"news": [{"type": "info", "message": "hi"}],
        "firmwares": [{"name": "V", "tag": [], "url": "{base}/small.zip", "details": []}]})");
    options.archives = archives;
    options.limits = limits;
    options.tls = TlsIdentity::load(identity.certificate, identity.key);
    server = std::make_unique<NewsServer>(options);
    server->start();
  }
  std::string address() const { return "localhost:" + std::to_string(server->port()); }

  test::TestCertificates certificates;
  test::TestCertificates::Server identity;
  fs::path archives;
  std::string big;
  std::unique_ptr<NewsServer> server;
};

// The tool's own news client: the requests answered, the archive links on https://, a push
// unasked, and the closing handshake ending the run.
TEST_F(TlsServerTest, TheToolsNewsClientSpeaksWssWithTheServerItself) {
  start();
  auto client = std::make_shared<NewsClient>("wss://" + address(), std::vector<std::string>{"http-only"});
  client->initialize();
  auto running = std::async(std::launch::async, [client] { client->run(); });
  ASSERT_TRUE(test::eventually([&] { return client->is_connected() && server->session_count() == 1; }));
  client->send("getNews");
  client->send("getFirmwares");
  ASSERT_TRUE(test::eventually([&] { return !client->get_news()["firmwares"].is_null(); }));
  EXPECT_EQ(client->get_news()["news"][0]["message"], "hi");
  EXPECT_EQ(client->get_news()["firmwares"][0]["url"], "https://127.0.0.1:" + std::to_string(server->port()) + "/small.zip");
  EXPECT_EQ(server->base_url(), "https://127.0.0.1:" + std::to_string(server->port()));

  server->set_catalogue(Json::parse(R"({"news": [], "firmwares": [{"name": "W", "tag": [], "url": "u", "details": []}]})"));
  server->push();
  ASSERT_TRUE(test::eventually([&] { return client->get_news()["firmwares"][0]["name"] == "W"; }));
  client->close();
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  running.get();
  EXPECT_TRUE(test::eventually([&] { return server->session_count() == 0; }));
}

// Requests pipelined on one TLS connection, with a stray line end between them, are answered in
// turn and whole (a 3 MiB archive, a range of another, a 304); the last one's Connection: close
// ends the TLS session with the server's close_notify, not with a bare TCP close.
TEST_F(TlsServerTest, ArchivesComeWholeInRangesAndInTurnOnOneConnection) {
  start();
  TlsTestClient client(address());
  ASSERT_FALSE(client.handshake());
  client.send(get("/big.zip") + "\r\n" + get("/small.zip", "Range: bytes=4-9\r\n"));
  const auto whole = client.read();
  EXPECT_EQ(whole.result(), http::status::ok);
  EXPECT_EQ(whole.body().size(), big.size());
  EXPECT_TRUE(whole.body() == big);
  const auto part = client.read();
  EXPECT_EQ(part.result(), http::status::partial_content);
  EXPECT_EQ(part.body(), "456789");
  EXPECT_EQ(part[http::field::content_range], "bytes 4-9/16");

  client.send(get("/small.zip", "If-None-Match: " + std::string(part[http::field::etag]) + "\r\nConnection: close\r\n"));
  EXPECT_EQ(client.read().result(), http::status::not_modified);
  EXPECT_EQ(client.read_to_end(), net::error::eof);
}

// A client that speaks plain HTTP to the TLS port, one that never begins its handshake and one
// that offers only TLS 1.1 each lose their connection; the server goes on serving.
TEST_F(TlsServerTest, HandshakesThatFailOrNeverComeEndTheirConnection) {
  NewsServerLimits limits;
  limits.request_timeout = 300ms;
  start(limits);

  {
    net::io_context ioc;
    auto plain = test::connect_tcp(ioc, address());
    net::write(plain, net::buffer(get("/small.zip")));
    std::size_t received = 0;
    EXPECT_TRUE(test::reads_to_end(plain, &received));
    EXPECT_LT(received, 64u);  // an alert at most, never the file
  }
  {
    net::io_context ioc;
    auto silent = test::connect_tcp(ioc, address());
    EXPECT_TRUE(test::reads_to_end(silent, nullptr, 5s));  // closed after the request time
    EXPECT_TRUE(test::eventually([&] { return server->stats().timed_out >= 1; }));
  }
  {
    TlsTestClient old(address(), TLS1_1_VERSION);
    EXPECT_TRUE(old.handshake());
  }
  TlsTestClient client(address());
  ASSERT_FALSE(client.handshake());
  client.send(get("/small.zip"));
  EXPECT_EQ(client.read().body(), "0123456789abcdef");
  EXPECT_TRUE(test::eventually([&] { return server->stats().connections == 1; }));
}

// The identity's files are checked when they are read, each refusal naming the file and why.
TEST(TlsIdentityTest, EachFileIsCheckedWhenItIsRead) {
  test::TestCertificates certificates;
  certificates.make_ca("ca");
  const auto mine = certificates.make_server("mine", "ca", "DNS:localhost");
  const auto other = certificates.make_server("other", "ca", "DNS:localhost");
  const fs::path folder = certificates.folder();
  std::ofstream(folder / "not-pem.txt") << "hello\n";
  ASSERT_EQ(test::ToolProcess({test::TestCertificates::kOpenssl, "pkey", "-in", mine.key.string(), "-aes256", "-passout",
                               "pass:secret", "-out", (folder / "encrypted.key").string()})
                .wait_for(30s),
            0);
  EXPECT_EQ(TlsIdentity::load(mine.certificate, mine.key)->certificate_file(), mine.certificate);

  struct Case {
    fs::path certificate, key;
    std::string says;
  } cases[] = {
      {folder / "missing.pem", mine.key, "cannot read the TLS certificate " + (folder / "missing.pem").string() + ": there is no such file"},
      {mine.certificate, folder / "missing.key", "cannot read the TLS key " + (folder / "missing.key").string() + ": there is no such file"},
      {folder, mine.key, "cannot read the TLS certificate " + folder.string() + ": it is not a file"},
      {folder / "not-pem.txt", mine.key, "cannot read the TLS certificate " + (folder / "not-pem.txt").string() + ": "},
      {mine.certificate, folder / "not-pem.txt", "cannot read the TLS key " + (folder / "not-pem.txt").string() + ": "},
      {mine.certificate, other.key, "the TLS key " + other.key.string() + " does not belong to the certificate " + mine.certificate.string()},
      {mine.certificate, folder / "encrypted.key", "cannot read the TLS key " + (folder / "encrypted.key").string() + ": it is encrypted; the server takes an unencrypted PEM key"},
  };
  for (const Case& c : cases) {
    std::string failure = "(loaded)";
    try {
      TlsIdentity::load(c.certificate, c.key);
    } catch (const TlsIdentityError& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure.rfind(c.says, 0), 0u) << failure;
  }
}

// The program: --tls-cert and --tls-key go together; a key of another certificate is refused at
// start; SIGHUP takes a renewed certificate for the connections made afterwards, and a broken one
// is refused with the renewed one kept.
TEST_F(TlsServerTest, TheProgramTakesARenewedCertificateOnSighup) {
  const fs::path catalogue = archives / ".catalogue.json";
  std::ofstream(catalogue) << R"({"news": [], "firmwares": []})";
  const auto other = certificates.make_server("renewed", "test-ca", "DNS:localhost,IP:127.0.0.1");

  const auto alone = test::run_program({test::kNewsServerProgram, "--tls-cert", identity.certificate.string()});
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("--tls-cert and --tls-key go together"), std::string::npos) << alone.err;
  const auto mismatched = test::run_program({test::kNewsServerProgram, "--catalogue", catalogue.string(), "--tls-cert",
                                             identity.certificate.string(), "--tls-key", other.key.string()});
  EXPECT_EQ(mismatched.status, 1);
  EXPECT_EQ(mismatched.err, "news-server: the TLS key " + other.key.string() + " does not belong to the certificate " +
                                identity.certificate.string() + "\n");

  // The files a renewal replaces in place.
  const fs::path cert = archives / ".cert.pem", key = archives / ".key.pem";
  fs::copy_file(identity.certificate, cert);
  fs::copy_file(identity.key, key);
  test::ServerProcess program({"--catalogue", catalogue.string(), "--archives", archives.string(),
                               "--tls-cert", cert.string(), "--tls-key", key.string()});
  const std::string listening = program.address();
  ASSERT_NE(listening, "") << program.error_text();
  const std::string at = "localhost:" + listening.substr(listening.rfind(':') + 1);
  auto presented = [&] {
    TlsTestClient client(at);
    return client.handshake() ? std::string("(failed)") : client.peer_name();
  };
  EXPECT_EQ(presented(), "localhost");

  fs::copy_file(other.certificate, cert, fs::copy_options::overwrite_existing);
  fs::copy_file(other.key, key, fs::copy_options::overwrite_existing);
  ::kill(program.pid(), SIGHUP);
  EXPECT_EQ(program.read_line(), "certificate reloaded");
  EXPECT_EQ(program.read_line(), "pushed");
  EXPECT_EQ(presented(), "renewed");

  std::ofstream(key, std::ios::trunc) << "broken\n";
  ::kill(program.pid(), SIGHUP);
  EXPECT_EQ(program.read_line(), "pushed");  // the catalogue's line: the certificate's did not come
  EXPECT_TRUE(test::eventually([&] { return program.error_text().find("still presenting the certificate read before") != std::string::npos; }))
      << program.error_text();
  EXPECT_EQ(presented(), "renewed");
}

}  // namespace
}  // namespace qfu
