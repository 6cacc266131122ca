#pragma once
// The output panel of the command line: the engine's messages on a stream, one message a line,
// each led by its level's symbol, as the window's panel shows them.
//
// On a terminal the progress line stays open and each rewrite replaces it in place, and the
// symbols take their level's colour unless colour is turned off. On anything else (a pipe, a
// file) nothing is ever rewritten: a rewrite of the progress line becomes a line of its own, at
// most one per tenth of the way, and no control code is written.
//
// Every writer may call from its own thread; each message is written whole.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "frontend/text_stream.h"
#include "engine/output.h"

namespace qfu {

struct TerminalOutputStyle {
  bool terminal = false;  // the stream is a terminal: the progress line is rewritten in place
  bool colour = false;    // colour the symbols (only ever on a terminal)
};

class TerminalOutput final : public OutputPanel {
 public:
  // Hears every message after it has been handled (written, or left out as a progress step
  // within the same tenth), on the writer's thread, outside the output's lock.
  using Listener = std::function<void(const std::string& level, const std::string& msg)>;

  TerminalOutput(TextStream& out, TerminalOutputStyle style);

  void output_to_panel(const std::string& level, const std::string& msg) override;
  void replace_to_panel(const std::string& level, const std::string& msg) override;
  // A stream keeps what it was given: there is nothing to clear and no style to set up.
  void clear_info_text() override {}
  void initialize_output_board() override {}

  void set_listener(Listener listener);
  // Writes one last message; nothing after it is written, though the listener still hears
  // every message.
  void write_last(const std::string& level, const std::string& msg);
  // Ends an open progress line, so that what follows starts on a line of its own.
  void finish();

 private:
  // The level's symbol, a blank and msg, after `before`; the line stays open (no line feed yet)
  // when keep_open. Called under the lock.
  void write_line(const std::string& level, const std::string& msg, bool keep_open, const char* before = "");
  void close_open_line();
  void notify(const std::string& level, const std::string& msg);

  TextStream& out_;
  TerminalOutputStyle style_;
  std::mutex mutex_;
  bool muted_ = false;
  bool line_open_ = false;                 // the last line lacks its line feed and may be rewritten
  std::optional<int> last_written_percent_;  // of the progress line, when not on a terminal
  std::mutex listener_mutex_;
  Listener listener_;
};

// The percentage of a progress text such as "Upgrading... 42% \n": the number before the first
// "%", or nothing when there is none.
std::optional<int> progress_percent(const std::string& msg);

}  // namespace qfu
