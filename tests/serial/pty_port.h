#pragma once
// The termios port opened on a test's pty at 115200 8N1, and the seconds a test step took.

#include <chrono>
#include <memory>

#include "serial/serial_port.h"
#include "support/pty_pair.h"

namespace qfu::test {

inline std::shared_ptr<SerialPort> open_pty_port(const PtyPair& pty, double timeout) {
  auto port = make_serial_port();
  port->set_port(pty.path());
  port->set_line(serial_line_from_text("115200", "N", "8", "1"));
  port->set_timeout(timeout);
  port->open();
  return port;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qfu::test
