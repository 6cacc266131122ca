#include "platform/failure.h"

#include <typeinfo>

#include <spdlog/spdlog.h>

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

void log_failure(std::string_view context, const std::exception& e) {
  spdlog::error("{}: {}", context, e.what());
  spdlog::debug("{}\n{}", context, trace_of(e));
}

void log_current_failure(std::string_view context) {
  try {
    throw;
  } catch (const std::exception& e) {
    log_failure(context, e);
  } catch (...) {
    spdlog::error("{}: unknown failure", context);
  }
}

std::string source_place(const std::source_location& where) {
  std::string_view file = where.file_name();
  for (std::string_view mark : {"/src/", "\\src\\"}) {
    if (auto at = file.rfind(mark); at != std::string_view::npos) {
      file.remove_prefix(at + 1);
      break;
    }
  }
  return std::string(file) + ":" + std::to_string(where.line());
}

void log_failed_call(std::string_view call, std::string_view reason, std::source_location where) {
  spdlog::debug("{} failed: {} ({})", call, reason, source_place(where));
}

}  // namespace qfu
