// "Select" with the toolkit's own file dialog on X11, driven as a person would: the firmware
// filter that it starts with lists the images of either letter case and nothing else, and a name
// typed relative is taken in the folder the dialog shows, never in the program's working folder.
#include <filesystem>
#include <fstream>

#include "window/app_test_fixture.h"

namespace qfu::test {
namespace {

namespace fs = std::filesystem;

// Once the dialog shows its files, records its folder, its filter and its files, types `typed`
// into its name field and presses "Open". Gives up (cancels) after 10 s.
constexpr const char* kDriveDialog = R"TCL(
proc ::drive_dialog {typed tries} {
  upvar #0 ::tk::dialog::file::__tk_filedialog data
  if {[winfo exists .__tk_filedialog] && [winfo ismapped .__tk_filedialog] &&
      [info exists data(icons)] && [$data(icons) index end] > 0} {
    set ::shown_folder $data(selectPath)
    set ::shown_filter [$data(typeMenuBtn) cget -text]
    set ::shown_files {}
    for {set i 0} {$i < [$data(icons) index end]} {incr i} { lappend ::shown_files [$data(icons) get $i] }
    $data(ent) delete 0 end
    $data(ent) insert 0 $typed
    $data(okBtn) invoke
  } elseif {$tries > 0} {
    after 50 [list ::drive_dialog $typed [expr {$tries - 1}]]
  } elseif {[winfo exists .__tk_filedialog]} {
    $data(cancelBtn) invoke
  }
}
)TCL";

TEST_F(AppTest, TheFileDialogListsFirmwareOfEitherCaseAndTakesATypedNameInItsFolder) {
  const fs::path firmware = folder / "Firmware";
  fs::create_directories(firmware / "sub");
  for (const char* name : {"Model_M_V2.bin", "Model_G_V2.3.hex", "Model_G_V2.4.HEX", "readme.txt", "xbin", "xhex", "xHEX", "sub/Model_S.bin"})
    std::ofstream(firmware / name) << "x";
  // The working folder holds a file of the typed name too: it must not be the one chosen.
  const fs::path working = folder / "working";
  fs::create_directories(working / "sub");
  std::ofstream(working / "sub/Model_S.bin") << "x";
  struct InFolder {
    explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(before); }
    fs::path before = fs::current_path();
  } in_working(working);

  make_app();
  eval({"wm", "deiconify", "."});
  ASSERT_TRUE(pump_until([&] { return eval({"winfo", "ismapped", "."}) == "1"; }));
  eval({"eval", kDriveDialog});
  eval({"after", "100", tcl_list({"::drive_dialog", "sub/Model_S.bin", "200"})});
  eval({app->btn_select, "invoke"});  // returns once the dialog has been answered
  drain();

  EXPECT_EQ(fs::canonical(eval({"set", "::shown_folder"})), fs::canonical(firmware));
  EXPECT_EQ(eval({"string", "first", "Firmware (*.bin *.hex *.HEX)", eval({"set", "::shown_filter"})}), "0")
      << eval({"set", "::shown_filter"});
  EXPECT_EQ(tcl_split(eval({"set", "::shown_files"})),
            (std::vector<std::string>{"sub", "Model_G_V2.3.hex", "Model_G_V2.4.HEX", "Model_M_V2.bin"}));
  ASSERT_TRUE(app->current_file_path().has_value());
  EXPECT_EQ(fs::canonical(*app->current_file_path()), fs::canonical(firmware / "sub/Model_S.bin"));
}

}  // namespace
}  // namespace qfu::test
