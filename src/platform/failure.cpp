#include "platform/failure.h"

#include <typeinfo>

namespace qfu {

Failure::Failure(const std::string& text, std::source_location where)
    : std::runtime_error(text), where_(where) {}

std::string trace_of(const std::exception& e) {
  std::string trace = "Traceback:\n";
  if (const auto* f = dynamic_cast<const Failure*>(&e)) {
    trace += "  File \"" + std::string(f->where().file_name()) + "\", line " +
             std::to_string(f->where().line()) + ", in " + f->where().function_name() + "\n";
    trace += "Failure: ";
  } else {
    trace += std::string(typeid(e).name()) + ": ";
  }
  trace += e.what();
  return trace;
}

std::string trace_of_current() {
  try {
    throw;
  } catch (const std::exception& e) {
    return trace_of(e);
  } catch (...) {
    return "Traceback:\nunknown failure";
  }
}

}  // namespace qfu
