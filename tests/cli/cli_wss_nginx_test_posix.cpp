// `catalogue` and `remote` through nginx, as a maker deploys the news server behind it: over TLS
// (wss:// to nginx, which passes the WebSocket upgrade on to the news server; the archive over
// https from nginx's own folder) with the test's own certificate authority as the trusted roots
// (SSL_CERT_FILE), and as a plain WebSocket proxy and archive server; and the certificates that
// must be refused; and the news server speaking TLS itself, with nothing in front.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <zip.h>

#include "cli/cli_program.h"
#include "machine_sim.h"
#include "news_server.h"
#include "services/loopback_nginx.h"
#include "cli/remote_run_lines.h"
#include "services/test_certificates.h"
#include "tls_identity.h"
#include "support/offered_machine.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCannotConnect = "\u2718 Subthread error! Details: cannot connect remote server\n";

class CliThroughNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = scratch_folder("qfu-cli-wss-");
    program = folder / "program" / "quorlen-upgrador";
    fs::create_directories(folder / "program" / "Firmware" / "origin");
    fs::copy_file(kProgram, program);
    std::ofstream(folder / "program" / "default.conf") << "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";

    certificates.make_ca("test-ca");
    certificates.make_ca("unknown-ca");
    // The program trusts the test's CA (beside the system's folder of roots, which lacks both).
    ::setenv("SSL_CERT_FILE", (certificates.folder() / "test-ca.pem").c_str(), 1);

    image = patterned_image<std::string>(5000);
    fs::create_directories(folder / "archives");
    archive = folder / "archives" / "m.zip";
    int error = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    ASSERT_GE(zip_file_add(z, "Model_M_V2.bin", zip_source_buffer(z, image.data(), image.size(), 0), 0), 0);
    ASSERT_EQ(zip_close(z), 0);

    NewsServerOptions options;
    options.archives = folder / "archives";
    server = std::make_unique<NewsServer>(options);
    server->start();

    sim::MachineSimOptions machine_options;
    machine_options.c_interval = 100ms;
    machine = std::make_unique<sim::MachineSim>(machine_options);
    machine->start();
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // nginx before the news server: "/news" is the WebSocket, passed on to the news server, and
  // everything else a file of nginx's own folder, which holds the archive. With `tls`, it speaks
  // only TLS and presents that certificate. The catalogue links the archive at nginx.
  void deploy(const std::optional<TestCertificates::Server>& tls) {
    std::string lines = "location = /news { proxy_pass http://127.0.0.1:" + std::to_string(server->port()) +
                        "/; proxy_http_version 1.1; proxy_set_header Upgrade $http_upgrade; "
                        "proxy_set_header Connection \"upgrade\"; }\n";
    if (tls)
      lines += "    ssl_certificate " + tls->certificate.string() + ";\n    ssl_certificate_key " + tls->key.string() + ";\n";
    nginx = std::make_unique<LoopbackNginx>(lines, "", 0, tls ? "ssl" : "");
    fs::copy_file(archive, nginx->root() / "m.zip");
    const std::string base = std::string(tls ? "https" : "http") + "://localhost:" + std::to_string(nginx->port());
    server->set_catalogue(Json{{"news", Json::array()},
                               {"firmwares", Json::array({{{"name", "Model_M_V2"},
                                                           {"tag", {"stable"}},
                                                           {"url", base + "/m.zip"},
                                                           {"details", Json::array()}}})}});
  }
  std::string nginx_port() const { return std::to_string(nginx->port()); }

  // `catalogue` through `address` lists the version with its archive at `link`, and `remote`
  // downloads it from there and flashes it, byte for byte.
  void list_and_flash(const std::string& address, const std::string& link) {
    CliProgram listing({"catalogue", "--server", address}, Stdout::pipe, program);
    ASSERT_EQ(listing.wait_for(20s), 0) << listing.out() << listing.err();
    EXPECT_EQ(listing.out().rfind("0 [stable] Model_M_V2\n  url: " + link + "\n", 0), 0u) << listing.out();
    EXPECT_EQ(listing.err(), "");

    CliProgram run({"remote", "--no-cache", "--port", machine->port_path(), "--server", address, "Model_M_V2"},
                   Stdout::pipe, program);
    ASSERT_EQ(run.wait_for(25s), 0) << run.out() << run.err();
    EXPECT_EQ(lines_of(run.out()), joined(kDownloadAndUnpackLines, kMainboardLines)) << run.out();
    EXPECT_EQ(run.err(), "");
    ASSERT_TRUE(machine->wait_for_mainboard_transfers(1, 10s));
    const Bytes received = machine->mainboard_image();
    ASSERT_GE(received.size(), image.size());
    EXPECT_EQ(std::string(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(image.size())), image);
  }

  TestCertificates certificates;
  fs::path folder, program, archive;
  std::string image;
  std::unique_ptr<NewsServer> server;
  std::unique_ptr<LoopbackNginx> nginx;
  std::unique_ptr<sim::MachineSim> machine;
};

