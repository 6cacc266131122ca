// File drops through the shell's WM_DROPFILES message: a registered Tk window accepts files, and
// its window procedure is subclassed to turn the message into a run of its <<Drop>> binding.

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <tk.h>
#include <tkPlatDecls.h>

#include <spdlog/spdlog.h>

#include <string>
#include <vector>

#include "gui/drop_target.h"
#include "gui/tcl_call.h"
#include "gui/tcl_command.h"
#include "platform/utf16.h"

namespace qfu {

namespace {

constexpr UINT_PTR kSubclassId = 0x51465544;  // one id for every drop target of the program

struct DropTarget {
  Tcl_Interp* interp;
  std::string window;
};

std::vector<std::string> dropped_paths(HDROP drop) {
  std::vector<std::string> paths;
  UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    DragQueryFileW(drop, i, path.data(), length + 1);
    std::string text = utf8_from_utf16(path.c_str());  // up to the terminating null
    for (char& c : text)
      if (c == '\\') c = '/';
    paths.push_back(text);
  }
  return paths;
}

void run_drop_binding(const DropTarget& target, const std::vector<std::string>& paths) {
  Tcl_Interp* interp = target.interp;
  try {
    std::string script = tcl_eval(interp, {"bind", target.window, "<<Drop>>"});
    if (script.empty()) return;
    std::string map = tcl_list({"%%", "%", "%D", tcl_list({tcl_list(paths)}), "%A", "copy", "%W", target.window,
                                "%T", "DND_Files"});
    std::string command = tcl_eval(interp, {"string", "map", map, script});
    tcl_eval(interp, {"uplevel", "#0", command});
  } catch (const TclError& e) {
    spdlog::error("drop on {}: {}", target.window, e.what());
  }
}

LRESULT CALLBACK drop_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                       DWORD_PTR data) {
  auto* target = reinterpret_cast<DropTarget*>(data);
  if (message == WM_DROPFILES) {
    HDROP drop = reinterpret_cast<HDROP>(wparam);
    std::vector<std::string> paths = dropped_paths(drop);
    DragFinish(drop);
    if (!paths.empty()) run_drop_binding(*target, paths);
    return 0;
  }
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(window, drop_window_procedure, id);
    delete target;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

std::string register_drop_target(Tcl_Interp* interp, const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != "register")
    throw TclError("wrong # args: should be \"tkdnd::drop_target register window types\"");
  const std::string& window = args[1];
  std::vector<std::string> types = args.size() > 2 ? tcl_split(args[2]) : std::vector<std::string>{};
  bool files = false;
  for (const auto& type : types) files = files || type == "DND_Files" || type == "*";
  if (!files) return {};
  Tk_Window tkwin = Tk_NameToWindow(interp, window.c_str(), Tk_MainWindow(interp));
  if (!tkwin) throw TclError(from_tcl(Tcl_GetObjResult(interp)));
  Tk_MakeWindowExist(tkwin);
  HWND hwnd = Tk_GetHWND(Tk_WindowId(tkwin));
  if (!hwnd) throw TclError("no native window for " + window);
  auto* target = new DropTarget{interp, window};
  if (!SetWindowSubclass(hwnd, drop_window_procedure, kSubclassId, reinterpret_cast<DWORD_PTR>(target))) {
    delete target;
    throw TclError("cannot make " + window + " a drop target");
  }
  DragAcceptFiles(hwnd, TRUE);
  return {};
}

}  // namespace

void provide_drop_package(Tcl_Interp* interp) {
  create_tcl_command(interp, "::tkdnd::drop_target",
                     [interp](const std::vector<std::string>& args) { return register_drop_target(interp, args); });
  tcl_eval(interp, {"package", "ifneeded", "tkdnd", "2.8", "package provide tkdnd 2.8"});
}

}  // namespace qfu
