// The local upgrade commands from the window: the drop handler as tkdnd calls it, the dialog
// (through the Application's dialog seam), and "Upgrade from local" with nothing chosen.
#include <deque>
#include <optional>

#include "app/app_test_fixture.h"

namespace qfu::test {
namespace {

class LocalUpgrade : public AppTest {
 protected:
  // Runs the <<Drop>> binding of info_text as tkdnd does: %D replaced by [list $data].
  std::string drop(const std::string& data) {
    std::string script = eval({"bind", app->info_text, "<<Drop>>"});
    std::string command = eval({"string", "map", tcl_list({"%D", tcl_list({data})}), script});
    std::string action = eval({"uplevel", "#0", command});
    drain();
    return action;
  }
  std::string last_line() {
    auto lines = tcl_split(eval({"split", eval({app->info_text, "get", "1.0", "end-1c"}), "\n"}));
    return lines.size() >= 2 ? lines[lines.size() - 2] : "";
  }
};

TEST_F(LocalUpgrade, ADropIsTakenAsAListOfOneFile) {
  make_app();
  struct DropCase {
    std::string name;
    std::vector<std::string> paths;  // tkdnd hands them over as a list
    std::optional<std::string> chosen;  // the path chosen after the drop
    std::string line;                // the panel's last line after it ("" : unchanged)
  };
  const std::string one_at_a_time = "\u2718 Drop one firmware file at a time!";
  const DropCase table[] = {
      {"plain", {"/home/u/Model_M_V2.bin"}, "/home/u/Model_M_V2.bin", ""},
      {"blanks", {"/home/u/my firmware/Model_M_V2.bin"}, "/home/u/my firmware/Model_M_V2.bin", ""},
      {"braces", {"/a/{x}/Model_M_V2.bin"}, "/a/{x}/Model_M_V2.bin", ""},
      {"unbalanced brace", {"/a/x}y/Model_M_V2.bin"}, "/a/x}y/Model_M_V2.bin", ""},
      {"backslashes", {"C:\\fw\\Model_M_V2.bin"}, "C:\\fw\\Model_M_V2.bin", ""},
      {"brackets and dollar", {"/a/[x] $y.bin"}, "/a/[x] $y.bin", ""},
      // Refused or empty drops leave the choice as the last case left it.
      {"two files", {"/a/x.bin", "/a/y.hex"}, "/a/[x] $y.bin", one_at_a_time},
      {"two files with blanks", {"/a b/x.bin", "/d e/z.bin"}, "/a/[x] $y.bin", one_at_a_time},
      {"empty", {}, "/a/[x] $y.bin", one_at_a_time},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    std::string before = info_text();
    EXPECT_EQ(drop(tcl_list(c.paths)), "copy");
    EXPECT_EQ(app->current_file_path(), c.chosen);
    if (c.paths.size() == 1) {
      EXPECT_EQ(last_line(), "\u2714 Selected path: " + *c.chosen);
      EXPECT_EQ(eval({app->info_text, "tag", "names", "end-2l linestart"}), "success");
    } else if (c.paths.size() > 1) {
      EXPECT_EQ(last_line(), c.line);
      EXPECT_EQ(eval({app->info_text, "tag", "names", "end-2l linestart"}), "error");
    } else {
      EXPECT_EQ(info_text(), before);  // an empty drop changes nothing
    }
  }
}

TEST_F(LocalUpgrade, DialogChoiceAndCancel) {
  std::deque<std::string> answers{"/home/u/Model_S_V3.bin", ""};
  int opened = 0;
  ApplicationOptions options;
  options.choose_file = [&] {
    ++opened;
    std::string a = answers.front();
    answers.pop_front();
    return a;
  };
  make_app(std::move(options));
  eval({app->btn_select, "invoke"});
  drain();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(app->current_file_path(), "/home/u/Model_S_V3.bin");
  EXPECT_EQ(last_line(), "\u2714 Selected path: /home/u/Model_S_V3.bin");
  // Cancelled: the path becomes the empty text, nothing is printed.
  std::string before = info_text();
  eval({app->btn_select, "invoke"});
  drain();
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(app->current_file_path(), "");
  EXPECT_EQ(info_text(), before);
  // The empty path counts as chosen: the engine refuses it, and the buttons come back.
  eval({app->btn_upgrade_from_local, "invoke"});
  ASSERT_TRUE(pump_until([&] {
    return info_text().find("\u2718 Unrecognized file!\n") != std::string::npos &&
           eval({app->btn_clear, "cget", "-state"}) == "normal";
  })) << info_text();
  EXPECT_EQ(info_text().find("You haven't selected"), std::string::npos);
}

TEST_F(LocalUpgrade, SelectOpensThePlatformDialogWithTheBinAndHexFilters) {
  make_app();
  // The toolkit's dialog command itself, replaced in this interpreter by one that records its call.
  eval({"proc", "::tk_getOpenFile", "args", "set ::dialog_args $args; return {/home/u/my fw/Model_G_V1.hex}"});
  eval({app->btn_select, "invoke"});
  drain();
  // Tk reads the patterns as globs on X11; "*bin" and "*hex" list the names ending in bin / hex.
  EXPECT_EQ(tcl_split(eval({"set", "::dialog_args"})),
            (std::vector<std::string>{"-filetypes", tcl_list({tcl_list({"BIN", "*bin"}), tcl_list({"HEX", "*hex"})})}));
  EXPECT_EQ(app->current_file_path(), "/home/u/my fw/Model_G_V1.hex");
  EXPECT_EQ(last_line(), "\u2714 Selected path: /home/u/my fw/Model_G_V1.hex");
}

TEST_F(LocalUpgrade, NothingChosenIsAnErrorAndStartsNothing) {
  make_app();
  EXPECT_FALSE(app->current_file_path().has_value());
  eval({app->btn_upgrade_from_local, "invoke"});
  drain();
  EXPECT_EQ(last_line(), "\u2718 You haven't selected any firmware files!");
  EXPECT_EQ(eval({app->btn_upgrade_from_local, "cget", "-state"}), "normal");
  EXPECT_EQ(eval({app->btn_clear, "cget", "-state"}), "normal");
}

}  // namespace
}  // namespace qfu::test
