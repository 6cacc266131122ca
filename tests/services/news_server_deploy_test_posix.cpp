// The deployment files of tools/news-server/deploy: the nginx site, checked by `nginx -t` and run
// on loopback in front of a news server (TLS with a test certificate, the archives served by nginx
// with ranges and validators, the WebSocket passed on with X-Forwarded-For), and the systemd unit,
// checked by systemd-analyze.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "news_server.h"
#include "services/loopback_from.h"
#include "services/loopback_nginx.h"
#include "services/news_server_process.h"
#include "services/tool_news_client.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kDeploy = fs::path(QFU_SOURCE_DIR) / "tools/news-server/deploy";

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces every `from` in `text`; a site that no longer holds it fails the test.
void swap_in(std::string& text, const std::string& from, const std::string& to) {
  std::size_t count = 0;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()), ++count)
    text.replace(at, from.size(), to);
  EXPECT_GT(count, 0u) << "the deployed file no longer holds " << from;
}

struct Paths {
  fs::path cert, key, archives;
  unsigned short upstream = 0;
};

// The deployed site with the test's own ports, certificate, archives folder and news server.
std::string site_for_test(const Paths& p, unsigned short plain, unsigned short tls) {
  std::string site = read(kDeploy / "news-server.nginx.conf");
  swap_in(site, "listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(tls) + " ssl;");
  swap_in(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(plain) + ";");
  site = std::regex_replace(site, std::regex(R"(\n *listen \[::\]:\d+[^;]*;)"), "");  // loopback IPv4 only
  swap_in(site, "/etc/letsencrypt/live/updates.example.com/fullchain.pem", p.cert.string());
  swap_in(site, "/etc/letsencrypt/live/updates.example.com/privkey.pem", p.key.string());
  swap_in(site, "/srv/news/archives/", p.archives.string() + "/");
  swap_in(site, "server 127.0.0.1:8765;", "server 127.0.0.1:" + std::to_string(p.upstream) + ";");
  return site;
}

class DeployTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::canonical(test::scratch_folder("qfu-deploy-"));  // no link on the way: the site refuses them
    paths.cert = folder / "cert.pem";
    paths.key = folder / "key.pem";
    paths.archives = folder / "archives";
    fs::create_directories(paths.archives);
    const test::ProgramRun made = test::run_program(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
         paths.key.string(), "-out", paths.cert.string()});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  void TearDown() override { fs::remove_all(folder); }

  // curl's output with the answer's head first (-D -); the body goes to `body` when given.
  test::ProgramRun curl(std::vector<std::string> args, const fs::path& body = "/dev/null") {
    std::vector<std::string> all{"/usr/bin/curl", "-sS", "--max-time", "20", "--cacert", paths.cert.string(), "-D", "-",
                                 "-o", body.string()};
    all.insert(all.end(), args.begin(), args.end());
    return test::run_program(all);
  }

  fs::path folder;
  Paths paths;
};

