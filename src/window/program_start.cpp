#include "window/program_start.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <spdlog/spdlog.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "window/application.h"
#include "engine/avrdude_runner.h"
#include "gui/tcl_call.h"
#include "gui/tcl_command.h"
#include "gui/tk_interpreter.h"
#include "platform/end_process.h"
#include "platform/failure.h"
#include "platform/program_folder.h"

namespace qfu {

void load_drop_extension(Tcl_Interp* interp, const std::filesystem::path& program_folder) {
  std::filesystem::path folder = program_folder / "tkdnd2.8";
  Tcl_Obj* auto_path = Tcl_GetVar2Ex(interp, "auto_path", nullptr, TCL_GLOBAL_ONLY);
  Tcl_Obj* extended = auto_path ? Tcl_DuplicateObj(auto_path) : Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(extended);
  bool ok = Tcl_ListObjAppendElement(interp, extended, tcl_string(folder.string())) == TCL_OK &&
            Tcl_SetVar2Ex(interp, "auto_path", nullptr, extended, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) != nullptr;
  Tcl_DecrRefCount(extended);
  if (ok) {
    try {
      std::string version = tcl_eval(interp, {"package", "require", "tkdnd"});
      spdlog::debug("tkdnd {} loaded", version);
      return;
    } catch (const TclError& e) {
      spdlog::debug("package require tkdnd: {}", e.what());
    }
  }
  throw Failure("Unable to load tkdnd library.");
}

void set_window_icon(Tcl_Interp* interp, const std::filesystem::path& icon_file) {
#ifdef _WIN32
  tcl_eval(interp, {"wm", "iconbitmap", ".", "-default", icon_file.string()});
  // Windows' Tk refuses a missing file but takes one that is not an icon without a word (the
  // window then keeps Tk's own icon): such a file is refused with Tk's text for a missing one.
  HANDLE icon = LoadImageW(nullptr, icon_file.wstring().c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE);
  if (!icon) throw TclError("bitmap \"" + icon_file.string() + "\" not defined");
  DestroyIcon(static_cast<HICON>(icon));
#else
  tcl_eval(interp, {"package", "require", "img::ico"});
  tcl_eval(interp, {"image", "create", "photo", "qfu_tool_icon", "-format", "ico", "-file", icon_file.string()});
  tcl_eval(interp, {"wm", "iconphoto", ".", "-default", "qfu_tool_icon"});
#endif
}

int run_program(const char* argv0) {
  std::filesystem::path folder = qfu::program_folder();
  spdlog::debug("program folder {}", folder.string());
  Tcl_Interp* interp = nullptr;
  try {
    interp = create_tk_interpreter(argv0, folder);
    load_drop_extension(interp, folder);
    tcl_eval(interp, {"wm", "title", ".", kWindowTitle});
    set_window_icon(interp, folder / "tool.ico");
  } catch (const std::exception& e) {
#ifdef _WIN32
    // The window program has no console: its log file keeps the reason.
    spdlog::error("start-up failed: {}", e.what());
#endif
    spdlog::default_logger()->flush();
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  try {
    // Never destroyed: the process ends with the window, whatever the worker threads do.
    ApplicationOptions options;
    options.program_folder = folder;
    auto* application = new Application(interp, ".", std::move(options));
    create_tcl_command(interp, "::qfu::close_window", [](const std::vector<std::string>&) -> std::string {
      spdlog::info("window closed");
      // The program ends at once, but leaves no flasher running on the port.
      end_running_avrdude();
      end_process(0);
    });
    tcl_eval(interp, {"wm", "protocol", ".", "WM_DELETE_WINDOW", "::qfu::close_window"});
    tcl_eval(interp, {"wm", "deiconify", "."});
    spdlog::info("window open");
    application->mainloop();
  } catch (const std::exception& e) {
    spdlog::error("start-up failed: {}", e.what());
    end_process(1);
  }
  end_process(0);
}

}  // namespace qfu
