#pragma once
// nginx on 127.0.0.1, started by a test to serve the files of a folder of its own as a real web
// server does: ranges, ETag, Last-Modified; and, with the test's own directives, over TLS and as a
// proxy. One process (no master, no daemon), its files all in a scratch folder, ended by its own
// process id when the object goes.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/test_helpers.h"
#include "support/tool_process.h"

namespace qfu::test {

class LoopbackNginx {
 public:
  static constexpr const char* kProgram = "/usr/sbin/nginx";

  // `server_lines`: more directives for the server block (e.g. "max_ranges 0;"); `http_lines`: for
  // the http block (e.g. an upstream). `port`: the one to listen on, tried once (0: a free one).
  // `listen_options`: what follows the address in its listen directive (e.g. "ssl", with
  // ssl_certificate and ssl_certificate_key among the server lines).
  explicit LoopbackNginx(const std::string& server_lines = "", const std::string& http_lines = "", unsigned short port = 0,
                         const std::string& listen_options = "")
      : LoopbackNginx(
            [this, server_lines, http_lines, listen_options](unsigned short port, unsigned short) {
              return "  " + http_lines + "\n  server {\n    listen 127.0.0.1:" + std::to_string(port) + " " +
                     listen_options + ";\n    root " + root().string() + ";\n    " + server_lines + "\n  }\n";
            },
            port) {}

  // The directives of the http block, given the two ports to listen on (127.0.0.1 only): a whole
  // site such as tools/news-server/deploy's, which listens on both. It is ready once the first
  // port answers. `port` as above; the second port is always a free one.
  using HttpLines = std::function<std::string(unsigned short port, unsigned short second_port)>;
  explicit LoopbackNginx(const HttpLines& http_lines, unsigned short port = 0) : folder_(scratch_folder("qfu-nginx-")) {
    if (!std::filesystem::exists(kProgram))
      throw std::runtime_error(std::string(kProgram) + " is missing: scripts/packages-test.txt installs nginx-light");
    std::filesystem::create_directories(root());
    // A port that was free a moment ago may be taken by the time nginx binds it: then another.
    for (int attempt = 0; attempt < (port ? 1 : 5) && !process_; ++attempt) {
      port_ = port ? port : free_port();
      second_port_ = free_port();
      write_config(http_lines(port_, second_port_));
      const std::string prefix = folder_.string() + "/";
      process_.emplace(std::vector<std::string>{kProgram, "-p", prefix, "-c", prefix + "nginx.conf", "-e",
                                                prefix + "error.log"});
      if (!eventually([this] { return answers() || exited(); }) || exited()) process_.reset();
    }
    if (!process_) throw std::runtime_error("nginx did not start: see " + (folder_ / "error.log").string());
  }
  ~LoopbackNginx() {
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  LoopbackNginx(const LoopbackNginx&) = delete;
  LoopbackNginx& operator=(const LoopbackNginx&) = delete;

  // The folder it serves.
  std::filesystem::path root() const { return folder_ / "www"; }
  unsigned short port() const { return port_; }
  unsigned short second_port() const { return second_port_; }
  // The folder of its configuration, logs and scratch files.
  const std::filesystem::path& folder() const { return folder_; }

  static unsigned short free_port() {  // free a moment ago
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
  }

 private:
  bool exited() { return process_->wait_for(std::chrono::milliseconds(0)).has_value(); }
  bool answers() const {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
    return !ec;
  }
  void write_config(const std::string& http_lines) const {
    const std::string f = folder_.string();
    std::ofstream(folder_ / "nginx.conf")
        << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << f << "/nginx.pid;\n"
        << "error_log " << f << "/error.log;\nevents { worker_connections 64; }\n"
        << "http {\n  access_log off;\n  client_body_temp_path " << f << "/body;\n  proxy_temp_path " << f
        << "/proxy;\n  fastcgi_temp_path " << f << "/fastcgi;\n  uwsgi_temp_path " << f << "/uwsgi;\n  scgi_temp_path "
        << f << "/scgi;\n" << http_lines << "}\n";
  }

  std::filesystem::path folder_;
  unsigned short port_ = 0, second_port_ = 0;
  std::optional<ToolProcess> process_;
};

}  // namespace qfu::test
