#include "serial/serial_settings.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "platform/failure.h"
#include "serial/whole_number.h"

namespace qfu {

long baudrate_from_text(const std::string& text) {
  auto value = parse_whole_number(text);
  if (!value || *value <= 0 || *value > std::numeric_limits<int>::max())
    throw Failure("invalid baud rate: '" + text + "'");
  return static_cast<long>(*value);
}

Parity parity_from_letter(const std::string& letter) {
  if (letter == "N") return Parity::none;
  if (letter == "E") return Parity::even;
  if (letter == "O") return Parity::odd;
  if (letter == "M") return Parity::mark;
  if (letter == "S") return Parity::space;
  throw Failure("invalid parity: '" + letter + "' (expected N, E, O, M or S)");
}

int checked_bytesize(long long bits) {
  if (bits < 5 || bits > 8) throw Failure("invalid data bits: " + std::to_string(bits) + " (expected 5, 6, 7 or 8)");
  return static_cast<int>(bits);
}

int checked_stopbits(long long bits) {
  if (bits != 1 && bits != 2) throw Failure("invalid stop bits: " + std::to_string(bits) + " (expected 1 or 2)");
  return static_cast<int>(bits);
}

SerialLine serial_line_from_text(const std::string& baudrate, const std::string& parity, const std::string& bytesize,
                                 const std::string& stopbits) {
  auto int_from_text = [](const std::string& text) {
    long long value = to_whole_number(text);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
      throw Failure("integer out of range: '" + text + "'");
    return static_cast<int>(value);
  };
  SerialLine line;
  line.baudrate = ConvertedSetting<long>::from([&] { return baudrate_from_text(baudrate); });
  line.parity = ConvertedSetting<Parity>::from([&] { return parity_from_letter(parity); });
  line.bytesize = ConvertedSetting<int>::from([&] { return int_from_text(bytesize); });
  line.stopbits = ConvertedSetting<int>::from([&] { return int_from_text(stopbits); });
  return line;
}

double checked_timeout(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) {
    std::ostringstream text;
    text << "invalid read time-out: " << seconds;
    throw Failure(text.str());
  }
  return seconds;
}

}  // namespace qfu
