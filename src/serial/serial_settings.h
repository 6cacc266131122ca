#pragma once
// The line settings a port is opened with, and the checks every port type applies when a setting
// is handed to it: a value that no port can take is refused at once, with a text that names it.

#include <string>

namespace qfu {

enum class Parity { none, even, odd, mark, space };

struct SerialSettings {
  std::string port;
  long baudrate = 9600;
  Parity parity = Parity::none;
  int bytesize = 8;
  int stopbits = 1;
  double timeout = 2.0;  // read time-out in seconds
};

// "115200" -> 115200; fails with "invalid baud rate: '<text>'" for anything but a positive whole number.
long baudrate_from_text(const std::string& text);
// "N", "E", "O", "M", "S"; fails with "invalid parity: '<text>' (expected N, E, O, M or S)".
Parity parity_from_letter(const std::string& letter);
// 5..8; fails with "invalid data bits: <n> (expected 5, 6, 7 or 8)".
int checked_bytesize(long long bits);
// 1 or 2; fails with "invalid stop bits: <n> (expected 1 or 2)".
int checked_stopbits(long long bits);
// A finite time of 0 s or more; fails with "invalid read time-out: <seconds>".
double checked_timeout(double seconds);

}  // namespace qfu
