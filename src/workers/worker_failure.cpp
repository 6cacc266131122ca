#include "workers/worker_failure.h"

#include "platform/failure.h"

namespace qfu {

void WorkerRecord::attach_to_queue(std::shared_ptr<WorkerEventQueue> q) {
  std::lock_guard lock(mutex_);
  q_ = std::move(q);
}

void WorkerRecord::detach_from_host() {
  std::lock_guard lock(mutex_);
  q_.reset();
}

int WorkerRecord::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::exception_ptr WorkerRecord::exception() const {
  std::lock_guard lock(mutex_);
  return exception_;
}

std::string WorkerRecord::exc_traceback() const {
  std::lock_guard lock(mutex_);
  return exc_traceback_;
}

void WorkerRecord::record_current_failure() {
  std::exception_ptr failure = std::current_exception();
  std::string trace = trace_of_current();
  std::shared_ptr<WorkerEventQueue> q;
  {
    std::lock_guard lock(mutex_);
    exit_code_ = 1;
    exception_ = failure;
    exc_traceback_ = trace;
    q = q_;
  }
  if (q) q->push(worker_event{"exception", failure, failure_text(failure), trace});
}

std::string failure_text(const std::exception_ptr& failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace qfu
