// qfu_bench_news_push: times a push to many WebSocket clients (bench/news-push/run.sh).
//
//   qfu_bench_news_push [--clients N] [--pushes P] [--threads T] -- SERVER COMMAND...
//
// Starts the server command with its standard input and output on pipes, waits for its line
// "listening on HOST:PORT", opens N WebSocket clients to it (from the loopback addresses
// 127.0.0.2 to 127.0.0.9, so that the ports spread), and then P times writes "push" to the
// server's standard input and waits until every client has received the firmware message that it
// sends ({"content":[...],"type":"firmwares"}). Per push it prints one line: the milliseconds from
// the write of "push" to the receipt by half of the clients (p50), and by the last one (max).

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kFirmwaresEnd = "\"type\":\"firmwares\"}";
constexpr std::size_t kConnectingAtOnce = 256;

struct Server {
  pid_t pid = -1;
  int to = -1;
  FILE* from = nullptr;
};

Server start_server(char** command) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  Server server;
  server.pid = fork();
  if (server.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execvp(command[0], command);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  server.to = in[1];
  server.from = fdopen(out[0], "r");
  return server;
}

std::string read_line(FILE* from) {
  char line[512];
  if (!fgets(line, sizeof line, from)) return {};
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class Clients {
 public:
  Clients(net::io_context& ioc, tcp::endpoint server, std::size_t n) : ioc_(ioc), server_(server), times_(n) {
    for (std::size_t i = 0; i < n; ++i) clients_.push_back(std::make_unique<Client>(ioc));
  }

  void open_all() {
    for (std::size_t i = 0; i < std::min(kConnectingAtOnce, clients_.size()); ++i) open_next();
  }
  std::size_t opened() const { return opened_; }
  std::size_t failed() const { return failed_; }

  void expect_push() { arrived_ = 0; }
  std::size_t arrived() const { return arrived_.load(std::memory_order_acquire); }
  const std::vector<Clock::time_point>& times() const { return times_; }

 private:
  struct Client {
    explicit Client(net::io_context& ioc) : ws(ioc) {}
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
  };

  void open_next() {
    const std::size_t i = next_++;
    if (i >= clients_.size()) return;
    Client& c = *clients_[i];
    auto& socket = c.ws.next_layer();
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(net::ip::make_address_v4(0x7f000002u + static_cast<unsigned>(i % 8)), 0));
    socket.set_option(tcp::no_delay(true));
    socket.async_connect(server_, [this, i](beast::error_code ec) {
      Client& c = *clients_[i];
      if (ec) return give_up();
      c.ws.async_handshake("127.0.0.1", "/", [this, i](beast::error_code ec) {
        if (ec) return give_up();
        ++opened_;
        read(i);
        open_next();
      });
    });
  }

  void give_up() {
    ++failed_;
    open_next();
  }

  void read(std::size_t i) {
    Client& c = *clients_[i];
    c.ws.async_read(c.buffer, [this, i](beast::error_code ec, std::size_t) {
      if (ec) return;
      Client& c = *clients_[i];
      const auto data = c.buffer.cdata();
      const std::string_view text(static_cast<const char*>(data.data()), data.size());
      if (text.size() >= kFirmwaresEnd.size() && text.substr(text.size() - kFirmwaresEnd.size()) == kFirmwaresEnd) {
        times_[i] = Clock::now();
        arrived_.fetch_add(1, std::memory_order_release);
      }
      c.buffer.clear();
      read(i);
    });
  }

  net::io_context& ioc_;
  tcp::endpoint server_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<Clock::time_point> times_;
  std::atomic<std::size_t> next_{0}, opened_{0}, failed_{0}, arrived_{0};
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t clients = 10000, pushes = 5, threads = 4;
  int at = 1;
  for (; at < argc && std::string(argv[at]) != "--"; ++at) {
    const std::string arg = argv[at];
    if (at + 1 >= argc) break;
    if (arg == "--clients") clients = std::stoul(argv[++at]);
    else if (arg == "--pushes") pushes = std::stoul(argv[++at]);
    else if (arg == "--threads") threads = std::stoul(argv[++at]);
  }
  if (at + 1 >= argc) {
    std::cerr << "usage: qfu_bench_news_push [--clients N] [--pushes P] [--threads T] -- SERVER COMMAND...\n";
    return 2;
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;  // the server inherits it too
  setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < clients + 64) {
    std::cerr << "the open-file limit " << files.rlim_cur << " is too low for " << clients << " clients\n";
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  Server server = start_server(argv + at + 1);
  const std::string listening = read_line(server.from);
  const std::string prefix = "listening on ";
  if (listening.rfind(prefix, 0) != 0) {
    std::cerr << "the server said: " << listening << "\n";
    return 1;
  }
  const std::string address = listening.substr(prefix.size());
  const auto colon = address.rfind(':');
  const tcp::endpoint endpoint(net::ip::make_address(address.substr(0, colon)),
                               static_cast<unsigned short>(std::stoul(address.substr(colon + 1))));

  net::io_context ioc(static_cast<int>(threads));
  auto work = net::make_work_guard(ioc);
  auto all = std::make_unique<Clients>(ioc, endpoint, clients);
  std::vector<std::thread> runners;
  for (std::size_t i = 0; i < threads; ++i) runners.emplace_back([&ioc] { ioc.run(); });
  net::post(ioc, [&all] { all->open_all(); });
  const auto opening = Clock::now();
  while (all->opened() + all->failed() < clients && Clock::now() - opening < std::chrono::seconds(120))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::cerr << all->opened() << " clients open, " << all->failed() << " failed\n";
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the server's side of the last ones

  int status = 0;
  for (std::size_t p = 0; p < pushes && all->failed() == 0; ++p) {
    all->expect_push();
    const auto pushed = Clock::now();
    if (write(server.to, "push\n", 5) != 5) break;
    while (all->arrived() < all->opened() && Clock::now() - pushed < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (all->arrived() < all->opened()) {
      std::cerr << "only " << all->arrived() << " clients received the push\n";
      status = 1;
      break;
    }
    std::vector<double> ms;
    for (const auto& t : all->times()) ms.push_back(std::chrono::duration<double, std::milli>(t - pushed).count());
    std::sort(ms.begin(), ms.end());
    std::printf("%.2f %.2f\n", ms[ms.size() / 2], ms.back());
    std::fflush(stdout);
    read_line(server.from);  // "pushed"
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  // The clients go with the stop: the news server, which waits for its connections to end, ends
  // then by itself; whatever still runs after 30 s is killed.
  kill(server.pid, SIGTERM);
  ioc.stop();
  for (auto& runner : runners) runner.join();
  all.reset();
  for (int i = 0; i < 3000 && waitpid(server.pid, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (kill(server.pid, 0) == 0) {
    std::cerr << "the server did not end; killed\n";
    kill(server.pid, SIGKILL);
    waitpid(server.pid, nullptr, 0);
    status = 1;
  }
  return status;
}
