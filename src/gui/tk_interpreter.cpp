#include "gui/tk_interpreter.h"

#include <string>

#include <tk.h>

#include "gui/tcl_call.h"

#ifdef _WIN32
#include "gui/drop_target.h"
#endif

namespace qfu {

Tcl_Interp* create_tk_interpreter(const char* argv0, const std::filesystem::path& program_folder) {
  Tcl_FindExecutable(argv0);
  Tcl_Interp* interp = Tcl_CreateInterp();
  // Tk names the application (as `send` and `winfo interps` show it) after argv0's last part.
  if (argv0) Tcl_SetVar2Ex(interp, "argv0", nullptr, tcl_string(argv0), TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp, "argv", nullptr, Tcl_NewListObj(0, nullptr), TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(0), TCL_GLOBAL_ONLY);
#ifdef _WIN32
  // The program folder ships Tcl's and Tk's script libraries in lib/; Tcl itself would look for
  // them beside the folder, and Tk finds its own next to Tcl's.
  const std::filesystem::path library = program_folder / "lib" / "tcl8.6";
  std::error_code ec;
  if (!program_folder.empty() && std::filesystem::is_regular_file(library / "init.tcl", ec))
    Tcl_SetVar2Ex(interp, "tcl_library", nullptr, tcl_string(library.generic_string()), TCL_GLOBAL_ONLY);
#endif
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
    std::string message = from_tcl(Tcl_GetObjResult(interp));
    Tcl_DeleteInterp(interp);
    throw TclError(message);
  }
  tcl_eval(interp, {"wm", "withdraw", "."});
#ifdef _WIN32
  provide_drop_package(interp);
#endif
  return interp;
}

}  // namespace qfu
