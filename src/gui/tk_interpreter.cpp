#include "gui/tk_interpreter.h"

#include <string>

#include <tk.h>

#include "gui/tcl_call.h"

namespace qfu {

Tcl_Interp* create_tk_interpreter(const char* argv0) {
  Tcl_FindExecutable(argv0);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
    std::string message = from_tcl(Tcl_GetObjResult(interp));
    Tcl_DeleteInterp(interp);
    throw TclError(message);
  }
  tcl_eval(interp, {"wm", "withdraw", "."});
  return interp;
}

}  // namespace qfu
