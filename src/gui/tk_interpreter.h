#pragma once
// The Tcl/Tk interpreter of the window, with the standard commands (send included) so that the
// running window can be inspected with ordinary Tk tools. The thread that creates it is the GUI thread.

#include <tcl.h>

#include <filesystem>

namespace qfu {

// Creates the interpreter and its top-level window ".", withdrawn so that nothing is shown
// before the event loop runs. Throws TclError with the toolkit's message (e.g. no display).
// On Windows the program folder ships Tcl's and Tk's script libraries in lib/: they are taken
// from `program_folder` when it has them (empty: Tcl looks for them by its own rule).
Tcl_Interp* create_tk_interpreter(const char* argv0, const std::filesystem::path& program_folder = {});

}  // namespace qfu
