// A message from the news server larger than the client takes (kNewsMessageLimit): the
// connection ends with nothing of it kept, the news board and the diagnostic log say so, once for
// the attempts that meet it again, and a sound catalogue is shown once the server sends one.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "services/fake_port_lister.h"
#include "services/loopback_news_server.h"
#include "services/network_manager.h"
#include "services/news_client.h"
#include "services/recording_host.h"
#include "support/log_capture.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

std::string firmwares_message(const std::string& name) {
  return Json{{"type", "firmwares"}, {"content", Json::array({{{"name", name}, {"tag", Json::array()}}})}}.dump();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(NewsMessageLimit, AMessageTooLargeIsToldOnceAndTheListsWaitForASoundOne) {
  test::LogCapture log;
  test::LoopbackNewsServer server;
  // Only the firmware list: a news list rewrites the board.
  server.set_firmwares_message(firmwares_message(std::string(kNewsMessageLimit, 'x')));
  const auto folder = test::scratch_folder("qfu-message-limit-");
  std::ofstream(folder / "net.conf") << Json{{"news", {{"server", server.server()}}}}.dump();
  test::RecordingHost host;
  {
    NetworkManager manager{host, {.port_lister = std::make_shared<test::FakePortLister>(),
                                  .round_interval = 10ms,
                                  .retry_wait_first = 10ms,
                                  .retry_wait_most = 40ms}};
    manager.start_services(folder / "net.conf");
    // Each attempt meets the message again; the board is told once.
    ASSERT_TRUE(test::eventually([&] { return server.sessions() >= 3; }));
    const std::vector<test::HostLine> told{
        {"warning", "The news server sent a message larger than 16 MiB; the lists were not updated.\n"}};
    EXPECT_EQ(host.state().board, told);
    EXPECT_TRUE(host.state().items.empty());

    // A message of the limit's very size is taken.
    const std::string head = R"({"type": "firmwares", "content": [{"name": "V", "tag": []}])";
    server.set_firmwares_message(head + std::string(kNewsMessageLimit - head.size() - 1, ' ') + "}");
    EXPECT_TRUE(host.await([](const auto& s) { return s.items == std::vector<std::string>{" V"}; }));
    EXPECT_EQ(host.state().board, told);
  }
  // The first two attempts, at least, had ended on it before the third began.
  EXPECT_GE(count_of(log.text(), "warning the news server sent a message larger than 16 MiB; the connection was closed\n"),
            2u)
      << log.text();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qfu
