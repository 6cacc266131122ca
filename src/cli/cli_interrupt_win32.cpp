#include "cli/cli_interrupt.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "engine/avrdude_runner.h"
#include "platform/end_process.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

// How long an ended avrdude may take to be gone, with its hold on the port.
constexpr auto kAvrdudeEndBound = 3s;

std::mutex handler_mutex;
std::function<void(int)> handler;
std::atomic<bool> handling{false};

// Windows runs the console's control handler on a thread of its own.
BOOL WINAPI on_console_control(DWORD event) {
  int status = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      status = 130;
      break;
    case CTRL_CLOSE_EVENT:
      status = 143;
      break;
    default:
      return FALSE;
  }
  if (handling.exchange(true)) {
    end_running_avrdude();
    end_process(status);
  }
  std::function<void(int)> chosen;
  {
    std::lock_guard lock(handler_mutex);
    chosen = handler;
  }
  if (chosen) chosen(status);
  end_running_avrdude_within(kAvrdudeEndBound);
  end_process(status);
}

}  // namespace

void start_interrupt_watch() { ::SetConsoleCtrlHandler(on_console_control, TRUE); }

void set_interrupt_handler(std::function<void(int)> chosen) {
  std::lock_guard lock(handler_mutex);
  handler = std::move(chosen);
}

}  // namespace qfu
