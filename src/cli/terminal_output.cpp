#include "cli/terminal_output.h"

namespace qfu {
namespace {

// A level's symbol and the terminal's colour for it: as the window shows them.
struct TerminalLevel {
  const char* symbol;  // UTF-8
  const char* colour;  // the control sequence that colours it
};

TerminalLevel terminal_level(RunLevel level) {
  switch (level) {
    case RunLevel::info:
      return {"\u263C", "\033[34m"};
    case RunLevel::progress:
      return {"\u27A2", "\033[33m"};
    case RunLevel::success:
      return {"\u2714", "\033[32m"};
    case RunLevel::error:
      return {"\u2718", "\033[31m"};
  }
  return {"\u263C", "\033[34m"};
}

std::optional<RunLevel> level_named(const std::string& name) {
  if (name == "info") return RunLevel::info;
  if (name == "progress") return RunLevel::progress;
  if (name == "success") return RunLevel::success;
  if (name == "error") return RunLevel::error;
  return std::nullopt;
}

std::string without_line_feed(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::optional<int> percent_of(const RunEvent& event) {
  if (const auto* progress = std::get_if<RunProgress>(&event)) return progress_percent(*progress);
  return std::nullopt;
}

}  // namespace

TerminalOutput::TerminalOutput(TextStream& out, TerminalOutputStyle style) : out_(out), style_(style) {
  if (!style_.terminal) style_.colour = false;
}

void TerminalOutput::set_listener(Listener listener) {
  std::lock_guard lock(listener_mutex_);
  listener_ = std::move(listener);
}

void TerminalOutput::set_taps(EventTap events, MessageTap messages) {
  std::lock_guard lock(mutex_);
  event_tap_ = std::move(events);
  message_tap_ = std::move(messages);
}

void TerminalOutput::notify(const RunEvent& event) {
  Listener listener;
  {
    std::lock_guard lock(listener_mutex_);
    listener = listener_;
  }
  if (listener) listener(event);
}

void TerminalOutput::on_run_event(const RunEvent& event) {
  const auto lines = run_lines(event);
  const auto percent = percent_of(event);
  {
    std::lock_guard lock(mutex_);
    if (event_tap_ && !muted_) event_tap_(event);
    for (const auto& line : lines) put(line, percent);
  }
  notify(event);
}

void TerminalOutput::output_to_panel(const std::string& level, const std::string& msg) {
  const auto found = level_named(level);
  if (!found) return;
  std::lock_guard lock(mutex_);
  if (message_tap_ && !muted_) message_tap_(level, msg.ends_with('\n') ? msg.substr(0, msg.size() - 1) : msg);
  put({*found, msg}, std::nullopt);
}

void TerminalOutput::write_last(const RunEvent& event) {
  const auto lines = run_lines(event);
  {
    std::lock_guard lock(mutex_);
    if (muted_) return;
    if (event_tap_) event_tap_(event);
    close_open_line();
    for (const auto& line : lines) write_line(line.level, line.text, false);
    muted_ = true;
  }
  notify(event);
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

void TerminalOutput::write_line(RunLevel level, const std::string& msg, bool keep_open, const char* before) {
  const TerminalLevel shown = terminal_level(level);
  std::string symbol = shown.symbol;
  if (style_.colour) symbol = shown.colour + symbol + "\033[0m";
  std::string text = before + symbol + " " + without_line_feed(msg);
  if (!keep_open) text += '\n';
  out_.write(text);
  line_open_ = keep_open;
}

void TerminalOutput::put(const RunLine& line, std::optional<int> percent) {
  if (muted_) return;
  const bool progress = line.level == RunLevel::progress;
  if (!line.replaces) {
    close_open_line();
    // A progress line may be rewritten next: on a terminal it stays open for that.
    write_line(line.level, line.text, progress && style_.terminal);
    if (progress && !style_.terminal) last_written_percent_ = percent;
  } else if (style_.terminal) {
    // The open line is cleared and written again in one piece.
    write_line(line.level, line.text, true, line_open_ ? "\r\033[K" : "");
  } else {
    const bool same_tenth = percent && last_written_percent_ && *percent / 10 <= *last_written_percent_ / 10;
    if (!same_tenth) {
      write_line(line.level, line.text, false);
      last_written_percent_ = percent;
    }
  }
}

}  // namespace qfu
