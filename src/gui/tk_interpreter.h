#pragma once
// The Tcl/Tk interpreter of the window, with the standard commands (send included) so that the
// running window can be inspected with ordinary Tk tools. The thread that creates it is the GUI thread.

#include <tcl.h>

namespace qfu {

// Creates the interpreter and its top-level window ".", withdrawn so that nothing is shown
// before the event loop runs. Throws TclError with the toolkit's message (e.g. no display).
Tcl_Interp* create_tk_interpreter(const char* argv0);

}  // namespace qfu
