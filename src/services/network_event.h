#pragma once
// The failure queue of the background services: the workers' event queue, which carries their
// failures and the news connection's own lines (made, retrying) in one order to the failure-queue
// thread. "success" and "info" records are such lines, printed at that level as they are.

#include "workers/worker_event.h"

namespace qfu {

using network_event = worker_event;
using NetworkEventQueue = WorkerEventQueue;

}  // namespace qfu
