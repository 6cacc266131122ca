// The news-server program asked to stop (SIGTERM, SIGINT): every WebSocket client is told 1001
// (going away), no new connection is taken, a download in flight arrives whole, and the program
// ends by itself, at the stop timeout, or at once on a second signal.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "services/loopback_sockets.h"
#include "services/news_server_process.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;

// Larger than what the kernel's buffers of one loopback connection hold, so that a download whose
// client stops reading is still in flight.
constexpr std::size_t kArchiveBytes = 24 << 20;

class NewsServerStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("qfu_news_stop_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    archive.resize(kArchiveBytes);
    std::mt19937 random(7);
    for (auto& c : archive) c = static_cast<char>(random());
    std::ofstream(folder / "big.zip", std::ios::binary).write(archive.data(), static_cast<std::streamsize>(archive.size()));
  }
  void TearDown() override { fs::remove_all(folder); }

  std::vector<std::string> serve(const std::string& stop_timeout) {
    return {"--port", "0", "--archives", folder.string(), "--stop-timeout", stop_timeout};
  }

  fs::path folder;
  std::string archive;
};

// A download whose client reads only its first bytes (`received`), so that the server has the
// rest to send.
struct Download {
  boost::asio::ip::tcp::socket socket;
  std::string received;
};

Download start_download(boost::asio::io_context& ioc, const std::string& address) {
  Download d{test::connect_tcp(ioc, address, 64 << 10), {}};
  const std::string request = "GET /big.zip HTTP/1.1\r\nHost: " + address + "\r\n\r\n";
  boost::asio::write(d.socket, boost::asio::buffer(request));
  char first[1024];
  d.received.append(first, d.socket.read_some(boost::asio::buffer(first)));
  return d;
}

// Reads the rest of the download, up to its end.
void read_rest(Download& d) {
  d.socket.set_option(boost::asio::socket_base::receive_buffer_size(1 << 20));
  char chunk[65536];
  boost::system::error_code ec;
  for (std::size_t n; (n = d.socket.read_some(boost::asio::buffer(chunk), ec)) > 0 || !ec;) d.received.append(chunk, n);
}

// The close frame's code that the client is sent, 0 when the connection ends without one.
int close_code_of(websocket::stream<boost::asio::ip::tcp::socket>& ws, std::string* reason = nullptr) {
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  ws.read(buffer, ec);
  if (ec != websocket::error::closed) return 0;
  if (reason) *reason = ws.reason().reason.c_str();
  return ws.reason().code;
}

// Whether a connection to `address` is refused: nothing listens there any more.
bool refuses_connections(const std::string& address) {
  try {
    boost::asio::io_context ioc;
    test::connect_tcp(ioc, address);
    return false;
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::connection_refused;
  }
}

TEST_F(NewsServerStopTest, TellsEveryClientGoingAwayRefusesNewOnesAndLetsADownloadInFlightFinish) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    test::ServerProcess server(serve("20"));
    const std::string address = server.address();
    ASSERT_FALSE(address.empty());
    boost::asio::io_context ioc;
    auto first = test::connect_ws(ioc, address);
    auto second = test::connect_ws(ioc, address);
    auto download = start_download(ioc, address);

    kill(server.pid(), signal);
    std::string reason;
    EXPECT_EQ(close_code_of(first, &reason), 1001);
    EXPECT_EQ(reason, "going away");
    EXPECT_EQ(close_code_of(second), 1001);
    EXPECT_TRUE(test::eventually([&] { return refuses_connections(address); }));
    EXPECT_FALSE(server.wait_exit(300ms)) << "ended with a download in flight";

    read_rest(download);
    const std::string& received = download.received;
    const auto body = received.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_NE(received.find("Content-Length: " + std::to_string(kArchiveBytes)), std::string::npos);
    EXPECT_TRUE(received.compare(body + 4, std::string::npos, archive) == 0) << "a body of " << received.size() - body - 4;
    EXPECT_EQ(server.wait_exit(10s), 0) << server.error_text();
    EXPECT_EQ(server.error_text(), "");
  }
}

TEST_F(NewsServerStopTest, ADownloadThatDoesNotFinishIsCutAtTheStopTimeoutOrOnASecondSignal) {
  struct Case {
    const char* stop_timeout;
    int signals;
  };
  for (const Case c : {Case{"0.5", 1}, Case{"120", 2}}) {
    SCOPED_TRACE(std::string("--stop-timeout ") + c.stop_timeout + ", signals " + std::to_string(c.signals));
    test::ServerProcess server(serve(c.stop_timeout));
    const std::string address = server.address();
    ASSERT_FALSE(address.empty());
    boost::asio::io_context ioc;
    auto client = test::connect_ws(ioc, address);
    auto download = start_download(ioc, address);

    kill(server.pid(), SIGTERM);
    ASSERT_EQ(close_code_of(client), 1001);  // the first signal has been taken
    if (c.signals == 2) {
      EXPECT_FALSE(server.wait_exit(300ms));
      kill(server.pid(), SIGTERM);
    }
    EXPECT_EQ(server.wait_exit(30s), 0) << "still running";  // a loose bound: never 120 s
    EXPECT_NE(server.error_text().find("stopped before every connection had ended"), std::string::npos)
        << server.error_text();
    std::size_t received = 0;
    EXPECT_TRUE(test::reads_to_end(download.socket, &received));
    EXPECT_LT(received, kArchiveBytes);
  }
}

}  // namespace
}  // namespace qfu
