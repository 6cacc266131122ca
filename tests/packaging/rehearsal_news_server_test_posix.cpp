// The news server of a rehearsal, started as scripts/run and scripts/screenshot start it (the
// shell function start_news_server): it is waited for until it listens, a port that another
// program holds stops the script with the server's reason instead of leaving the window to
// whatever answers there, and the program folder's net.conf follows the port chosen unless the
// user wrote it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/test_helpers.h"

namespace qfu::test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A socket listening on a loopback port that the system picked; closed when the object goes.
struct LoopbackListener {
  LoopbackListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port = ntohs(address.sin_port);
  }
  ~LoopbackListener() { ::close(fd); }
  int fd;
  int port;
};

TEST(RehearsalNewsServer, ListensOnTheChosenPortOrStopsTheScriptSayingWhy) {
  const fs::path root = scratch_folder("qfu-rehearsal-news-");
  fs::create_directories(root / "app/Firmware/samples");
  fs::create_directories(root / "build/tools/news-server");
  fs::create_symlink(fs::path(QFU_BINARY_DIR) / "tools/news-server/news-server", root / "build/tools/news-server/news-server");

  // Runs start_news_server with QFU_NEWS_PORT=port; its output and the script's exit status.
  auto start = [&](int port, int* status) {
    const std::string script = "source '" + std::string(QFU_SOURCE_DIR) + "/scripts/lib/common.sh'\n"
                               "QFU_BUILD='" + (root / "build").string() + "' QFU_APP='" + (root / "app").string() + "'\n"
                               "QFU_NEWS_PORT=" + std::to_string(port) + "\n"
                               "start_news_server\n"
                               "kill $NEWS_SERVER_PID; wait\n";
    std::ofstream(root / "start.sh") << script;
    std::string out;
    if (std::FILE* pipe = ::popen(("bash '" + (root / "start.sh").string() + "' 2>&1").c_str(), "r")) {
      char chunk[4096];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
      const int rc = ::pclose(pipe);
      *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
  };
  const fs::path conf = root / "app/net.conf";
  auto written_for = [](int port) { return "{\"news\": {\"server\": \"127.0.0.1:" + std::to_string(port) + "\"}}\n"; };
  int status = -1;

  {
    LoopbackListener held;
    const std::string out = start(held.port, &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("The news server did not start on 127.0.0.1:" + std::to_string(held.port)), std::string::npos)
        << out;
    EXPECT_NE(out.find("Address already in use"), std::string::npos) << out;
  }

  int free_port;
  {
    LoopbackListener probe;
    free_port = probe.port;
  }
  std::ofstream(conf) << written_for(1);  // written here by an earlier run, for another port
  std::string out = start(free_port, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(read_file(conf), written_for(free_port));
  EXPECT_NE(read_file(root / "build/news-server.log").find("listening on 127.0.0.1:" + std::to_string(free_port)),
            std::string::npos);

  const std::string users = "{\"news\": {\"server\": \"news.example.org:8080/feed\"}}\n";
  std::ofstream(conf) << users;
  out = start(free_port, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(read_file(conf), users) << "the user's own net.conf is kept";

  fs::remove_all(root);
}

}  // namespace
}  // namespace qfu::test
