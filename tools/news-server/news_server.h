#pragma once
// A small news server for development and tests. Over WebSocket it answers "getNews" with
// {"type":"news","content":[...]} and "getFirmwares" with {"type":"firmwares","content":[...]}
// from its catalogue, and it can push the catalogue unasked. Plain HTTP GET requests on the same
// port are answered with the files of the archives folder (nothing outside it).
//
// All network work runs on one thread of the server's own; the public operations may be called
// from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qfu {

using Json = nlohmann::json;

struct NewsServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port
  // {"news": [...], "firmwares": [...]}. Every "{base}" in its texts is served as
  // "http://HOST:PORT", the server's own address for the archives.
  Json catalogue = Json{{"news", Json::array()}, {"firmwares", Json::array()}};
  std::filesystem::path archives;  // empty: no archives are served
};

// Reads a catalogue file; throws std::runtime_error when it is missing or not a catalogue.
Json load_catalogue(const std::filesystem::path& file);

class NewsServer {
 public:
  explicit NewsServer(NewsServerOptions options);
  ~NewsServer();
  NewsServer(const NewsServer&) = delete;
  NewsServer& operator=(const NewsServer&) = delete;

  // Binds, listens and starts the server's thread. Throws when the address cannot be bound.
  void start();
  void stop();

  std::string host() const;
  std::uint16_t port() const;
  std::string base_url() const;  // "http://HOST:PORT"
  std::string ws_server() const; // "HOST:PORT", what net.conf's "server" holds

  // Replaces the catalogue that later answers and pushes send.
  void set_catalogue(Json catalogue);
  // Sends the "news" and the "firmwares" message to every open connection, unasked.
  void push();
  // Sends one text message as it is to every open connection.
  void push_raw(const std::string& text);
  // Starts the closing handshake on every open connection.
  void close_all();
  // When set, connections made afterwards stop reading after the opening handshake: they never
  // answer a request or a closing handshake.
  void set_deaf(bool deaf);

  std::size_t session_count() const;
  std::vector<std::string> requests() const;          // the last 1000 messages received, in order
  std::size_t request_count() const;                  // how many were received in all
  std::vector<std::string> offered_protocols() const; // Sec-WebSocket-Protocol of each handshake

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qfu
