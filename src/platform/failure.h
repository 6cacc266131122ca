#pragma once
// Failures travel as exceptions that carry a short English text, the text the user sees
// after "Upgrading failed! Detail: " or "Subthread error! Details: ".

#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qfu {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& text,
                   std::source_location where = std::source_location::current());
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// The trace of a caught failure as multi-line text: where it was raised, its kind and its text.
std::string trace_of(const std::exception& e);
// The trace of the exception being handled (for use inside a catch block).
std::string trace_of_current();

// Tells the diagnostic log that `context` failed: at error level "<context>: <the failure's text>",
// and the failure's trace, which names the source's paths, at debug level only (the developer's:
// the command line shows it with --verbose, never to a user without).
void log_failure(std::string_view context, const std::exception& e);
// The same for the exception being handled (for use inside a catch block).
void log_current_failure(std::string_view context);

// A place in the program's source as "src/serial/serial_port_posix.cpp:212": the file's path from
// the source tree's src folder on (the whole path when it has none), and the line.
std::string source_place(const std::source_location& where);

// Tells the diagnostic log (at debug level, with the caller's place) that a call to the system or
// a library failed, and why: "read failed: Input/output error (src/serial/...:212)". For the
// developer only; the user's text is the failure's own.
void log_failed_call(std::string_view call, std::string_view reason,
                     std::source_location where = std::source_location::current());

}  // namespace qfu
