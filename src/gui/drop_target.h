#pragma once
// Windows: file drops from the desktop, built into the program. provide_drop_package makes the
// package "tkdnd" known to the interpreter with the one command of it that the window uses,
//   tkdnd::drop_target register <window> <types>
// For a window registered with the type DND_Files, a drop through the shell's drop message runs
// the window's <<Drop>> binding with %D replaced by the list of dropped paths (forward slashes),
// %A by "copy", %W by the window, %T by DND_Files, as the extension does on X11.

#include <tcl.h>

namespace qfu {

void provide_drop_package(Tcl_Interp* interp);

}  // namespace qfu
