// The news-server program: its first line, and a "push" on its standard input.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "services/news_client.h"
#include "services/recording_host.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

// The program with pipes on its standard input and output.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& catalogue) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    const std::string program = std::string(QFU_BINARY_DIR) + "/tools/news-server/news-server";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execl(program.c_str(), "news-server", "--port", "0", "--catalogue", catalogue.c_str(), nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~ServerProcess() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    fclose(to_);
    fclose(from_);
  }
  std::string read_line() {
    char line[256] = {};
    return fgets(line, sizeof line, from_) ? std::string(line) : std::string();
  }
  void write_line(const std::string& text) {
    fputs((text + "\n").c_str(), to_);
    fflush(to_);
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

TEST(NewsServerProgramTest, PrintsWhereItListensAndPushesOnRequest) {
  ServerProcess server(std::string(QFU_SOURCE_DIR) + "/tools/news-server/sample-catalogue.json");
  auto reading = std::async(std::launch::async, [&] { return server.read_line(); });
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  const std::string first = reading.get();
  ASSERT_EQ(first.rfind("listening on 127.0.0.1:", 0), 0u) << first;
  const std::string address = first.substr(std::string("listening on ").size(), first.size() - 14);

  auto client = std::make_shared<NewsClient>("ws://" + address, std::vector<std::string>{"http-only", "chat"});
  client->initialize();
  auto running = std::async(std::launch::async, [&] { client->run(); });
  ASSERT_TRUE(test::eventually([&] { return client->is_connected(); }));
  server.write_line("push");
  ASSERT_TRUE(test::eventually([&] { return !client->get_news()["firmwares"].is_null(); }));
  const Json lists = client->get_news();
  EXPECT_EQ(lists["news"].size(), 2u);
  EXPECT_EQ(lists["firmwares"][0]["url"].get<std::string>().rfind("http://" + address + "/", 0), 0u);
  client->abandon();
  running.wait_for(10s);
}

}  // namespace
}  // namespace qfu
