// news-server: serves a catalogue of news and firmware versions over WebSocket and the firmware
// archives over HTTP, on one port; `news-server publish` adds an archive to the catalogue.
// `news-server --help` lists the options. The catalogue file is read again and pushed to every
// client when it changes, on SIGHUP, and on a line "push" on the standard input.

#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "command_line.h"

namespace {

// How often the catalogue file is looked at for a change.
constexpr int kCatalogueCheckSeconds = 1;

// What tells one version of a file from the next: a replacement by rename changes the inode.
using FileStamp = std::tuple<dev_t, ino_t, off_t, time_t, long>;

std::optional<FileStamp> stamp_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

int publish(const qfu::PublishRequest& request) {
  try {
    const qfu::Json entry = qfu::publish_archive(request);
    std::cout << "published " << request.name << " as " << entry["url"].get<std::string>() << " ("
              << entry["size"].get<std::uint64_t>() << " bytes, sha256 " << entry["sha256"].get<std::string>() << ")"
              << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "news-server publish: " << e.what() << std::endl;
    return 1;
  }
}

int serve(qfu::ServeCommand command) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigset_t taken = stop_signals;
  sigaddset(&taken, SIGHUP);  // read the catalogue again now and push it
  pthread_sigmask(SIG_BLOCK, &taken, nullptr);  // taken by sigtimedwait below, in every thread
  signal(SIGPIPE, SIG_IGN);

  const std::filesystem::path file = command.catalogue_file;
  try {
    std::optional<FileStamp> served_stamp;
    if (!file.empty()) {
      served_stamp = stamp_of(file);
      command.options.catalogue = qfu::load_catalogue(file);
    }
    qfu::NewsServer server(command.options);
    server.start();
    std::cout << "listening on " << server.ws_server() << std::endl;

    // Reads the catalogue again and sends it to every client; a broken file keeps the one served.
    std::mutex reloading;
    bool stopping = false;
    auto reload_and_push = [&] {
      std::lock_guard lock(reloading);
      if (stopping) return;
      try {
        if (!file.empty()) {
          served_stamp = stamp_of(file);
          server.set_catalogue(qfu::load_catalogue(file));
        }
        server.push();
        std::cout << "pushed" << std::endl;
      } catch (const std::exception& e) {
        std::cerr << "news-server: " << e.what() << "; still serving the catalogue read before" << std::endl;
      }
    };

    std::thread([&reload_and_push] {
      for (std::string line; std::getline(std::cin, line);)
        if (line == "push") reload_and_push();
    }).detach();

    for (;;) {
      const timespec wait{kCatalogueCheckSeconds, 0};
      const int signal = sigtimedwait(&taken, nullptr, &wait);
      if (signal > 0 && sigismember(&stop_signals, signal)) break;
      bool changed = signal == SIGHUP;
      {
        std::lock_guard lock(reloading);
        changed = changed || (!file.empty() && stamp_of(file) != served_stamp);
      }
      if (changed) reload_and_push();
    }
    std::lock_guard lock(reloading);
    stopping = true;
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "news-server: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    auto command = qfu::parse_command_line(argc - 1, argv + 1);
    if (auto* help = std::get_if<qfu::HelpCommand>(&command)) {
      std::cout << help->text;
      return 0;
    }
    if (auto* p = std::get_if<qfu::PublishCommand>(&command)) return publish(p->request);
    return serve(std::get<qfu::ServeCommand>(std::move(command)));
  } catch (const std::invalid_argument& e) {
    std::cerr << "news-server: " << e.what() << "\n(news-server --help lists the options)" << std::endl;
    return 2;
  }
}
