// "Upgrade from remote" from the window: the archive comes over HTTP, is unpacked into the
// program folder and its mainboard image reaches the simulated machine, with every button
// enabled throughout; and the download and extraction failures as the panel shows them.
#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <zip.h>

#include "window/app_test_fixture.h"
#include "news_server.h"
#ifndef _WIN32
// The simulated machine plays on a pseudo-terminal: POSIX only.
#include "support/offered_machine.h"
#include "machine_sim.h"
#endif
#include "engine/zip_bombs.h"
#include "platform/sha256.h"
#include "services/loopback_http_server.h"
#include "support/resident_memory.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace http = boost::beast::http;

// Answers every GET with one fixed status and body, on a thread of its own.
class FixedAnswerServer {
 public:
  FixedAnswerServer(unsigned status, std::string body)
      : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}), status_(status), body_(std::move(body)) {
    accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~FixedAnswerServer() {
    ioc_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/f.zip"; }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
      if (ec) return;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (!ec) {
        http::response<http::string_body> res{static_cast<http::status>(status_), req.version()};
        res.body() = body_;
        res.keep_alive(false);
        res.prepare_payload();
        http::write(socket, res, ec);
      }
      accept();
    });
  }
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned status_;
  std::string body_;
  std::thread thread_;
};

