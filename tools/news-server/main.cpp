// news-server: serves a catalogue of news and firmware versions over WebSocket and the firmware
// archives over HTTP, on one port. A line "push" on the standard input reads the catalogue file
// again and sends it to every connected client unasked.
//
//   news-server [--host 127.0.0.1] [--port 0] [--catalogue FILE] [--archives DIR]

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "news_server.h"

namespace {

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "news-server: " << why << "\n"
            << "usage: news-server [--host HOST] [--port PORT] [--catalogue FILE] [--archives DIR]\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  qfu::NewsServerOptions options;
  std::string catalogue_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--host") {
      options.host = value();
    } else if (arg == "--port") {
      const std::string text = value();
      char* end = nullptr;
      const long port = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || port < 0 || port > 65535) usage("bad port " + text);
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--catalogue") {
      catalogue_file = value();
    } else if (arg == "--archives") {
      options.archives = value();
    } else {
      usage("unknown option " + arg);
    }
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // taken by sigwait below, in every thread

  try {
    if (!catalogue_file.empty()) options.catalogue = qfu::load_catalogue(catalogue_file);
    qfu::NewsServer server(options);
    server.start();
    std::cout << "listening on " << server.ws_server() << std::endl;

    std::thread([&server, catalogue_file] {
      for (std::string line; std::getline(std::cin, line);) {
        if (line != "push") continue;
        try {
          if (!catalogue_file.empty()) server.set_catalogue(qfu::load_catalogue(catalogue_file));
          server.push();
          std::cout << "pushed" << std::endl;
        } catch (const std::exception& e) {
          std::cerr << "news-server: " << e.what() << std::endl;
        }
      }
    }).detach();

    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "news-server: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
