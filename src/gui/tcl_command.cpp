#include "gui/tcl_command.h"

#include <exception>

#include "gui/tcl_call.h"

namespace qfu {
namespace {

int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* body = static_cast<TclCommandBody*>(data);
  std::vector<std::string> args;
  args.reserve(objc > 0 ? objc - 1 : 0);
  for (int i = 1; i < objc; ++i) args.push_back(from_tcl(objv[i]));
  try {
    Tcl_SetObjResult(interp, tcl_string((*body)(args)));
    return TCL_OK;
  } catch (const std::exception& e) {
    Tcl_SetObjResult(interp, tcl_string(e.what()));
  } catch (...) {
    Tcl_SetObjResult(interp, tcl_string("unknown failure"));
  }
  return TCL_ERROR;
}

void free_command(ClientData data) { delete static_cast<TclCommandBody*>(data); }

}  // namespace

void create_tcl_command(Tcl_Interp* interp, const std::string& name, TclCommandBody body) {
  Tcl_CreateObjCommand(interp, name.c_str(), run_command, new TclCommandBody(std::move(body)), free_command);
}

void delete_tcl_command(Tcl_Interp* interp, const std::string& name) { Tcl_DeleteCommand(interp, name.c_str()); }

}  // namespace qfu
