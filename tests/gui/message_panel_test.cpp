#include "gui/message_panel.h"

#include <atomic>
#include <thread>

#include "gui/panel_levels.h"
#include "gui/tk_test_interp.h"

namespace qfu::test {
namespace {

class MessagePanelTest : public TkInterpTest {
 protected:
  void SetUp() override {
    TkInterpTest::SetUp();
    eval({"text", ".out"});
    eval({"text", ".news"});
    out = std::make_unique<MessagePanel>(interp, *gui, ".out", output_panel_levels());
    news = std::make_unique<MessagePanel>(interp, *gui, ".news", news_board_levels());
  }
  void TearDown() override {
    drain();
    out.reset();
    news.reset();
    TkInterpTest::TearDown();
  }
  std::unique_ptr<MessagePanel> out;
  std::unique_ptr<MessagePanel> news;
};

struct Step {
  char op;  // 'A' append, 'R' rewrite, 'C' clear (output panel); 'N' news notice
  std::string level;
  std::string msg;
};

struct PanelCase {
  std::string name;
  std::vector<Step> steps;
  std::string output;  // the output panel's content with its tags
  std::string news = "";
};

void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

class PanelOperations : public MessagePanelTest, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(PanelOperations, LeaveTheTextAndStyles) {
  for (const auto& s : GetParam().steps) {
    switch (s.op) {
      case 'A': out->output_to_panel(s.level, s.msg); break;
      case 'R': out->replace_to_panel(s.level, s.msg); break;
      case 'C': out->clear_info_text(); break;
      case 'N': news->show_notice(s.level, s.msg); break;
    }
  }
  EXPECT_EQ(styled(".out"), GetParam().output);
  EXPECT_EQ(styled(".news"), GetParam().news);
}

const std::string kInfo = "<info>\u263C</info>";
const std::string kProgress = "<progress>\u27A2</progress>";
const std::string kSuccess = "<success>\u2714</success>";
const std::string kError = "<error>\u2718</error>";

INSTANTIATE_TEST_SUITE_P(
    Table, PanelOperations,
    ::testing::Values(
        PanelCase{"Append", {{'A', "info", "Drag and drop local firmware into here.\n"}},
                  kInfo + " Drag and drop local firmware into here.\n"},
        PanelCase{"EmptyMessageContinuesOnTheSameLine",
                  {{'A', "success", ""}, {'A', "info", "next\n"}},
                  kSuccess + " " + kInfo + " next\n"},
        PanelCase{"UnknownLevelsWriteNothing",
                  {{'A', "bogus", "x\n"}, {'A', "warning", "news level\n"}, {'A', "", "y\n"},
                   {'R', "solved", "z\n"}, {'N', "error", "e\n"}, {'N', "progress", "p\n"}, {'N', "success", "s\n"}},
                  ""},
        PanelCase{"NewsLevels",
                  {{'N', "info", "a\n"}, {'N', "warning", "b\n"}, {'N', "solved", "c\n"}},
                  "",
                  "<info>\u263C</info> a\n<warning>\u2622</warning> b\n<solved>\u2611</solved> c\n"},
        PanelCase{"AppendAfterClearIsTheFirstLine",
                  {{'A', "info", "a\n"}, {'C', "", ""}, {'A', "error", "e\n"}},
                  kError + " e\n"},
        PanelCase{"RewriteAfterClearHasNoSymbolAndKeepsTheBlank",
                  {{'A', "progress", "1%\n"}, {'C', "", ""}, {'R', "progress", "10%\n"}, {'R', "progress", "11%\n"}},
                  "  11%\n"},
        PanelCase{"TwoMessagesThenARewriteChangeOnlyTheSecond",
                  {{'A', "info", "a\n"}, {'A', "success", "b\n"}, {'R', "progress", "c\n"}},
                  kInfo + " a\n" + kSuccess + " c\n"},
        PanelCase{"RewriteOfALineFeedOnlyLineAppends",
                  {{'A', "info", "a\n\n"}, {'R', "info", "z\n"}},
                  kInfo + " a\n\n z\n"},
        PanelCase{"ProgressCountsOnInOneLine",
                  {{'A', "info", "Upgrading...\n"}, {'A', "progress", "1%\n"}, {'R', "progress", "2%\n"},
                   {'R', "progress", "3%\n"}},
                  kInfo + " Upgrading...\n" + kProgress + " 3%\n"},
        PanelCase{"MessageBetweenProgressFiguresStaysWhole",
                  {{'A', "progress", "10%\n"}, {'A', "success", "Selected path: /a b.bin\n"},
                   {'R', "progress", "11%\n"}, {'R', "progress", "12%\n"}, {'A', "success", "done\n"}},
                  kProgress + " 12%\n" + kSuccess + " Selected path: /a b.bin\n" + kSuccess + " done\n"},
        PanelCase{"ANewProgressLineIsTheOneRewritten",
                  {{'A', "progress", "a 100%\n"}, {'A', "progress", "b 1%\n"}, {'R', "progress", "b 2%\n"}},
                  kProgress + " a 100%\n" + kProgress + " b 2%\n"},
        PanelCase{"ClearForgetsTheProgressLine",
                  {{'A', "progress", "1%\n"}, {'C', "", ""}, {'A', "info", "a\n"}, {'A', "error", "b\n"},
                   {'R', "progress", "2%\n"}},
                  kInfo + " a\n" + kError + " 2%\n"},
        PanelCase{"MessageTextIsNotScript",
                  {{'A', "info", "{[exit 3]} $env(HOME) \\\n"}},
                  kInfo + " {[exit 3]} $env(HOME) \\\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(MessagePanelTest, StylesColourEveryLevelAlsoTextWrittenBefore) {
  out->output_to_panel("info", "before\n");
  out->initialize_output_board();
  news->initialize_news_board();
  out->initialize_output_board();  // again: nothing changes
  for (const auto& level : output_panel_levels())
    EXPECT_EQ(eval({".out", "tag", "cget", level.name, "-foreground"}), level.colour) << level.name;
  for (const auto& level : news_board_levels())
    EXPECT_EQ(eval({".news", "tag", "cget", level.name, "-foreground"}), level.colour) << level.name;
  EXPECT_EQ(eval({".out", "tag", "names", "1.0"}), "info");
  EXPECT_EQ(eval({".out", "tag", "names", "1.1"}), "");
  EXPECT_EQ(eval({".news", "tag", "names"}).find("progress"), std::string::npos);
}

TEST_F(MessagePanelTest, ScrollsToTheEnd) {
  eval({"pack", ".out"});
  eval({"wm", "deiconify", "."});
  for (int i = 0; i < 200; ++i) out->output_to_panel("info", "line " + std::to_string(i) + "\n");
  // A full update: Windows' Tk settles the view only once the window's own events have run too.
  eval({"update"});
  EXPECT_EQ(tcl_split(eval({".out", "yview"})).at(1), "1.0");
  EXPECT_NE(tcl_split(eval({".out", "yview"})).at(0), "0.0");
}

TEST_F(MessagePanelTest, MessagesFromSeveralThreadsArriveWholeAndInOrder) {
  constexpr int kThreads = 4;
  constexpr int kMessages = 100;
  std::atomic<int> finished{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kMessages; ++i)
        out->output_to_panel("success", "w" + std::to_string(t) + " " + std::to_string(i) + "\n");
      ++finished;
    });
  ASSERT_TRUE(pump_until([&] {
    return finished == kThreads && eval({".out", "count", "-lines", "1.0", "end-1c"}) == std::to_string(kThreads * kMessages);
  }));
  for (auto& w : writers) w.join();
  std::vector<int> next(kThreads, 0);
  auto lines = tcl_split(eval({"split", eval({".out", "get", "1.0", "end-2c"}), "\n"}));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kMessages));
  for (const auto& line : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "\u2714 w%d %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]);
    next[t] = i + 1;
  }
}

}  // namespace
}  // namespace qfu::test
