#pragma once
// Tcl commands whose body is a C++ function, for widget actions and event bindings. GUI thread only.

#include <functional>
#include <string>
#include <vector>

#include <tcl.h>

namespace qfu {

// The function receives the command's arguments (without the command name) and returns the
// command's result. A C++ exception becomes a Tcl error with the exception's text.
using TclCommandBody = std::function<std::string(const std::vector<std::string>& args)>;

// Creates (or replaces) the command `name` in interp.
void create_tcl_command(Tcl_Interp* interp, const std::string& name, TclCommandBody body);
void delete_tcl_command(Tcl_Interp* interp, const std::string& name);

}  // namespace qfu