// Accepts one connection, reads the request and never answers, until closed: a download that
// hangs. The close is an orderly one: the request was read whole, so the client sees the
// connection end rather than reset.
class SilentServer {
 public:
  SilentServer() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    // The work guard keeps the server's thread running after the one accept, until close().
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
      if (ec) return;
      socket_.emplace(std::move(socket));
      boost::asio::async_read_until(*socket_, request_, "\r\n\r\n", [this](boost::system::error_code ec, std::size_t) {
        if (!ec) accepted_ = true;
      });
    });
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~SilentServer() { close(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/f.zip"; }
  // The request has arrived whole.
  bool accepted() const { return accepted_; }
  // Ends the connection: the waiting download fails.
  void close() {
    if (!thread_.joinable()) return;
    boost::asio::post(ioc_, [this] {
      boost::system::error_code ignored;
      if (socket_) {
        socket_->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket_->close(ignored);
      }
      acceptor_.close(ignored);
    });
    work_.reset();
    thread_.join();
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{ioc_.get_executor()};
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = acceptor_.local_endpoint().port();
  std::optional<boost::asio::ip::tcp::socket> socket_;
  boost::asio::streambuf request_;
  std::atomic<bool> accepted_{false};
  std::thread thread_;
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_zip(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& members) {
  int error = 0;
  zip_t* z = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : members) {
    if (!name.empty() && name.back() == '/')
      ASSERT_GE(zip_dir_add(z, name.c_str(), 0), 0);
    else
      ASSERT_GE(zip_file_add(z, name.c_str(), zip_source_buffer(z, content.data(), content.size(), 0), 0), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

const std::string kInfo = "\u263C ", kSuccess = "\u2714 ", kError = "\u2718 ";

class RemoteUpgrade : public AppTest {
 protected:
  std::vector<std::string> button_states() {
    std::vector<std::string> out;
    for (const auto& b : buttons()) out.push_back(eval({b, "cget", "-state"}));
    return out;
  }
  std::vector<std::string> buttons() {
    return {app->btn_upgrade_from_local, app->btn_upgrade_from_remote, app->btn_connect_to_remote, app->btn_select,
            app->btn_clear};
  }
  // Every later state change of a command button is recorded in ::state_changes.
  void record_button_changes() {
    eval({"set", "::state_changes", ""});
    eval({"proc", "::record_state", "command op",
          "if {[lindex $command 1] eq \"configure\"} {lappend ::state_changes [lindex $command 0] [lindex $command 3]}"});
    for (const auto& b : buttons()) eval({"trace", "add", "execution", b, "enter", "::record_state"});
  }
  void offer_firmware(const Json& entry) {
    app->set_firmware_list(Json::array({entry}));
    app->append_firmware_item("Model V2");
    eval({app->lbx_firmware, "selection", "set", "0"});
  }
  // What the panel shows after what it showed when the command was given.
  std::string run_text() { return info_text().substr(before_run.size()); }
  void invoke_remote_upgrade() {
    before_run = info_text();
    eval({app->btn_upgrade_from_remote, "invoke"});
  }
  std::vector<std::string> run_lines() {
    std::vector<std::string> lines;
    std::string text = run_text();
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }
  // The line that ends a run whose archive holds nothing to flash.
  std::string nothing_flashed() const {
    return "Nothing was flashed: this version holds no firmware image for the mainboard; its files are in " +
           fs::absolute(folder / "Firmware" / "extract").string();
  }
  std::string before_run;
};

#ifndef _WIN32
TEST_F(RemoteUpgrade, TheServedMainboardImageReachesTheMachineWithEveryButtonEnabled) {
  auto offered = offer_machine(*ports);
  sim::MachineSim& machine = *offered;

  std::string image = patterned_image<std::string>(5000);
  fs::create_directories(folder / "served");
  write_zip(folder / "served" / "Model_V2.zip", {{"readme.txt", "read me"}, {"Model_M_V2.bin", image}});
  NewsServer server({.archives = folder / "served"});
  server.start();
  fs::create_directories(folder / "Firmware" / "origin");

  make_app();
  ASSERT_TRUE(pump_until([&] { return eval({"set", "::port_item"}) == machine.port_path(); }));
  offer_firmware({{"url", server.base_url() + "/Model_V2.zip"}, {"version", "V2"}});
  record_button_changes();

  const std::vector<std::string> all_normal(5, "normal");
  invoke_remote_upgrade();
  bool always_enabled = true;
  ASSERT_TRUE(pump_until(
      [&] {
        always_enabled = always_enabled && button_states() == all_normal;
        std::string text = run_text();
        return text.find("Mainboard upgraded successfully!\n") != std::string::npos ||
               text.find("failed") != std::string::npos || text.find("error") != std::string::npos;
      },
      60s));
  EXPECT_TRUE(always_enabled);
  EXPECT_EQ(eval({"set", "::state_changes"}), "");

  const auto extracted = fs::absolute(folder / "Firmware" / "extract" / "Model_M_V2.bin");
  // The stages' lines in order, then the engine's own run ending in success.
  auto lines = run_lines();
  const std::vector<std::string> stages{
      kInfo + "Start to get firmware from remote...", kSuccess + "Firmware downloaded to Firmware/origin/",
      kInfo + "Start to extract files from zip...", kSuccess + "Firmware extracted to Firmware/extract"};
  ASSERT_GT(lines.size(), stages.size()) << info_text();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + stages.size()), stages) << info_text();
  EXPECT_EQ(lines.back(), kSuccess + "Mainboard upgraded successfully!") << info_text();

  ASSERT_TRUE(machine.wait_for_mainboard_transfers(1, 10s));
  Bytes received = machine.mainboard_image();
  ASSERT_GE(received.size(), image.size());
  EXPECT_EQ(std::string(received.begin(), received.begin() + image.size()), image);

  EXPECT_EQ(read_file(folder / "Firmware" / "origin" / "firmware.zip"), read_file(folder / "served" / "Model_V2.zip"));
  EXPECT_EQ(read_file(folder / "Firmware" / "extract" / "readme.txt"), "read me");
  EXPECT_EQ(read_file(extracted), image);
  EXPECT_EQ(app->current_file_path(), extracted.string());
  EXPECT_EQ(app->current_target_files(), std::vector<std::string>{"Model_M_V2.bin"});
  EXPECT_EQ(button_states(), all_normal);
  server.stop();
}
#endif

TEST_F(RemoteUpgrade, NoSelectedRowStartsNothing) {
  make_app();
  app->set_firmware_list(Json::array({{{"url", "http://127.0.0.1:1/f.zip"}}}));
  app->append_firmware_item("Model V2");
  invoke_remote_upgrade();
  EXPECT_EQ(run_lines(), std::vector<std::string>{kError + "You haven't selected any remote firmware!"});
  drain();
  EXPECT_EQ(run_lines().size(), 1u);
}

TEST_F(RemoteUpgrade, DownloadAndExtractionFailuresEndTheRunWithTheirLine) {
  struct Case {
    std::string name;
    unsigned status;
    std::string body;
    bool origin_exists;
    bool has_url;
    std::vector<std::string> lines;
  };
  const std::string start = kInfo + "Start to get firmware from remote...";
  const std::vector<Case> cases{
      {"404", 404, "", true, true, {start, kError + "Firmware doesn't exist"}},
      {"500", 500, "", true, true, {start, kError + "Firmware downloaded error! Details: code--500"}},
      {"no Firmware/origin", 200, "PK", false, true,
       {start, kError + "Firmware downloaded error! Details: " +
                   (folder / "Firmware" / "origin" / "firmware.zip").string() + ": No such file or directory"}},
      {"no url", 200, "", true, false, {kError + "Firmware downloaded error! Details: the firmware entry has no url"}},
      {"not an archive", 200, "plain text", true, true,
       {start, kSuccess + "Firmware downloaded to Firmware/origin/", kInfo + "Start to extract files from zip...",
        kError + "Firmware extracted error! Details: Not a zip archive"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder / "Firmware");
    if (c.origin_exists) fs::create_directories(folder / "Firmware" / "origin");
    FixedAnswerServer server(c.status, c.body);
    make_app();
    offer_firmware(c.has_url ? Json{{"url", server.url()}} : Json{{"version", "V2"}});
    invoke_remote_upgrade();
    EXPECT_TRUE(pump_until([&] { return run_lines().size() >= c.lines.size(); })) << info_text();
    // The worker is done once the Application is gone: nothing was written after the last line.
    std::string shown = run_text();
    app.reset();
    EXPECT_EQ(shown, [&] {
      std::string s;
      for (const auto& l : c.lines) s += l + "\n";
      return s;
    }());
    EXPECT_FALSE(fs::exists(folder / "Firmware" / "extract")) << "nothing unpacked";
  }
}

// Only a file named like an image is flashed; other members that pass the target test are
// unpacked and listed, but never reach the boot loader.
TEST_F(RemoteUpgrade, OnlyAnImageFileIsFlashed) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> members;
    std::vector<std::string> targets;
    std::optional<std::string> flashed;  // below Firmware/extract; nothing: no flash
  };
  const std::vector<Case> cases{
      {"manual before the image", {{"Install_Manual.pdf", "pdf"}, {"Model_M_V2.bin", "image"}},
       {"Install_Manual.pdf", "Model_M_V2.bin"}, "Model_M_V2.bin"},
      {"a folder member", {{"Model_M_V2.bin/", ""}, {"Model_M_V2.bin/Model_G_V2.hex", "hex"}},
       {"Model_M_V2.bin/", "Model_M_V2.bin/Model_G_V2.hex"}, "Model_M_V2.bin/Model_G_V2.hex"},
      {"a text in a hex folder", {{"hexes/readme.txt", "read me"}}, {"hexes/readme.txt"}, std::nullopt},
  };
  fs::create_directories(folder / "served");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder / "Firmware");
    fs::create_directories(folder / "Firmware" / "origin");
    write_zip(folder / "served" / "f.zip", c.members);
    FixedAnswerServer server(200, read_file(folder / "served" / "f.zip"));
    make_app();
    app->on_drop_file("/chosen/before.bin");
    offer_firmware({{"url", server.url()}});
    invoke_remote_upgrade();
    // A flash ends with the engine's failure line (no port is offered), which the panel shows a
    // moment after the worker has ended.
    ASSERT_TRUE(pump_until([&] {
      return !app->remote_run_in_progress() && (!c.flashed || run_text().find("Upgrading failed!") != std::string::npos);
    })) << info_text();
    EXPECT_EQ(app->current_target_files(), c.targets);
    for (const auto& [name, content] : c.members) EXPECT_TRUE(fs::exists(folder / "Firmware" / "extract" / name)) << name;
    if (c.flashed) {
      EXPECT_EQ(app->current_file_path(),
                fs::absolute(folder / "Firmware" / "extract" / fs::path(*c.flashed).make_preferred()).string());
      EXPECT_NE(run_text().find("Detected mainboard"), std::string::npos) << run_text();
    } else {
      EXPECT_EQ(app->current_file_path(), "/chosen/before.bin");
      const auto lines = run_lines();
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], kSuccess + "Firmware extracted to Firmware/extract");
      EXPECT_EQ(lines.back(), kError + nothing_flashed());
    }
    app.reset();
  }
}

