#pragma once
// The command line's output: a run's events (engine/run_event.h) on a stream as the lines that
// engine/run_texts.h gives them, one message a line, each led by its level's symbol, as the
// window's panel shows them; and the command line's own messages the same way.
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

#include "engine/run_event.h"
#include "engine/run_texts.h"
#include "frontend/text_stream.h"

namespace qfu {

struct TerminalOutputStyle {
  bool terminal = false;  // the stream is a terminal: the progress line is rewritten in place
  bool colour = false;    // colour the symbols (only ever on a terminal)
};

class TerminalOutput final : public RunObserver {
 public:
  // Hears every event of a run after its lines have been handled (written, or left out as a
  // progress step within the same tenth), on the writer's thread, outside the output's lock.
  using Listener = std::function<void(const RunEvent& event)>;

  TerminalOutput(TextStream& out, TerminalOutputStyle style);

  void on_run_event(const RunEvent& event) override;
  // One message of the command line's own, at the level "info", "progress", "success" or "error";
  // other levels are ignored. The listener does not hear it.
  void output_to_panel(const std::string& level, const std::string& msg);

  void set_listener(Listener listener);

  // What hears every event and message that is shown (or would be: the JSON lines), called under
  // the output's lock, in the order shown; nothing after the last event of write_last. Set before
  // any run reports.
  using EventTap = std::function<void(const RunEvent& event)>;
  using MessageTap = std::function<void(const std::string& level, const std::string& text)>;
  void set_taps(EventTap events, MessageTap messages);
  // Writes the lines of one last event; nothing after them is written, though the listener still
  // hears every event.
  void write_last(const RunEvent& event);
  // Ends an open progress line, so that what follows starts on a line of its own.
  void finish();

 private:
  // Adds or rewrites one line; `percent` is the progress of the event it came from, if any.
  // Called under the lock.
  void put(const RunLine& line, std::optional<int> percent);
  // The level's symbol, a blank and msg, after `before`; the line stays open (no line feed yet)
  // when keep_open. Called under the lock.
  void write_line(RunLevel level, const std::string& msg, bool keep_open, const char* before = "");
  void close_open_line();
  void notify(const RunEvent& event);

  TextStream& out_;
  TerminalOutputStyle style_;
  std::mutex mutex_;
  bool muted_ = false;
  bool line_open_ = false;                   // the last line lacks its line feed and may be rewritten
  std::optional<int> last_written_percent_;  // of the progress line, when not on a terminal
  EventTap event_tap_;
  MessageTap message_tap_;
  std::mutex listener_mutex_;
  Listener listener_;
};

}  // namespace qfu
