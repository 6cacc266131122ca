#pragma once
// The machine's end of the serial line: the master side of a pseudo-terminal whose slave path
// the tool opens. A slave descriptor stays open inside the machine so that the path stays valid
// while the tool closes and reopens the port. When paced, every byte takes ten bit times in each
// direction, as on an 8N1 wire: a received byte is handed on only once it would have arrived, and
// a written one reaches the tool only once it would have been sent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace qfu::sim {

class SimLine {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SimLine(unsigned baud);
  ~SimLine();
  SimLine(const SimLine&) = delete;
  SimLine& operator=(const SimLine&) = delete;

  const std::string& path() const { return path_; }
  bool is_up() const { return master_ >= 0; }

  // The next received byte, or nothing when none arrived before `deadline`, when stopping, or
  // when the line is down.
  std::optional<std::uint8_t> get(Clock::time_point deadline);
  // When the byte that get() returned last arrived: paced, when its last bit came; unpaced, when
  // it was read from the pseudo-terminal.
  Clock::time_point last_arrival() const { return last_arrival_; }
  // Throws away everything received so far.
  void drain();
  // Writes all of `bytes` (unless stopping or down).
  void put(const Bytes& bytes);
  // Waits until `when` or until stopping; false when stopping.
  bool pause_until(Clock::time_point when);
  // Closes both ends for good: the tool's reads and writes fail from now on.
  void hang_up();

  // Wakes every wait at once; later waits return at once.
  void request_stop();
  bool stopping() const { return stopping_.load(); }

 private:
  // Waits for `fd` to be ready for `events` until `deadline`; false on time-out or stop.
  bool wait_fd(int fd, short events, Clock::time_point deadline);

  int master_ = -1;
  int slave_ = -1;
  int wake_[2] = {-1, -1};
  std::string path_;
  std::chrono::nanoseconds byte_time_{0};
  std::deque<std::pair<std::uint8_t, Clock::time_point>> pending_;
  Clock::time_point rx_clock_{};
  Clock::time_point tx_clock_{};
  Clock::time_point last_arrival_{};
  std::atomic<bool> stopping_{false};
};

}  // namespace qfu::sim
