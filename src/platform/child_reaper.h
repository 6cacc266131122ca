#pragma once
// The one reaper of the children that ChildProcess lets go while they still run: a single thread
// for the whole program, started when the first such child is handed over, waits for each of
// them to end, reaps it (POSIX: no zombie stays behind) and only then closes the child's standard
// input, which stays open while it runs. The thread is joined when the program ends normally; a
// child still running then is left to the system, as the program itself goes.

#include <cstdint>

namespace qfu {

#ifdef _WIN32
// `process` and `input` are the child's process handle and the parent's end of its standard input
// (HANDLEs); both are closed once the child has ended.
void reap_when_ended(void* process, void* input) noexcept;
#else
// `pid` is a child of this process that nobody else waits for; `input` (a descriptor, or -1) is
// closed once the child has been reaped.
void reap_when_ended(long pid, int input) noexcept;
#endif

}  // namespace qfu
