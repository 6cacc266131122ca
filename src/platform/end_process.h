#pragma once
// The end of the program.

namespace qfu {

// Ends the process at once: flushes the log and the standard streams and exits without running
// static destructors, so that nothing races the worker threads that are still running.
[[noreturn]] void end_process(int code);

}  // namespace qfu
