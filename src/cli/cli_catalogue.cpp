#include "cli/cli_catalogue.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "services/catalogue_text.h"
#include "services/net_conf.h"
#include "services/news_client.h"
#include "services/ws_address.h"
#include "workers/catchable_thread.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

// How long the connection and the answer may take: a server that is reached answers at once.
constexpr auto kConnectBound = 10s;
constexpr auto kAnswerBound = 10s;
constexpr auto kCloseBound = 2s;

// The "server" of net.conf, as the window's start-up and news thread read it.
std::string configured_server(const std::filesystem::path& path) {
  const NetConf read = read_net_conf(path);
  if (read.state == NetConf::State::missing) throw CatalogueFailure(missing_net_conf_text(path));
  if (read.state == NetConf::State::broken)
    throw CatalogueFailure("Network manager setup failed! Details: broken network profile");
  const Json& news = read.news;
  if (news.is_null()) throw CatalogueFailure("Subthread error! Details: no configuration file");
  if (!news.is_object() || !news.contains("server") || !news["server"].is_string())
    throw CatalogueFailure("Subthread error! Details: cannot connect remote server");
  return news["server"].get<std::string>();
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Connects, asks once and returns the firmware list; the connection is closed again.
Json fetch_firmware_list(const std::string& server) {
  auto client = std::make_shared<NewsClient>(news_server_url(server), std::vector<std::string>{"http-only", "chat"});
  client->initialize();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // Runs the connection until it ends. Nobody waits for it: once given up, the client may still
  // take its time to go (a name lookup under way finishes first), and the command does not wait.
  std::make_shared<CatchableThread>([client, ended] {
    try {
      client->run();
    } catch (const std::exception& e) {
      spdlog::debug("news connection failed: {}", e.what());
    }
    *ended = true;
  })->start();
  auto give_up = [&](const std::string& why) {
    spdlog::debug("{}", why);
    client->abandon();
    throw CatalogueFailure("Subthread error! Details: cannot connect remote server");
  };
  if (!wait_until([&] { return client->is_connected() || *ended; }, kConnectBound) || !client->is_connected())
    give_up("the news server could not be reached at " + server);
  try {
    client->send("getNews");
    client->send("getFirmwares");
  } catch (const std::exception& e) {
    spdlog::debug("asking the news server failed: {}", e.what());
    client->abandon();
    throw CatalogueFailure("Subthread error! Details: cannot send news getting request");
  }
  if (!wait_until([&] { return !client->get_news()["firmwares"].is_null() || *ended; }, kAnswerBound)) {
    client->abandon();
    throw CatalogueFailure("The news server did not answer!");
  }
  Json firmwares = client->get_news()["firmwares"];
  client->close();
  if (!wait_until([&] { return bool(*ended); }, kCloseBound)) client->abandon();
  if (firmwares.is_null()) throw CatalogueFailure("Subthread error! Details: cannot connect remote server");
  return firmwares;
}

std::string indented(const std::string& text) {
  std::string out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    out += line.empty() ? "\n" : "  " + line + "\n";
    begin = end + 1;
  }
  return out;
}

}  // namespace

Json fetch_catalogue(const CatalogueRequest& request) {
  Json firmwares = fetch_firmware_list(request.server ? *request.server : configured_server(request.net_conf));
  if (!firmwares.is_array()) throw CatalogueFailure("Subthread error! Details: cannot send news getting request");
  return firmwares;
}

int run_catalogue(const CatalogueRequest& request, TerminalOutput& messages, TextStream& out) {
  Json firmwares;
  try {
    firmwares = fetch_catalogue(request);
  } catch (const CatalogueFailure& failure) {
    messages.output_to_panel("error", std::string(failure.what()) + "\n");
    return 1;
  }
  int status = 0;
  for (std::size_t index = 0; index < firmwares.size(); ++index) {
    const Json& entry = firmwares[index];
    try {
      std::string item = firmware_item_text(entry);
      if (item.rfind(' ', 0) == 0) item.erase(0, 1);  // no tags: the name alone
      std::string text = std::to_string(index) + " " + item + "\n";
      const auto url = entry.is_object() ? entry.find("url") : entry.end();
      text += "  url: " + (url != entry.end() && url->is_string() ? url->get<std::string>() : std::string("(none)")) + "\n";
      text += indented(firmware_details_text(entry));
      out.write(text);
    } catch (const std::exception& e) {
      messages.output_to_panel("error", "Firmware list entry " + std::to_string(index) + " is broken: " + e.what() + "\n");
      status = 1;
    }
  }
  return status;
}

}  // namespace qfu
