#include "gui/message_panel.h"

#include "gui/tcl_call.h"

namespace qfu {
namespace {
constexpr const char* kProgressLevel = "progress";
constexpr const char* kProgressMark = "progress_line";
const std::string kNoTags;  // an explicit empty tag list: the text carries no style
}  // namespace

MessagePanel::MessagePanel(Tcl_Interp* interp, GuiThread& gui, std::string text_path, std::vector<PanelLevel> levels)
    : interp_(interp), gui_(gui), path_(std::move(text_path)), levels_(std::move(levels)) {}

std::optional<PanelLevel> MessagePanel::find_level(const std::string& level) const {
  for (const auto& l : levels_)
    if (l.name == level) return l;
  return std::nullopt;
}

std::string MessagePanel::text(const std::vector<std::string>& words) {
  std::vector<std::string> command{path_};
  command.insert(command.end(), words.begin(), words.end());
  return tcl_eval(interp_, command);
}

void MessagePanel::output_to_panel(const std::string& level, const std::string& msg) {
  auto found = find_level(level);
  if (!found) return;
  gui_.post([this, l = *found, msg] { append_now(l, msg); });
}

void MessagePanel::replace_to_panel(const std::string& level, const std::string& msg) {
  if (!find_level(level)) return;
  gui_.post([this, msg] { rewrite_now(msg); });
}

void MessagePanel::clear_info_text() {
  gui_.post([this] { clear_now(); });
}

void MessagePanel::initialize_output_board() {
  gui_.post([this] { styles_now(); });
}

void MessagePanel::append_now(const PanelLevel& level, const std::string& msg) {
  if (level.name == kProgressLevel) {
    // The mark stays before the symbol: text inserted at the mark's place goes after it.
    text({"mark", "set", kProgressMark, "end-1c"});
    text({"mark", "gravity", kProgressMark, "left"});
    progress_remembered_ = true;
  }
  text({"insert", "end", level.symbol, level.name, " " + msg, kNoTags});
  text({"see", "end"});
}

void MessagePanel::rewrite_now(const std::string& msg) {
  if (progress_remembered_) {
    // Keep the remembered line's first character (its symbol and style), replace the rest of
    // the line up to and including its line feed.
    std::string first = std::string(kProgressMark) + " +1c";
    text({"delete", first, std::string(kProgressMark) + " lineend +1c"});
    text({"insert", first, " " + msg, kNoTags});
  } else {
    // The last line: the text after the next-to-last line feed up to and including the last
    // one. When the text does not end with a line feed, the unfinished line counts as the last.
    std::string content = text({"get", "1.0", "end-1c"});
    if (!content.empty()) {
      std::string last_char = content.back() == '\n' ? "end-2c" : "end-1c";
      std::string line_start = text({"index", last_char + " linestart"});
      if (text({"compare", line_start, "<", "end-1c"}) == "1")
        text({"delete", line_start + " +1c", "end-1c"});
    }
    text({"insert", "end", " " + msg, kNoTags});
  }
  text({"see", "end"});
}

void MessagePanel::clear_now() {
  text({"delete", "1.0", "end"});
  if (progress_remembered_) text({"mark", "unset", kProgressMark});
  progress_remembered_ = false;
}

void MessagePanel::styles_now() {
  for (const auto& level : levels_) text({"tag", "configure", level.name, "-foreground", level.colour});
}

}  // namespace qfu
