// news-server: serves a catalogue of news and firmware versions over WebSocket and the firmware
// archives over HTTP, on one port; `news-server publish` adds an archive to the catalogue.
// `news-server --help` lists the options. The catalogue file is read again and pushed to every
// client when it changes, on SIGHUP, and (with --stdin-commands) on a line "push" on the standard
// input. With --tls-cert and --tls-key it speaks TLS; SIGHUP reads the certificate and key again.

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "command_line.h"
#include "platform/heap_settings.h"
#include "tls_identity.h"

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

// The values of a catalogue replaced (or refused) are small pieces all over the heap: freed, they
// stay the process's until they are handed back to the system.
void give_back_freed_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

int publish(qfu::PublishRequest request) {
  request.waiting = [](const std::filesystem::path& lock) {
    std::cerr << "news-server publish: waiting for another publish, which holds " << lock.string() << std::endl;
  };
  try {
    const qfu::Json entry = qfu::publish_archive(request);
    const std::string what = request.mode == qfu::PublishMode::archives_only ? "copied " + request.archive.filename().string()
                                                                              : "published " + request.name;
    std::cout << what << " as " << entry["url"].get<std::string>() << " (" << entry["size"].get<std::uint64_t>()
              << " bytes, sha256 " << entry["sha256"].get<std::string>() << ")" << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "news-server publish: " << e.what() << std::endl;
    return 1;
  }
}

// The served catalogue, read again and sent to every client on request. It is shared with the
// thread that reads "push" lines, which is never joined (it may be blocked reading the standard
// input at exit), so that thread never reaches a server or a lock that is gone.
class Serving {
 public:
  Serving(std::filesystem::path file, qfu::NewsServerOptions options, std::filesystem::path tls_certificate,
          std::filesystem::path tls_key)
      : file_(std::move(file)), tls_certificate_(std::move(tls_certificate)), tls_key_(std::move(tls_key)) {
    if (!tls_certificate_.empty()) options.tls = qfu::TlsIdentity::load(tls_certificate_, tls_key_);
    if (!file_.empty()) {
      served_stamp_ = stamp_of(file_);
      options.catalogue = qfu::load_catalogue(file_);
    }
    server_ = std::make_unique<qfu::NewsServer>(std::move(options));
  }

  qfu::NewsServer& server() { return *server_; }

  // Reads the catalogue again and sends it to every client; a broken file keeps the one served.
  void reload_and_push() {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    try {
      if (!file_.empty()) {
        served_stamp_ = stamp_of(file_);
        server_->set_catalogue(qfu::load_catalogue(file_));
        give_back_freed_memory();
      }
      server_->push();
      std::cout << "pushed" << std::endl;
    } catch (const std::exception& e) {
      give_back_freed_memory();
      std::cerr << "news-server: " << e.what() << "; still serving the catalogue read before" << std::endl;
    }
  }

  // Reads the TLS certificate and key again (a renewed certificate); a file that cannot be read,
  // or a key that does not match, keeps the identity presented before.
  void reload_tls() {
    std::lock_guard lock(mutex_);
    if (stopping_ || tls_certificate_.empty()) return;
    try {
      server_->set_tls_identity(qfu::TlsIdentity::load(tls_certificate_, tls_key_));
      std::cout << "certificate reloaded" << std::endl;
    } catch (const std::exception& e) {
      std::cerr << "news-server: " << e.what() << "; still presenting the certificate read before" << std::endl;
    }
  }

  bool file_changed() {
    std::lock_guard lock(mutex_);
    return !file_.empty() && stamp_of(file_) != served_stamp_;
  }

  // After this, no push is made any more.
  void stop_pushing() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    server_->stop();
  }

 private:
  const std::filesystem::path file_;
  const std::filesystem::path tls_certificate_, tls_key_;
  std::optional<FileStamp> served_stamp_;
  std::unique_ptr<qfu::NewsServer> server_;
  std::mutex mutex_;
  bool stopping_ = false;
};

int serve(qfu::ServeCommand command) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigset_t taken = stop_signals;
  sigaddset(&taken, SIGHUP);  // read the certificate and the catalogue again now, and push it
  pthread_sigmask(SIG_BLOCK, &taken, nullptr);  // taken by sigtimedwait below, in every thread
  signal(SIGPIPE, SIG_IGN);

  try {
    qfu::check_serve_paths(command);
    const auto stop_timeout = command.options.limits.stop_timeout;
    auto serving = std::make_shared<Serving>(command.catalogue_file, std::move(command.options),
                                             command.tls_certificate, command.tls_key);
    serving->server().start();
    give_back_freed_memory();  // what reading the catalogue and building its messages took
    std::cout << "listening on " << serving->server().ws_server() << std::endl;

    // Only when asked: a read of a terminal from a background job stops the whole process
    // (SIGTTIN), as in `news-server ... &` typed in an interactive shell.
    if (command.stdin_commands) {
      std::thread([serving] {
        for (std::string line; std::getline(std::cin, line);)
          if (line == "push") serving->reload_and_push();
      }).detach();
    }

    for (;;) {
      const timespec wait{kCatalogueCheckSeconds, 0};
      const int signal = sigtimedwait(&taken, nullptr, &wait);
      if (signal > 0 && sigismember(&stop_signals, signal)) break;
      if (signal == SIGHUP) serving->reload_tls();
      if (signal == SIGHUP || serving->file_changed()) serving->reload_and_push();
    }
    // The clients are told, the downloads in flight finish (up to the stop timeout); a second
    // SIGINT or SIGTERM cuts them at once.
    serving->stop_pushing();
    std::atomic<bool> ended{false}, cut{false};
    std::thread closer([&] {
      cut = !serving->server().shutdown(stop_timeout);
      ended = true;
    });
    while (!ended) {
      const timespec wait{0, 50'000'000};
      const int signal = sigtimedwait(&stop_signals, nullptr, &wait);
      if (signal > 0) serving->server().stop();
    }
    closer.join();
    if (cut) std::cerr << "news-server: stopped before every connection had ended" << std::endl;
    serving->stop();
  } catch (const std::exception& e) {
    std::cerr << "news-server: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A catalogue's text and messages are blocks of megabytes: each mapped on its own, they go back
  // to the system when freed, whichever thread frees them.
  qfu::configure_heap();
  try {
    auto command = qfu::parse_command_line(argc - 1, argv + 1);
    if (auto* help = std::get_if<qfu::HelpCommand>(&command)) {
      std::cout << help->text;
      return 0;
    }
    if (auto* p = std::get_if<qfu::PublishCommand>(&command)) return publish(std::move(p->request));
    return serve(std::get<qfu::ServeCommand>(std::move(command)));
  } catch (const std::invalid_argument& e) {
    std::cerr << "news-server: " << e.what() << "\n(news-server --help lists the options)" << std::endl;
    return 2;
  }
}
