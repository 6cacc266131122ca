#include "serial/serial_port.h"

#include <chrono>
#include <thread>

namespace qfu {

bool SerialPort::wait_for_input(double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    if (in_waiting() > 0) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void SerialPort::discard_input() {
  if (std::size_t waiting = in_waiting(); waiting > 0) read(waiting);
}

}  // namespace qfu