TEST_F(RemoteUpgrade, NoSecondUpgradeStartsWhileARemoteRunIsInProgress) {
  fs::create_directories(folder / "Firmware" / "origin");
  std::ofstream(folder / "Model_M_V2.bin") << "image";
  SilentServer server;
  make_app();
  app->on_drop_file((folder / "Model_M_V2.bin").string());
  offer_firmware({{"url", server.url()}});
  invoke_remote_upgrade();
  ASSERT_TRUE(pump_until([&] { return server.accepted(); }));

  // The download hangs: both upgrade commands are refused, and no button changes.
  before_run = info_text();
  eval({app->btn_upgrade_from_local, "invoke"});
  eval({app->btn_upgrade_from_remote, "invoke"});
  drain();
  const std::string refused = kError + "An upgrade from remote is still running!";
  EXPECT_EQ(run_lines(), (std::vector<std::string>{refused, refused}));
  EXPECT_EQ(button_states(), std::vector<std::string>(5, "normal"));

  // Once the remote run has ended, a new one starts (against a server that answers, so that its
  // end does not hang on whatever took the closed server's port meanwhile).
  server.close();
  ASSERT_TRUE(pump_until([&] { return !app->remote_run_in_progress(); })) << info_text();
  EXPECT_NE(run_text().find("Firmware downloaded error! Details: "), std::string::npos) << info_text();
  FixedAnswerServer answering(404, "");
  offer_firmware({{"url", answering.url()}});
  before_run = info_text();
  eval({app->btn_upgrade_from_remote, "invoke"});
  EXPECT_TRUE(pump_until([&] { return !app->remote_run_in_progress(); })) << info_text();
  EXPECT_EQ(run_lines(), (std::vector<std::string>{kInfo + "Start to get firmware from remote...",
                                                   kError + "Firmware doesn't exist"}));
}

