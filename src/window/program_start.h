#pragma once
// Program start: log, top-level window, drop extension, title, icon, Application, event loop.
// A failure before the Application ends the program with its text on standard error and a
// non-zero exit, before any window is shown.

#include <filesystem>

#include <tcl.h>

#include "frontend/version.h"

namespace qfu {

inline constexpr const char* kWindowTitle = "Quorlen Firmware Upgrador V" QFU_VERSION;

// Appends program_folder/tkdnd2.8 to auto_path as one element and requires "tkdnd".
// Throws Failure("Unable to load tkdnd library.") when the package cannot be loaded.
void load_drop_extension(Tcl_Interp* interp, const std::filesystem::path& program_folder);

// Sets the icon of every top-level window from a Windows icon file. Throws TclError with the
// toolkit's text when the file is missing or not an icon.
void set_window_icon(Tcl_Interp* interp, const std::filesystem::path& icon_file);

// Steps of start-up after the log; returns the exit code for a failed start, otherwise ends
// the process when the window closes.
int run_program(const char* argv0);

}  // namespace qfu
