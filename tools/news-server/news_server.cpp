#include "news_server.h"

#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "archive_path.h"

namespace qfu {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

Json load_catalogue(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the catalogue " + file.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json catalogue = Json::parse(text, nullptr, false);
  if (catalogue.is_discarded() || !catalogue.is_object() || !catalogue.value("news", Json()).is_array() ||
      !catalogue.value("firmwares", Json()).is_array())
    throw std::runtime_error("not a catalogue: " + file.string());
  return catalogue;
}

namespace {

void substitute(Json& value, const std::string& base) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    for (auto at = text.find("{base}"); at != std::string::npos; at = text.find("{base}", at + base.size()))
      text.replace(at, 6, base);
    value = text;
  } else if (value.is_structured()) {
    for (auto& member : value) substitute(member, base);
  }
}

std::string pick_protocol(const std::string& offered) {
  std::vector<std::string> names;
  std::size_t begin = 0;
  while (begin < offered.size()) {
    std::size_t end = std::min(offered.find(',', begin), offered.size());
    std::string name = offered.substr(begin, end - begin);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) names.push_back(name);
    begin = end + 1;
  }
  for (const auto& n : names)
    if (n == "http-only") return n;
  return names.empty() ? std::string() : names.front();
}

}  // namespace

struct NewsServer::Impl {
  struct Session : std::enable_shared_from_this<Session> {
    Session(Impl& s, tcp::socket socket) : server(s), ws(std::move(socket)) {}
    Impl& server;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::deque<std::string> outgoing;
    bool open = false;

    void start(http::request<http::string_body> req) {
      const std::string offered(req[http::field::sec_websocket_protocol]);
      server.note_protocols(offered);
      const std::string chosen = pick_protocol(offered);
      ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      ws.set_option(websocket::stream_base::decorator([chosen](websocket::response_type& res) {
        if (!chosen.empty()) res.set(http::field::sec_websocket_protocol, chosen);
      }));
      ws.text(true);
      ws.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->open = true;
        self->server.sessions.push_back(self);
        if (self->server.deaf)
          self->server.deaf_sessions.push_back(self);  // nothing pending holds it: the server does
        else
          self->read();
      });
    }
    void read() {
      ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
          self->open = false;
          return;
        }
        std::string msg = beast::buffers_to_string(self->buffer.data());
        self->buffer.consume(self->buffer.size());
        self->server.note_request(msg);
        if (msg == "getNews")
          self->send(self->server.message_of("news"));
        else if (msg == "getFirmwares")
          self->send(self->server.message_of("firmwares"));
        self->read();
      });
    }
    void send(std::string text) {
      if (!open) return;
      outgoing.push_back(std::move(text));
      if (outgoing.size() == 1) write_next();
    }
    void write_next() {
      ws.async_write(net::buffer(outgoing.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->outgoing.pop_front();
        if (ec) {
          self->open = false;
          self->outgoing.clear();
          return;
        }
        if (!self->outgoing.empty()) self->write_next();
      });
    }
    void close() {
      if (!open) return;
      ws.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) { self->open = false; });
    }
  };

  // An HTTP request: an upgrade becomes a session, a GET is answered from the archives folder.
  struct Request : std::enable_shared_from_this<Request> {
    Request(Impl& s, tcp::socket socket) : server(s), stream(std::move(socket)) {}
    Impl& server;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::response<http::string_body> res;

    void start() {
      stream.expires_after(std::chrono::seconds(30));
      http::async_read(stream, buffer, req, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return;
        self->stream.expires_never();
        if (websocket::is_upgrade(self->req)) {
          std::make_shared<Session>(self->server, self->stream.release_socket())->start(std::move(self->req));
          return;
        }
        self->answer();
      });
    }
    void answer() {
      res.version(req.version());
      res.keep_alive(false);
      auto file = req.method() == http::verb::get ? archive_file(server.options.archives, std::string(req.target()))
                                                  : std::nullopt;
      std::string body;
      if (file) {
        std::ifstream in(*file, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) file.reset();
      }
      if (file) {
        res.result(http::status::ok);
        res.set(http::field::content_type, file->extension() == ".zip" ? "application/zip" : "application/octet-stream");
        res.body() = std::move(body);
      } else {
        res.result(http::status::not_found);
        res.set(http::field::content_type, "text/plain");
        res.body() = "not found\n";
      }
      res.prepare_payload();
      http::async_write(stream, res, [self = shared_from_this()](beast::error_code, std::size_t) {
        beast::error_code ignored;
        self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      });
    }
  };

  explicit Impl(NewsServerOptions o) : options(std::move(o)) {}

  NewsServerOptions options;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  std::uint16_t bound_port = 0;

  // On the server's thread only.
  std::vector<std::weak_ptr<Session>> sessions;
  bool deaf = false;
  std::vector<std::shared_ptr<Session>> deaf_sessions;

  // Shared with the callers.
  mutable std::mutex mutex;
  Json catalogue;
  static constexpr std::size_t kKeptRequests = 1000;
  std::deque<std::string> received;
  std::size_t received_count = 0;
  std::vector<std::string> protocols;

  std::string base_url() const { return "http://" + options.host + ":" + std::to_string(bound_port); }

  std::string message_of(const std::string& kind) {
    std::lock_guard lock(mutex);
    Json content = catalogue.value(kind, Json::array());
    substitute(content, base_url());
    return Json{{"type", kind}, {"content", content}}.dump();
  }
  void note_request(const std::string& msg) {
    std::lock_guard lock(mutex);
    ++received_count;
    received.push_back(msg);
    if (received.size() > kKeptRequests) received.pop_front();  // a long run must not grow
  }
  void note_protocols(const std::string& offered) {
    std::lock_guard lock(mutex);
    protocols.push_back(offered);
  }

  void accept() {
    // `this`, not a shared pointer: the handler lives in the server's own io_context and must
    // not keep the server alive.
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      std::make_shared<Request>(*this, std::move(socket))->start();
      accept();
    });
  }

  // Runs f on the server's thread and waits for it.
  template <class F>
  auto on_thread(F f) {
    using R = decltype(f());
    if (!thread.joinable()) return f();  // not running: nothing else touches the sessions
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto result = task->get_future();
    net::post(ioc, [task] { (*task)(); });
    return result.get();
  }

  template <class F>
  void each_open_session(F f) {
    std::erase_if(sessions, [](const auto& weak) { return weak.expired(); });
    for (auto& weak : sessions)
      if (auto s = weak.lock(); s && s->open) f(*s);
  }
};