TEST_F(DeployTest, TheSitePassesNginxTest) {
  paths.upstream = 8765;
  test::LoopbackNginx nginx([&](unsigned short plain, unsigned short tls) { return site_for_test(paths, plain, tls); });
  const std::string prefix = nginx.folder().string() + "/";
  const test::ProgramRun checked = test::run_program(
      {test::LoopbackNginx::kProgram, "-t", "-p", prefix, "-c", prefix + "nginx.conf", "-e", prefix + "check.log"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.err.find("test is successful"), std::string::npos) << checked.err;
  EXPECT_EQ(checked.err.find("[warn]"), std::string::npos) << checked.err;
}

TEST_F(DeployTest, NginxServesTheArchivesOverTlsAndPassesTheWebSocketOnWithTheClientsAddress) {
  const std::string zip = std::string("PK\x03\x04", 4) + std::string(4000, 'a') + "the end";
  std::ofstream(paths.archives / "Model_S_V2.zip", std::ios::binary) << zip;
  std::ofstream(paths.archives / ".Model_S_V3.zip.part") << "a publish on its way";
  std::vector<std::string> logged;
  std::mutex logged_mutex;
  NewsServerLimits limits;
  limits.max_connections_per_address = 1;
  NewsServer server({.catalogue = {{"news", {{{"type", "info"}, {"message", "through nginx"}}}}, {"firmwares", Json::array()}},
                     .limits = limits,
                     .log = [&](const std::string& line) {
                       std::lock_guard lock(logged_mutex);
                       logged.push_back(line);
                     },
                     .archives = paths.archives,
                     .trusted_proxies = {"127.0.0.1"}});
  server.start();
  paths.upstream = server.port();
  test::LoopbackNginx nginx([&](unsigned short plain, unsigned short tls) { return site_for_test(paths, plain, tls); });
  const std::string tls = "https://127.0.0.1:" + std::to_string(nginx.second_port());
  const std::string plain = "http://127.0.0.1:" + std::to_string(nginx.port());

  // The archive, whole and in part, with the validators a resumed download needs.
  const fs::path body = folder / "body";
  test::ProgramRun got = curl({tls + "/firmware/Model_S_V2.zip"}, body);
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(got.out.starts_with("HTTP/1.1 200")) << got.out;
  EXPECT_TRUE(read(body) == zip);
  EXPECT_NE(got.out.find("\r\nETag: \""), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("\r\nLast-Modified: "), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("\r\nContent-Type: application/zip"), std::string::npos) << got.out;
  got = curl({"-r", "4000-4010", tls + "/firmware/Model_S_V2.zip"}, body);
  EXPECT_TRUE(got.out.starts_with("HTTP/1.1 206")) << got.out;
  EXPECT_NE(got.out.find("\r\nContent-Range: bytes 4000-4010/" + std::to_string(zip.size())), std::string::npos);
  EXPECT_EQ(read(body), zip.substr(4000, 11));
  EXPECT_TRUE(curl({tls + "/firmware/.Model_S_V3.zip.part"}).out.starts_with("HTTP/1.1 404")) << "hidden";
  got = curl({plain + "/firmware/Model_S_V2.zip"});
  EXPECT_TRUE(got.out.starts_with("HTTP/1.1 301")) << got.out;
  EXPECT_NE(got.out.find("\r\nLocation: https://127.0.0.1/firmware/Model_S_V2.zip"), std::string::npos) << got.out;

  // The tool's own client, over plain ws:// as it speaks it.
  test::ToolClient tool("127.0.0.1:" + std::to_string(nginx.port()));
  ASSERT_TRUE(test::eventually([&] { return tool.client->is_connected(); }));
  tool.client->send("getNews");
  ASSERT_TRUE(test::eventually([&] { return !tool.client->get_news()["news"].is_null(); }));
  EXPECT_EQ(tool.client->get_news()["news"][0]["message"], "through nginx");

  // wss:// for other clients: the upgrade is answered through the TLS port too.
  got = curl({"--http1.1", "--max-time", "3", "-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H",
              "Sec-WebSocket-Version: 13", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", tls + "/"});
  EXPECT_TRUE(got.out.starts_with("HTTP/1.1 101")) << got.out << got.err;

  // The server counts the client nginx names: 127.0.0.2 gets its one connection, and no more.
  boost::asio::io_context ioc;
  std::vector<boost::asio::ip::tcp::socket> from_two;
  for (const unsigned status : {101u, 503u}) {
    from_two.push_back(test::connect_from(ioc, "127.0.0.2", nginx.port()));
    const test::AnswerHead head = test::ask(from_two.back(), test::upgrade_request());
    EXPECT_EQ(head.status, status);
    if (status == 503) {
      EXPECT_EQ(head.retry_after, "30");
    }
  }
  {
    std::lock_guard lock(logged_mutex);
    EXPECT_EQ(logged, std::vector<std::string>{"refused a connection from 127.0.0.2: --max-connections-per-address 1 reached"});
  }

  // /healthz for the machine itself only.
  got = curl({tls + "/healthz"}, body);
  EXPECT_TRUE(got.out.starts_with("HTTP/1.1 200")) << got.out;
  EXPECT_EQ(Json::parse(read(body))["refused"]["per_address"], 1u);
  EXPECT_TRUE(curl({"--interface", "127.0.0.2", tls + "/healthz"}).out.starts_with("HTTP/1.1 403"));
}

TEST_F(DeployTest, TheServiceUnitVerifiesAndIsHardened) {
  const fs::path analyze = "/usr/bin/systemd-analyze";
  if (!fs::exists(analyze)) GTEST_SKIP() << "systemd-analyze is not here";
  std::string unit = read(kDeploy / "news-server.service");
  swap_in(unit, "/usr/local/bin/news-server", test::kNewsServerProgram);  // verify wants the program there
  std::ofstream(folder / "news-server.service") << unit;
  const std::string file = (folder / "news-server.service").string();
  const test::ProgramRun verified = test::run_program({analyze.string(), "verify", file});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_EQ(verified.err, "");
  // systemd's own measure of what the service is exposed to (0 to 10): "OK" is below 2.
  const test::ProgramRun rated =
      test::run_program({analyze.string(), "security", "--offline=yes", "--no-pager", file});
  const std::smatch level = [&] {
    std::smatch m;
    std::regex_search(rated.out, m, std::regex(R"(Overall exposure level for \S+: (\d+)\.(\d))"));
    return m;
  }();
  ASSERT_EQ(level.size(), 3u) << rated.out << rated.err;
  EXPECT_LT(std::stoi(level[1]) * 10 + std::stoi(level[2]), 20) << rated.out;
  // And the options nothing measures: the server writes nowhere and needs no privilege.
  for (const char* line : {"\nProtectSystem=strict\n", "\nDynamicUser=yes\n", "\nNoNewPrivileges=yes\n",
                           "\nCapabilityBoundingSet=\n", "\nPrivateTmp=yes\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  EXPECT_EQ(unit.find("\nReadWritePaths="), std::string::npos);
}

}  // namespace
}  // namespace qfu
