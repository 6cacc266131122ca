// Two news-server programs behind a real nginx, as a maker runs them beyond one machine: nginx
// passes the tools' WebSocket connections on to either instance and serves the archives itself from
// the folder that both share with the catalogue. A publish reaches the tools of both instances, and
// when one instance stops, its tools come back through the other by themselves.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/fake_port_lister.h"
#include "services/firmware_download.h"
#include "services/json.h"
#include "services/loopback_nginx.h"
#include "services/network_manager.h"
#include "services/news_server_process.h"
#include "services/recording_host.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HostLine;

const HostLine kRetrying{"info", "Retrying to connect remote end by itself; press \"Reconnect to remote\" to try at once.\n"};
const HostLine kReconnected{"success", "Reconnecting remote end successfully!\n"};

// One tool: its window's state and its network manager, with short waits.
struct Tool {
  explicit Tool(const fs::path& net_conf)
      : manager(host, {.port_lister = std::make_shared<test::FakePortLister>(),
                       .round_interval = 50ms,
                       .retry_wait_first = 50ms,
                       .retry_wait_most = 200ms}) {
    manager.start_services(net_conf);
  }
  bool shows(const std::vector<std::string>& items) const {
    return host.await([&](const auto& s) { return s.items == items; }, 20s);
  }
  bool said(const HostLine& line) const {
    for (const HostLine& l : host.state().panel)
      if (l == line) return true;
    return false;
  }
  test::RecordingHost host;
  NetworkManager manager;
};

class SeveralInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    shared = test::scratch_folder("qfu-instances-");
    fs::create_directories(shared / "archives");
    std::ofstream(shared / "catalogue.json")
        << R"({"news": [{"type": "info", "message": "Two instances."}], "firmwares": [{"name": "Model_M_V1", "tag": ["stable"],
              "url": "http://127.0.0.1:1/Model_M_V1.zip", "details": []}]})";
    // nginx is told the instances' ports and the instances nginx's (their links' base): a port
    // chosen free may be taken by the time nginx binds it, then all three start again.
    for (int attempt = 0; attempt < 5 && !nginx; ++attempt) {
      const unsigned short port = test::LoopbackNginx::free_port();
      public_url = "http://127.0.0.1:" + std::to_string(port) + "/archives";
      std::string upstream = "upstream news {";
      for (auto& instance : instances) {
        instance = start_instance();
        upstream += " server " + instance->address() + ";";
      }
      try {
        nginx = std::make_unique<test::LoopbackNginx>(
            "location / { proxy_pass http://news; proxy_http_version 1.1; proxy_set_header Upgrade $http_upgrade;"
            " proxy_set_header Connection \"upgrade\"; proxy_read_timeout 300s; }\n"
            "location /archives/ { alias " + (shared / "archives").string() + "/; }\n"
            "location ~ /\\. { deny all; }",
            upstream + " }", port);
      } catch (const std::runtime_error&) {
      }
    }
    ASSERT_TRUE(nginx);
    std::ofstream(shared / "net.conf") << Json{{"news", {{"server", "127.0.0.1:" + std::to_string(nginx->port())}}}}.dump();
  }
  void TearDown() override { fs::remove_all(shared); }

  std::unique_ptr<test::ServerProcess> start_instance() const {
    return std::make_unique<test::ServerProcess>(
        std::vector<std::string>{"--port", "0", "--catalogue", (shared / "catalogue.json").string(), "--archives",
                                 (shared / "archives").string(), "--public-url", public_url});
  }
  void publish(const std::string& name, const std::string& bytes) const {
    const fs::path archive = shared / (name + ".zip");
    std::ofstream(archive, std::ios::binary) << bytes;
    const auto run = test::run_program({test::kNewsServerProgram, "publish", "--catalogue", (shared / "catalogue.json").string(),
                                        "--archives", (shared / "archives").string(), archive.string(), "--name", name,
                                        "--tag", "stable"});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  fs::path shared;
  std::string public_url;
  std::unique_ptr<test::ServerProcess> instances[2];
  std::unique_ptr<test::LoopbackNginx> nginx;
};

TEST_F(SeveralInstances, APublishReachesTheToolsOfBothAndTheToolsOfAStoppedOneComeBackThroughTheOther) {
  std::vector<std::unique_ptr<Tool>> tools;
  for (int i = 0; i < 4; ++i) {  // nginx hands the connections to the instances in turn
    tools.push_back(std::make_unique<Tool>(shared / "net.conf"));
    ASSERT_TRUE(tools.back()->shows({"[stable] Model_M_V1"})) << "tool " << i;
  }

  const std::string bytes = "PK the archive of both instances" + std::string(100000, 'z');
  publish("Model_M_V2", bytes);
  for (const auto& tool : tools) ASSERT_TRUE(tool->shows({"[stable] Model_M_V2", "[stable] Model_M_V1"}));
  // Its link leads to nginx, which serves the shared folder; the tool checks size and sha256.
  const Json entry = (*tools[0]->host.state().firmware_list)[0];
  EXPECT_EQ(entry["url"], public_url + "/Model_M_V2.zip");
  const fs::path downloaded = shared / "downloaded.zip";
  EXPECT_EQ(download_archive(archive_source(entry), downloaded), 200);
  std::ifstream in(downloaded, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bytes);

  // One instance ends; its tools lose their connection, try again by themselves and reach the other.
  instances[0].reset();
  std::size_t dropped = 0;
  ASSERT_TRUE(test::eventually([&] {
    dropped = 0;
    for (const auto& tool : tools) dropped += tool->said(kRetrying);
    return dropped > 0;
  }, 20s));
  for (const auto& tool : tools)
    if (tool->said(kRetrying)) {
      EXPECT_TRUE(tool->host.await_panel(kReconnected, 20s));
    }
  dropped = 0;
  for (const auto& tool : tools) dropped += tool->said(kRetrying);
  EXPECT_LT(dropped, tools.size()) << "every tool was on the instance stopped: the other served none";

  publish("Model_M_V3", "PK three");
  for (const auto& tool : tools)
    EXPECT_TRUE(tool->shows({"[stable] Model_M_V3", "[stable] Model_M_V2", "[stable] Model_M_V1"}));
}

}  // namespace
}  // namespace qfu
