#pragma once
// The line settings a port is opened with, and the checks every port type applies when a setting
// is handed to it: a value that no port can take is refused at once, with a text that names it.

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace qfu {

enum class Parity { none, even, odd, mark, space };

// A setting converted once from its text: the value, or the failure of the conversion, which is
// raised again each time the value is asked for (where the setting is handed to a port).
template <class T>
class ConvertedSetting {
 public:
  ConvertedSetting(T value) : value_(std::move(value)) {}
  // Runs convert(); a failure it raises is kept instead of the value.
  template <class Convert>
  static ConvertedSetting from(Convert&& convert) {
    try {
      return ConvertedSetting(convert());
    } catch (...) {
      ConvertedSetting failed;
      failed.failure_ = std::current_exception();
      return failed;
    }
  }

  const T& value() const {
    if (!value_) std::rethrow_exception(failure_);
    return *value_;
  }
  bool operator==(const ConvertedSetting& other) const {
    return value_ == other.value_ && failure_text() == other.failure_text();
  }

 private:
  ConvertedSetting() = default;
  std::string failure_text() const {
    if (!failure_) return {};
    try {
      std::rethrow_exception(failure_);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "unknown failure";
    }
  }

  std::optional<T> value_;
  std::exception_ptr failure_;
};

// The settings of the line itself, as a settings file gives them, converted once. A value that
// cannot be converted fails when the line is handed to a port, not before.
struct SerialLine {
  ConvertedSetting<long> baudrate{115200};
  ConvertedSetting<Parity> parity{Parity::none};
  ConvertedSetting<int> bytesize{8};
  ConvertedSetting<int> stopbits{1};
  bool operator==(const SerialLine&) const = default;
};

// The texts converted: the baud rate by baudrate_from_text, the parity by parity_from_letter, the
// bits from decimal text to an int ("invalid literal for integer conversion: '<text>'", or
// "integer out of range: '<text>'"). The ranges are checked where the line is handed to a port.
SerialLine serial_line_from_text(const std::string& baudrate, const std::string& parity, const std::string& bytesize,
                                 const std::string& stopbits);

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