TEST_F(RemoteUpgrade, HostileServersAndArchivesEndTheRunWithTheirReasonInFlatMemory) {
  fs::create_directories(folder / "served");
  write_zip(folder / "served" / "readme.zip", {{"readme.txt", "read me"}});
  const std::string archive = read_file(folder / "served" / "readme.zip");
  test::write_zeros_zip(folder / "served" / "bomb.zip", "Model_M_V2.bin", 300ull * 1024 * 1024);
  const std::string bomb = read_file(folder / "served" / "bomb.zip");
  Sha256 sha;
  sha.update(archive);
  const std::string digest = sha.hex_digest();

  using Server = test::LoopbackHttpServer;
  const std::string start = kInfo + "Start to get firmware from remote...";
  const std::string downloaded = kSuccess + "Firmware downloaded to Firmware/origin/";
  const std::string extracting = kInfo + "Start to extract files from zip...";
  const std::string download_error = kError + "Firmware downloaded error! Details: ";
  struct Case {
    std::string name;
    Server::Answer answer;
    Json entry;  // "url" is added when absent
    std::vector<std::string> lines;
    bool archive_kept;
  };
  const std::vector<Case> cases{
      {"size and sha256 match", Server::fixed(200, archive), {{"size", archive.size()}, {"sha256", digest}},
       {start, downloaded, extracting, kSuccess + "Firmware extracted to Firmware/extract", kError + nothing_flashed()},
       true},
      {"size differs", Server::fixed(200, archive), {{"size", archive.size() + 1}, {"sha256", digest}},
       {start, download_error + "the archive's size does not match the catalogue"}, false},
      {"sha256 differs", Server::fixed(200, archive), {{"size", archive.size()}, {"sha256", std::string(64, 'f')}},
       {start, download_error + "the archive's sha256 does not match the catalogue"}, false},
      {"url not text", Server::fixed(200, archive), {{"url", {"http://x/"}}},
       {download_error + "the firmware entry's url is not text"}, false},
      {"endless body", Server::endless(), Json::object(), {start, download_error + "the archive is larger than 64 MiB"},
       false},
      {"zip bomb", Server::fixed(200, bomb), Json::object(),
       {start, downloaded, extracting, kError + "Firmware extracted error! Details: the archive unpacks to more than 256 MiB"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder / "Firmware");
    fs::create_directories(folder / "Firmware" / "origin");
    Server server(c.answer);
    make_app();
    Json entry = c.entry;
    if (!entry.contains("url")) entry["url"] = server.url();
    offer_firmware(entry);
    const std::size_t before = resident_bytes();
    std::size_t peak = before;
    invoke_remote_upgrade();
    EXPECT_TRUE(pump_until([&] {
      peak = std::max(peak, resident_bytes());
      return !app->remote_run_in_progress();
    }, 60s)) << info_text();
    EXPECT_EQ(run_lines(), c.lines) << info_text();
    EXPECT_EQ(fs::exists(folder / "Firmware" / "origin" / "firmware.zip"), c.archive_kept);
    EXPECT_LT(peak - before, 16u * 1024 * 1024) << "resident memory grew by " << (peak - before);
    EXPECT_FALSE(fs::exists(folder / "Firmware" / "extract" / "Model_M_V2.bin"));
    app.reset();
  }
}

}  // namespace
}  // namespace qfu::test
