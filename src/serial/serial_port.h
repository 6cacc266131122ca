#pragma once
// One serial port: configured by setters, then opened. One thread may read while another writes,
// and any thread may close it meanwhile: a read or write in progress then ends with a Failure, and
// every later read or write fails too, until the port is opened again.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/bytes.h"

namespace qfu {

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Settings take effect at the next open(); changing them on an open port fails. A value the port
  // cannot take fails at once with a text that names it.
  virtual void set_port(const std::string& name) = 0;
  virtual void set_baudrate(const std::string& text) = 0;  // a whole number in decimal digits
  virtual void set_parity(const std::string& letter) = 0;  // N, E, O, M (mark) or S (space)
  virtual void set_bytesize(int bits) = 0;                 // 5..8
  virtual void set_stopbits(int bits) = 0;                 // 1 or 2
  virtual void set_timeout(double seconds) = 0;            // read time-out, counted from each call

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
  // Writes all the bytes before returning.
  virtual void write(const Bytes& data) = 0;
};

// The port type of this platform.
std::shared_ptr<SerialPort> make_serial_port();

}  // namespace qfu
