#pragma once
// Windows: the console twin (quorlen-upgrador.com) started without a command opens the window the
// way the window program does, by starting quorlen-upgrador.exe from its own folder, detached:
// the twin returns at once, so that the console (cmd waits for the twin) is not held by the
// window, and the window never belongs to the console.

#ifdef _WIN32

namespace qfu {

// The window program's name beside the twin.
inline constexpr const wchar_t* kWindowProgramName = L"quorlen-upgrador.exe";

// Starts the window program and returns 0; 1 when it cannot be started, with
// "quorlen-upgrador: cannot start the window program <file>: <the system's reason>" on standard
// error.
int start_window_program();

}  // namespace qfu

#endif
