#include "cli/cli_interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <mutex>

#include "engine/avrdude_runner.h"
#include "platform/end_process.h"
#include "workers/catchable_thread.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

// How long an ended avrdude may take to be gone, with its hold on the port.
constexpr auto kAvrdudeEndBound = 3s;

std::mutex handler_mutex;
std::function<void(int)> handler;

sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void take_request(int signal_number) {
  std::function<void(int)> chosen;
  {
    std::lock_guard lock(handler_mutex);
    chosen = handler;
  }
  const int status = 128 + signal_number;
  if (chosen) chosen(status);
  end_running_avrdude_within(kAvrdudeEndBound);
  end_process(status);
}

}  // namespace

void start_interrupt_watch() {
  static std::once_flag started;
  std::call_once(started, [] {
    // A reader of standard output that goes away (| head) must not end a transfer half-way:
    // the writes to it fail quietly instead, and the run goes on to its end.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t set = watched_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The watch takes the requests as long as the program runs, and each request is handled on
    // a thread of its own, so that the watch is free for a second one: neither is waited for.
    std::make_shared<CatchableThread>([set] {
      bool handling = false;
      for (;;) {
        int signal_number = 0;
        if (::sigwait(&set, &signal_number) != 0) continue;
        if (handling) {
          end_running_avrdude();
          end_process(128 + signal_number);
        }
        handling = true;
        try {
          std::make_shared<CatchableThread>([signal_number] { take_request(signal_number); })->start();
        } catch (const std::exception&) {
          take_request(signal_number);  // no thread for it: handled here, and it ends the process
        }
      }
    })->start();
  });
}

void set_interrupt_handler(std::function<void(int)> chosen) {
  std::lock_guard lock(handler_mutex);
  handler = std::move(chosen);
}

}  // namespace qfu
