// Drops on the output panel through Windows' own path: the shell's WM_DROPFILES message reaches
// the panel's native window, and the panel's <<Drop>> binding gets the same data as from the
// drop extension on X11 (a list of paths, here with forward slashes). A dropped mainboard image
// then goes through COM1, as the registry lists it, to the simulated machine of the Linux host
// (tests/support/wine_com_ports.sh).

// First: Tk's X11 headers define macros (Bool) that GoogleTest's own headers must not see.
#include "window/app_test_fixture.h"
#include "support/test_helpers.h"

#include <windows.h>

#include <shlobj.h>
#include <tk.h>
#include <tkPlatDecls.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "serial/port_lister.h"

namespace qfu::test {
namespace {

// What the shell hands a window when files are dropped on it.
HGLOBAL dropped_files(const std::vector<std::wstring>& files) {
  std::size_t chars = 1;
  for (const auto& file : files) chars += file.size() + 1;
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* header = static_cast<DROPFILES*>(GlobalLock(handle));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  auto* names = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES));
  for (const auto& file : files) {
    file.copy(names, file.size());
    names += file.size() + 1;
  }
  GlobalUnlock(handle);
  return handle;
}

class ShellDrop : public AppTest {
 protected:
  HWND native_window(const std::string& path) {
    Tk_Window window = Tk_NameToWindow(interp, path.c_str(), Tk_MainWindow(interp));
    return window ? Tk_GetHWND(Tk_WindowId(window)) : nullptr;
  }
};

TEST_F(ShellDrop, DroppedFilesReachTheOutputPanelLikeTheDropExtensionsData) {
  make_app();
  eval({"wm", "deiconify", "."});
  ASSERT_TRUE(pump_until([&] { return eval({"winfo", "ismapped", app->info_text}) == "1"; }));
  HWND panel = native_window(app->info_text);
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(GetWindowLongPtrW(panel, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);

  struct DropCase {
    std::vector<std::wstring> files;
    std::string path;
  };
  const DropCase table[] = {
      {{L"C:\\fw\\Model_M_V2.bin"}, "C:/fw/Model_M_V2.bin"},
      {{L"C:\\my firmware\\Model_M_V2.bin"}, "C:/my firmware/Model_M_V2.bin"},
      {{L"C:\\fw\\\u00e9t\u00e9_M_V2.bin"}, "C:/fw/\u00e9t\u00e9_M_V2.bin"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(PostMessageW(panel, WM_DROPFILES, reinterpret_cast<WPARAM>(dropped_files(c.files)), 0));
    EXPECT_TRUE(pump_until([&] { return app->current_file_path() == c.path; }, std::chrono::seconds(10)))
        << app->current_file_path().value_or("(none)");
    EXPECT_NE(info_text().find("Selected path: " + c.path + "\n"), std::string::npos);
  }
  // Two files at once arrive as a list of two, which is refused; the choice stays.
  const std::string chosen = *app->current_file_path();
  ASSERT_TRUE(PostMessageW(panel, WM_DROPFILES, reinterpret_cast<WPARAM>(dropped_files({L"C:\\a b\\x.bin", L"C:\\y.bin"})), 0));
  EXPECT_TRUE(pump_until([&] { return info_text().find("Drop one firmware file at a time!\n") != std::string::npos; },
                         std::chrono::seconds(10)));
  EXPECT_EQ(app->current_file_path(), chosen);
}

TEST_F(ShellDrop, ADroppedMainboardImageGoesThroughCOM1ToTheMachine) {
  const char* machine_out = std::getenv("QFU_SIM_MAINBOARD_OUT");
  ASSERT_NE(machine_out, nullptr) << "run through tests/support/wine_com_ports.sh";
  std::string image(5000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
  std::ofstream(folder / "Model_M_V2.bin", std::ios::binary) << image;

  ApplicationOptions options;
  options.network.port_lister = std::shared_ptr<PortLister>(make_system_port_lister());
  make_app(std::move(options));
  ASSERT_TRUE(pump_until([&] { return eval({"set", "::port_item"}) == "COM1"; })) << eval({"set", "::port_item"});
  eval({"wm", "deiconify", "."});
  ASSERT_TRUE(pump_until([&] { return eval({"winfo", "ismapped", app->info_text}) == "1"; }));
  ASSERT_TRUE(PostMessageW(native_window(app->info_text), WM_DROPFILES,
                           reinterpret_cast<WPARAM>(dropped_files({(folder / "Model_M_V2.bin").wstring()})), 0));
  ASSERT_TRUE(pump_until([&] { return app->current_file_path().has_value(); }));

  eval({app->btn_upgrade_from_local, "invoke"});
  ASSERT_TRUE(pump_until(
      [&] {
        std::string text = info_text();
        return text.find("Mainboard upgraded successfully!\n") != std::string::npos ||
               text.find("Upgrading failed") != std::string::npos;
      },
      std::chrono::seconds(60)));
  EXPECT_NE(info_text().find("Mainboard upgraded successfully!\n"), std::string::npos) << info_text();

  std::string received;
  ASSERT_TRUE(eventually(
      [&] {
        std::ifstream file(std::filesystem::u8path(machine_out), std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(file), {});
        return received.size() >= image.size();
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(received.substr(0, image.size()), image);
}

}  // namespace
}  // namespace qfu::test
