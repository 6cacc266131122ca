#pragma once
// Ctrl-C and termination requests in the command line. The command line takes them away from
// their default action so that it can end cleanly: the running command's handler stops what it
// runs (a transfer at its next block), waits until the port is closed and avrdude has ended, and
// then ends the process with the exit status 128 + the signal's number (130 for Ctrl-C, 143 for
// SIGTERM; on Windows 130 for Ctrl-C and Ctrl-Break, 143 for the closing of the console). A
// second request while the handler works ends the process at once. A running avrdude is ended
// either way, so nothing is left running on the port.

#include <functional>

namespace qfu {

// Starts watching. Must be called before any other thread is started, so that every thread
// started later leaves the requests to the watch. A closed standard output (a reader that went
// away) no longer ends the process either.
void start_interrupt_watch();

// The handler for the next request, called on a thread of its own with the exit status that
// the process is to end with; it must end the process (end_process). Empty: the default, which
// ends a running avrdude, waits (bounded) until it is gone, and then ends the process.
void set_interrupt_handler(std::function<void(int exit_status)> handler);

}  // namespace qfu
