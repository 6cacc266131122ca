// The news client over wss://: nginx with a certificate of the test's own CA (trusted through
// SSL_CERT_FILE) before a news server. What the plain connection does holds over TLS too: the
// requests and their answers, the closing handshake, abandon() at once, also amid a TLS handshake
// that the peer never finishes.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "news_server.h"
#include "services/fake_port_lister.h"
#include "services/loopback_acceptor.h"
#include "services/loopback_nginx.h"
#include "services/network_manager.h"
#include "services/news_client.h"
#include "services/recording_host.h"
#include "services/test_certificates.h"
#include "support/test_helpers.h"
#include "support/tool_process.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

class TlsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    certificates.make_ca("test-ca");
    const auto cert = certificates.make_server("localhost", "test-ca", "DNS:localhost");
    ::setenv("SSL_CERT_FILE", (certificates.folder() / "test-ca.pem").c_str(), 1);
    server.start();
    nginx = std::make_unique<test::LoopbackNginx>(
        "location / { proxy_pass http://127.0.0.1:" + std::to_string(server.port()) +
            "; proxy_http_version 1.1; proxy_set_header Upgrade $http_upgrade; proxy_set_header Connection \"upgrade\"; }\n"
            "    ssl_certificate " + cert.certificate.string() + ";\n    ssl_certificate_key " + cert.key.string() + ";\n",
        "", 0, "ssl");
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // A client of nginx, running on a thread of its own, connected.
  std::shared_ptr<NewsClient> connect() {
    auto client = std::make_shared<NewsClient>("wss://localhost:" + std::to_string(nginx->port()),
                                               std::vector<std::string>{"http-only", "chat"});
    client->initialize();
    running = std::async(std::launch::async, [client] { client->run(); });
    EXPECT_TRUE(test::eventually([&] { return client->is_connected() && server.session_count() == 1; }));
    return client;
  }

  test::TestCertificates certificates;
  NewsServer server{{.catalogue = Json::parse(R"({"news": [], "firmwares": [{"name": "V", "tag": [], "url": "{base}/V.zip"}]})"),
                     .archives = {}}};
  std::unique_ptr<test::LoopbackNginx> nginx;
  std::future<void> running;
};

TEST_F(TlsClientTest, AnswersComeAndTheClosingHandshakeEndsTheRun) {
  auto client = connect();
  client->send("getNews");
  client->send("getFirmwares");
  ASSERT_TRUE(test::eventually([&] { return !client->get_news()["firmwares"].is_null(); }));
  EXPECT_EQ(client->get_news()["firmwares"][0]["name"], "V");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"getNews", "getFirmwares"}));
  // The server pushes unasked over TLS as well.
  server.set_catalogue(Json::parse(R"({"news": [], "firmwares": [{"name": "W"}]})"));
  server.push();
  ASSERT_TRUE(test::eventually([&] { return client->get_news()["firmwares"][0]["name"] == "W"; }));

  client->close();
  EXPECT_THROW(client->send("getNews"), ConnectionClosed);
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  running.get();  // a closed connection is a normal end
  EXPECT_FALSE(client->is_connected());
  EXPECT_TRUE(test::eventually([&] { return server.session_count() == 0; }));
}

TEST_F(TlsClientTest, AbandonEndsARunningConnectionAtOnce) {
  auto client = connect();
  client->abandon();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  running.get();  // once opened, giving up is a normal end
  EXPECT_FALSE(client->is_connected());
}

// The window's services on a net.conf that names a wss:// server: connected, the list shown,
// and "Reconnect to remote" closes the TLS connection and makes a new one.
TEST_F(TlsClientTest, TheServicesConnectShowTheListAndReconnectOverWss) {
  const auto folder = test::scratch_folder("qfu-wss-services-");
  std::ofstream(folder / "net.conf") << Json{{"news", {{"server", "wss://localhost:" + std::to_string(nginx->port())}}}}.dump();
  test::RecordingHost host;
  {
    NetworkManager manager{host, {.port_lister = std::make_shared<test::FakePortLister>(), .round_interval = 10ms}};
    manager.start_services(folder / "net.conf");
    EXPECT_TRUE(host.await_panel({"success", "Connecting remote end successfully!\n"}));
    EXPECT_TRUE(host.await([](const auto& s) { return s.items == std::vector<std::string>{" V"}; }));
    manager.reconnect_to_remote();
    EXPECT_TRUE(host.await_panel({"success", "Reconnecting remote end successfully!\n"}));
    // The old connection was closed, not left open beside the new one.
    EXPECT_TRUE(test::eventually([&] { return server.session_count() == 1; }));
  }
  std::filesystem::remove_all(folder);
}

// A peer that takes the connection and never answers the TLS handshake: abandon() ends the
// attempt at once rather than after the handshake's bound.
TEST_F(TlsClientTest, AbandonEndsATlsHandshakeThatNeverEnds) {
  test::LoopbackAcceptor silent([](boost::asio::ip::tcp::socket&, const std::atomic<bool>& stopping) {
    while (!stopping) std::this_thread::sleep_for(5ms);
  });
  NewsClient client("wss://localhost:" + std::to_string(silent.port()), {"chat"});
  client.initialize();
  auto attempt = std::async(std::launch::async, [&] { client.run(); });
  ASSERT_TRUE(test::eventually([&] { return silent.connections() == 1; }));
  client.abandon();
  ASSERT_EQ(attempt.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(test::failure_text([&] { attempt.get(); }), "connection given up");
  EXPECT_FALSE(client.is_connected());
}

// The host's name goes out in the TLS handshake (SNI): a server with a certificate per name
// presents the one for that name, and only that one names the host.
TEST(TlsServerNameTest, TheHostNameIsSentSoThatTheServerPresentsItsCertificate) {
  test::TestCertificates certificates;
  certificates.make_ca("test-ca");
  const auto named = certificates.make_server("named", "test-ca", "DNS:localhost");
  const auto fallback = certificates.make_server("fallback", "test-ca", "DNS:elsewhere.invalid");
  ::setenv("SSL_CERT_FILE", (certificates.folder() / "test-ca.pem").c_str(), 1);
  test::ToolProcess server({test::TestCertificates::kOpenssl, "s_server", "-accept", "127.0.0.1:0", "-cert",
                            fallback.certificate.string(), "-key", fallback.key.string(), "-cert2",
                            named.certificate.string(), "-key2", named.key.string(), "-servername", "localhost",
                            "-www"});
  const auto accepting = server.line_starting("ACCEPT ", 10s);
  ASSERT_TRUE(accepting);
  NewsClient client("wss://localhost:" + accepting->substr(accepting->rfind(':') + 1), {"chat"});
  client.initialize();
  const std::string failure = test::failure_text([&] { client.run(); });
  ::unsetenv("SSL_CERT_FILE");
  // Past the TLS handshake, the WebSocket's is declined: the server only shows a page.
  EXPECT_NE(failure, "(no failure)");
  EXPECT_EQ(failure.find("certificate"), std::string::npos) << failure;
}

}  // namespace
}  // namespace qfu
