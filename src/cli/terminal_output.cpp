#include "cli/terminal_output.h"

#include <cctype>

#include "engine/output.h"

namespace qfu {
namespace {

constexpr const char* kProgressLevel = "progress";

const PanelLevel* find_level(const std::string& name) {
  for (const auto& level : output_panel_levels())
    if (level.name == name) return &level;
  return nullptr;
}

// The terminal's colour for a colour name of the panel's levels.
const char* ansi_colour(const std::string& colour) {
  if (colour == "red") return "\033[31m";
  if (colour == "green") return "\033[32m";
  if (colour == "yellow") return "\033[33m";
  if (colour == "blue") return "\033[34m";
  return "";
}

std::string without_line_feed(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::optional<int> progress_percent(const std::string& msg) {
  auto sign = msg.find('%');
  if (sign == std::string::npos || sign == 0) return std::nullopt;
  std::size_t begin = sign;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(msg[begin - 1]))) --begin;
  if (begin == sign || sign - begin > 4) return std::nullopt;
  return std::stoi(msg.substr(begin, sign - begin));
}

TerminalOutput::TerminalOutput(TextStream& out, TerminalOutputStyle style) : out_(out), style_(style) {
  if (!style_.terminal) style_.colour = false;
}

void TerminalOutput::set_listener(Listener listener) {
  std::lock_guard lock(listener_mutex_);
  listener_ = std::move(listener);
}

void TerminalOutput::notify(const std::string& level, const std::string& msg) {
  Listener listener;
  {
    std::lock_guard lock(listener_mutex_);
    listener = listener_;
  }
  if (listener) listener(level, msg);
}

void TerminalOutput::write_last(const std::string& level, const std::string& msg) {
  if (!find_level(level)) return;
  {
    std::lock_guard lock(mutex_);
    if (muted_) return;
    close_open_line();
    write_line(level, msg, false);
    muted_ = true;
  }
  notify(level, msg);
}

void TerminalOutput::finish() {
  std::lock_guard lock(mutex_);
  close_open_line();
}

void TerminalOutput::close_open_line() {
  if (!line_open_) return;
  out_.write("\n");
  line_open_ = false;
}

void TerminalOutput::write_line(const std::string& level, const std::string& msg, bool keep_open, const char* before) {
  const PanelLevel* found = find_level(level);
  std::string symbol = found->symbol;
  if (style_.colour) symbol = ansi_colour(found->colour) + symbol + "\033[0m";
  std::string text = before + symbol + " " + without_line_feed(msg);
  if (!keep_open) text += '\n';
  out_.write(text);
  line_open_ = keep_open;
}

void TerminalOutput::output_to_panel(const std::string& level, const std::string& msg) {
  if (!find_level(level)) return;
  {
    std::lock_guard lock(mutex_);
    if (!muted_) {
      close_open_line();
      const bool progress = level == kProgressLevel;
      // A progress line may be rewritten next: on a terminal it stays open for that.
      write_line(level, msg, progress && style_.terminal);
      if (progress && !style_.terminal) last_written_percent_ = progress_percent(msg);
    }
  }
  notify(level, msg);
}

void TerminalOutput::replace_to_panel(const std::string& level, const std::string& msg) {
  if (!find_level(level)) return;
  {
    std::lock_guard lock(mutex_);
    if (!muted_) {
      if (style_.terminal) {
        // The open line is cleared and written again in one piece.
        write_line(level, msg, true, line_open_ ? "\r\033[K" : "");
      } else {
        auto percent = progress_percent(msg);
        const bool same_tenth = percent && last_written_percent_ && *percent / 10 <= *last_written_percent_ / 10;
        if (!same_tenth) {
          write_line(level, msg, false);
          last_written_percent_ = percent;
        }
      }
    }
  }
  notify(level, msg);
}

}  // namespace qfu
