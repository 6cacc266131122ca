#pragma once
// Seams of the network manager for tests; the program uses the defaults.

#include <chrono>
#include <memory>

#include "serial/port_lister.h"

namespace qfu {

struct NetworkManagerOptions {
  // The ports to watch; the program gives the system's with the user's extra ports. nullptr:
  // make_system_port_lister() alone.
  std::shared_ptr<PortLister> port_lister;
  std::chrono::milliseconds round_interval{1000};        // the gap between two rounds of a chain
  std::chrono::milliseconds reconnect_wait_bound{5000};  // how long run_tasks waits for the old news thread
  std::chrono::milliseconds shutdown_wait_bound{2000};   // how long the destructor waits for busy workers
  // The news connection's automatic attempts after it dropped or could not be made: the first
  // wait, doubling up to the longest (each drawn between half of it and all of it).
  std::chrono::milliseconds retry_wait_first{1000};
  std::chrono::milliseconds retry_wait_most{60000};
};

}  // namespace qfu
