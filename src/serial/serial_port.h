#pragma once
// One serial port: configured by setters, then opened. One thread may read while another writes,
// and any thread may close it meanwhile: a read or write in progress then ends with a Failure, and
// every later read or write fails too, until the port is opened again.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/bytes.h"
#include "serial/serial_settings.h"

namespace qfu {

// A write fails with serial_write_stalled once the port has taken none of its bytes for this long:
// the device stopped reading (a hung boot loader, a stalled adapter). Counted from the write's
// start and again from each part the port takes, so a slow line that keeps moving never fails.
inline constexpr std::chrono::seconds serial_write_deadline{5};
inline constexpr const char* serial_write_stalled = "serial port stopped accepting data";

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Settings take effect at the next open(); changing them on an open port fails. A value the port
  // cannot take fails at once with a text that names it.
  virtual void set_port(const std::string& name) = 0;
  // Baud rate, parity (N, E, O, M for mark or S for space), data bits (5..8) and stop bits (1 or
  // 2), checked in this order; a value that failed its conversion fails here with that failure.
  virtual void set_line(const SerialLine& line) = 0;
  virtual void set_timeout(double seconds) = 0;  // read time-out, counted from each call

  // Opens the device raw, without flow control and without touching the modem-control lines.
  virtual void open() = 0;
  virtual bool is_open() const = 0;
  // Ends any read or write in progress and releases the device; closing a closed port does nothing.
  virtual void close() = 0;

  // The number of received bytes waiting to be read.
  virtual std::size_t in_waiting() = 0;
  // Waits at most `seconds` for received bytes; true when some wait, or when the line has
  // something else to tell (a hang-up, which in_waiting() then reports), false when the time ran
  // out. The default asks in_waiting() every millisecond; a port type may wait on the device.
  virtual bool wait_for_input(double seconds);
  // Returns as soon as n bytes came, or when the read time-out has run out since the call began,
  // with what came (possibly none).
  virtual Bytes read(std::size_t n) = 0;
  // The bytes up to and including a line feed, or what came before the read time-out ran out.
  virtual Bytes readline() = 0;
  // Drops every received byte not read yet, in the device and in the port. The default reads
  // away what in_waiting() reports; a port type may empty the device's buffer instead.
  virtual void discard_input();
  // Writes all the bytes before returning; fails with serial_write_stalled when the port takes
  // nothing for serial_write_deadline, having dropped what the write left unsent.
  virtual void write(const Bytes& data) = 0;
};

// The port type of this platform.
std::shared_ptr<SerialPort> make_serial_port();

}  // namespace qfu