NewsServer::NewsServer(NewsServerOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
  impl_->catalogue = impl_->options.catalogue;
}

NewsServer::~NewsServer() { stop(); }

void NewsServer::start() {
  Impl& s = *impl_;
  tcp::endpoint endpoint(net::ip::make_address(s.options.host), s.options.port);
  s.acceptor.open(endpoint.protocol());
  s.acceptor.set_option(net::socket_base::reuse_address(true));
  s.acceptor.bind(endpoint);
  s.acceptor.listen();
  s.bound_port = s.acceptor.local_endpoint().port();
  s.accept();
  s.thread = std::thread([impl = impl_] { impl->ioc.run(); });
}

void NewsServer::stop() {
  Impl& s = *impl_;
  if (!s.thread.joinable()) return;
  s.ioc.stop();
  s.thread.join();
  beast::error_code ignored;
  s.acceptor.close(ignored);
}

std::string NewsServer::host() const { return impl_->options.host; }
std::uint16_t NewsServer::port() const { return impl_->bound_port; }
std::string NewsServer::base_url() const { return impl_->base_url(); }
std::string NewsServer::ws_server() const { return impl_->options.host + ":" + std::to_string(impl_->bound_port); }

void NewsServer::set_catalogue(Json catalogue) {
  std::lock_guard lock(impl_->mutex);
  impl_->catalogue = std::move(catalogue);
}

void NewsServer::push() {
  impl_->on_thread([&s = *impl_] {
    s.each_open_session([&](Impl::Session& session) {
      session.send(s.message_of("news"));
      session.send(s.message_of("firmwares"));
    });
  });
}

void NewsServer::push_raw(const std::string& text) {
  impl_->on_thread([&s = *impl_, text] { s.each_open_session([&](Impl::Session& session) { session.send(text); }); });
}

void NewsServer::close_all() {
  impl_->on_thread([&s = *impl_] { s.each_open_session([](Impl::Session& session) { session.close(); }); });
}

void NewsServer::set_deaf(bool deaf) {
  impl_->on_thread([&s = *impl_, deaf] { s.deaf = deaf; });
}

std::size_t NewsServer::session_count() const {
  return impl_->on_thread([&s = *impl_] {
    std::size_t n = 0;
    s.each_open_session([&](Impl::Session&) { ++n; });
    return n;
  });
}

std::vector<std::string> NewsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->received.begin(), impl_->received.end()};
}

std::size_t NewsServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received_count;
}

std::vector<std::string> NewsServer::offered_protocols() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->protocols;
}

}  // namespace qfu
