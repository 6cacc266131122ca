#pragma once
// Failures travel as exceptions that carry a short English text, the text the user sees
// after "Upgrading failed! Detail: " or "Subthread error! Details: ".

#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>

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

}  // namespace qfu
