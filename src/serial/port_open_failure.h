#pragma once
// A serial port that could not be opened, with the system's reason kept beside the short text the
// user sees, so that the reason and its usual fix can be told in a line of their own.

#include <string>

#include "platform/failure.h"

namespace qfu {

enum class PortOpenProblem { other, missing, permission, busy };

class PortOpenFailure : public Failure {
 public:
  PortOpenFailure(const std::string& text, std::string port, std::string reason, PortOpenProblem problem,
                  std::source_location where = std::source_location::current());
  // The same port, reason and problem under another text.
  PortOpenFailure retold(const std::string& text) const;

  const std::string& port() const { return port_; }
  const std::string& reason() const { return reason_; }
  PortOpenProblem problem() const { return problem_; }

 private:
  std::string port_, reason_;
  PortOpenProblem problem_;
};

// The kind of problem that an error number of open() stands for.
PortOpenProblem port_open_problem(int error_number);

// The line that names the port and the reason, with the fix for the common case, ending in "\n".
std::string port_open_advice(const PortOpenFailure& failure);

}  // namespace qfu