struct Deployment {
  const char* name;
  bool tls;
  std::string server;  // net.conf's "server" for nginx's port, which replaces PORT
  friend void PrintTo(const Deployment& d, std::ostream* os) { *os << d.server; }
};

class CliDeployed : public CliThroughNginx, public ::testing::WithParamInterface<Deployment> {};

// The catalogue lists the version with nginx's archive link, and `remote` downloads it from
// there and flashes it.
TEST_P(CliDeployed, TheCatalogueAndTheArchiveComeThroughNginx) {
  const Deployment& d = GetParam();
  deploy(d.tls ? std::optional(certificates.make_server("localhost", "test-ca", "DNS:localhost,IP:127.0.0.1"))
               : std::nullopt);
  std::string address = d.server;
  address.replace(address.find("PORT"), 4, nginx_port());

  const std::string link = std::string(d.tls ? "https" : "http") + "://localhost:" + nginx_port() + "/m.zip";
  list_and_flash(address, link);
}

INSTANTIATE_TEST_SUITE_P(, CliDeployed,
                         ::testing::Values(Deployment{"WssByName", true, "wss://localhost:PORT/news"},
                                           Deployment{"WssByAddress", true, "wss://127.0.0.1:PORT/news"},
                                           Deployment{"PlainProxy", false, "localhost:PORT/news"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The news server with a certificate of its own, nothing in front: the catalogue over wss:// and
// the archive over https:// from the server itself, its link made by the server.
TEST_F(CliThroughNginx, TheCatalogueAndTheArchiveComeFromTheServersOwnTls) {
  const auto cert = certificates.make_server("localhost", "test-ca", "DNS:localhost,IP:127.0.0.1");
  NewsServerOptions options;
  options.archives = folder / "archives";
  options.tls = TlsIdentity::load(cert.certificate, cert.key);
  options.catalogue = Json{{"news", Json::array()},
                           {"firmwares", Json::array({{{"name", "Model_M_V2"}, {"tag", {"stable"}},
                                                       {"url", "{base}/m.zip"}, {"details", Json::array()}}})}};
  NewsServer secure(options);
  secure.start();
  const std::string address = "wss://localhost:" + std::to_string(secure.port());

  list_and_flash(address, "https://127.0.0.1:" + std::to_string(secure.port()) + "/m.zip");
}

// A certificate that does not check ends the attempt before anything is sent over it: the
// window's line, and OpenSSL's reason in the diagnostic log.
TEST_F(CliThroughNginx, ARefusedCertificateCannotConnectAndTheReasonIsLogged) {
  struct Case {
    std::string ca, alt_names, host, reason;
    int days = 3;
  } cases[] = {
      {"test-ca", "DNS:elsewhere.invalid", "localhost", "hostname mismatch"},
      {"test-ca", "DNS:localhost", "127.0.0.1", "IP address mismatch"},
      {"unknown-ca", "DNS:localhost,IP:127.0.0.1", "localhost", "unable to get local issuer certificate"},
      {"test-ca", "DNS:localhost,IP:127.0.0.1", "localhost", "certificate has expired", -1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    deploy(certificates.make_server("server-" + std::to_string(++n), c.ca, c.alt_names, c.days));
    CliProgram run({"--verbose", "catalogue", "--server", "wss://" + c.host + ":" + nginx_port() + "/news"},
                   Stdout::pipe, program);
    ASSERT_EQ(run.wait_for(20s), 1) << run.out() << run.err();
    EXPECT_EQ(run.out(), kCannotConnect);
    EXPECT_NE(run.err().find("certificate verify failed: " + c.reason), std::string::npos) << run.err();
    EXPECT_EQ(server->request_count(), 0u);
  }
}

}  // namespace
}  // namespace qfu::test
