#include "serial/port_open_failure.h"

#include <cerrno>
#include <utility>

namespace qfu {

PortOpenFailure::PortOpenFailure(const std::string& text, std::string port, std::string reason,
                                 PortOpenProblem problem, std::source_location where)
    : Failure(text, where), port_(std::move(port)), reason_(std::move(reason)), problem_(problem) {}

PortOpenFailure PortOpenFailure::retold(const std::string& text) const {
  return PortOpenFailure(text, port_, reason_, problem_, where());
}

PortOpenProblem port_open_problem(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return PortOpenProblem::missing;
    case EACCES:
    case EPERM:
      return PortOpenProblem::permission;
    case EBUSY:
      return PortOpenProblem::busy;
    default:
      return PortOpenProblem::other;
  }
}

std::string port_open_advice(const PortOpenFailure& failure) {
  std::string line = "The serial port " + failure.port() + " could not be opened: " + failure.reason() + ".";
  switch (failure.problem()) {
    case PortOpenProblem::permission:
#ifdef __linux__
      line += " Add your user to the dialout group, then log in again.";
#else
      line += " Ask for access to the port, or run the program as a user who has it.";
#endif
      break;
    case PortOpenProblem::busy:
      line += " Close the other program that uses the port, then try again.";
      break;
    case PortOpenProblem::missing:
      line += " Check the cable and choose the port again.";
      break;
    case PortOpenProblem::other:
      break;
  }
  return line + "\n";
}

}  // namespace qfu
