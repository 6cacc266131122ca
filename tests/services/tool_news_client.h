#pragma once
// The tool's own news client of a server at "HOST:PORT", reading on a thread of its own.

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "services/news_client.h"

namespace qfu::test {

struct ToolClient {
  explicit ToolClient(const std::string& address)
      : client(std::make_shared<NewsClient>("ws://" + address, std::vector<std::string>{"http-only", "chat"})) {
    client->initialize();
    running = std::async(std::launch::async, [c = client] {
      try {
        c->run();
      } catch (const std::exception&) {
      }
    });
  }
  ~ToolClient() {
    client->abandon();
    running.wait_for(std::chrono::seconds(10));
  }
  std::shared_ptr<NewsClient> client;
  std::future<void> running;
};

}  // namespace qfu::test
