#pragma once
// A levelled message log over one Tk text widget: the output panel (info_text) and the news
// board (news_text) are two of these with different level tables. Callable from any thread:
// each append, rewrite or clear is handed to the GUI thread and applied there as one unit, in
// the order each thread made its calls.
//
// The progress line: an append at level "progress" remembers its line with the text mark
// "progress_line". A rewrite changes that line, so a message another writer appended after it
// stays whole. With no remembered line (none since the panel was made or cleared) a rewrite
// changes the panel's last line.

#include <optional>
#include <string>
#include <vector>

#include <tcl.h>

#include "gui/gui_thread.h"
#include "gui/panel_levels.h"

namespace qfu {

class MessagePanel {
 public:
  // text_path: the text widget; it must exist whenever a hand-over reaches the GUI thread.
  MessagePanel(Tcl_Interp* interp, GuiThread& gui, std::string text_path, std::vector<PanelLevel> levels);

  // Appends one message: the level's symbol in the level's style, a blank and msg. Unknown levels
  // are ignored.
  void output_to_panel(const std::string& level, const std::string& msg);
  // Rewrites the progress line (or, when none is remembered, the last line) with a blank and msg.
  void replace_to_panel(const std::string& level, const std::string& msg);
  // Removes all text; the styles stay.
  void clear_info_text();
  // Defines the style of each of this panel's levels, in the order they were given.
  void initialize_output_board();

  // The news board's names for the same operations.
  void show_notice(const std::string& level, const std::string& msg) { output_to_panel(level, msg); }
  void initialize_news_board() { initialize_output_board(); }

  const std::string& path() const { return path_; }

 private:
  std::optional<PanelLevel> find_level(const std::string& level) const;
  void append_now(const PanelLevel& level, const std::string& msg);
  void rewrite_now(const std::string& msg);
  void clear_now();
  void styles_now();
  std::string text(const std::vector<std::string>& words);

  Tcl_Interp* interp_;
  GuiThread& gui_;
  std::string path_;
  std::vector<PanelLevel> levels_;
  bool progress_remembered_ = false;  // GUI thread only
};

}  // namespace qfu
