#pragma once
// The record a failing background worker leaves for the network manager, and the queue that
// carries these records from the workers (any thread) to the failure-queue thread (one reader).
// The news connection's own lines travel the same way, so that they keep their order with its
// failures.

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace qfu {

struct network_event {
  // "exception" for a worker's failure; "success" or "info" for a line of the news connection
  // (made, retrying), printed at that level as it is, in its order among the failures.
  std::string type;
  std::exception_ptr body;   // the failure itself
  std::string body_text;     // its text, the part that is printed (a line: the whole line)
  std::string message;       // its trace as text; not printed
};

// Unbounded first-in first-out queue, safe for several producers and one consumer. pop() waits
// on a condition variable while the queue is empty; close() wakes a waiting reader for good.
class NetworkEventQueue {
 public:
  void push(network_event event);
  // The next record, waiting while there is none; nothing once the queue has been closed.
  std::optional<network_event> pop();
  void close();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<network_event> events_;
  bool closed_ = false;
};

}  // namespace qfu
