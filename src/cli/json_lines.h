#pragma once
// The command line's JSON lines (--json on standard output, --log FILE appended to a file): one
// JSON object a line, each with "time" (UTC, RFC 3339 with milliseconds, such as
// "2026-12-26T11:40:00.123Z"), "port" (null for what no port's run did, such as a download for
// several ports) and "event", the run's typed event (engine/run_event.h) and its fields:
//
//   {"event": "classified", "kind": "mainboard_bin"}        mainboard_hex, mainboard_bin, screen_bin, unrecognized
//   {"event": "step", "step": "boot_mode"}                   each RunStep by its name
//   {"event": "progress", "done": 1024, "total": 8192}       bytes that travelled
//   {"event": "avrdude", "kind": "output", "text": "..."}    or "interrupted"
//   {"event": "signature", "signer": "C06C35E1970A2F3C"}
//   {"event": "upgraded", "board": "mainboard"}              or "screen"
//   {"event": "downloaded", "folder": "..."}, {"event": "unpacked", "folder": "..."}
//   {"event": "from_cache"}                                  firmware.zip is the cache's copy
//   {"event": "nothing_to_flash", "folder": "...", "screen_image": "..."}
//   {"event": "verdict", "ok": false, "cause": "port", "detail": "...", "text": "..."}   cause null when ok
//   {"event": "message", "level": "error", "text": "..."}    the command line's own messages
//   {"event": "record", ...}                                 a port's record, its last line (board_record.h)
//
// Texts that are not UTF-8 (a line of avrdude's) are written with U+FFFD in place of the bytes
// that are not, so that every line parses.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "engine/run_event.h"
#include "frontend/text_stream.h"
#include "services/json.h"

namespace qfu {

// "2026-12-26T11:40:00.123Z"
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

// The event's own fields, "event" among them.
Json run_event_json(const RunEvent& event);

// Writes each object as one line to standard output and to the log file, whichever are given;
// each line whole, from any thread.
class JsonLineWriter {
 public:
  // `out`: nullptr for none. The log file is opened for appending (created with the user's
  // umask, never truncated); a file that cannot be opened fails with Failure.
  JsonLineWriter(TextStream* out, const std::optional<std::filesystem::path>& log);

  // Adds "time" (now) and "port" (null when empty) before the object's own fields.
  void write(const std::string& port, const Json& fields);

 private:
  TextStream* out_;
  std::ofstream log_;
  bool logging_ = false;
  std::mutex mutex_;
};

}  // namespace qfu
