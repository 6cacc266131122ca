#pragma once
// The record that a background worker leaves for its host, and the queue that carries these
// records from the workers (any thread) to the host's one reader. The host may send lines of its
// own the same way, so that they keep their order with the workers' failures.

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace qfu {

struct worker_event {
  // "exception" for a worker's failure; any other type is the host's own (a line it prints at
  // that level as it is, in its order among the failures).
  std::string type;
  std::exception_ptr body;   // the failure itself
  std::string body_text;     // its text, the part that is printed (a line: the whole line)
  std::string message;       // its trace as text; not printed
};

// Unbounded first-in first-out queue, safe for several producers and one consumer. pop() waits
// on a condition variable while the queue is empty; close() wakes a waiting reader for good.
class WorkerEventQueue {
 public:
  void push(worker_event event);
  // The next record, waiting while there is none; nothing once the queue has been closed.
  std::optional<worker_event> pop();
  void close();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<worker_event> events_;
  bool closed_ = false;
};

}  // namespace qfu
