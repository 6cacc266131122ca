#pragma once
// The words of a run: each event (run_event.h) as the lines the window's output panel and the
// command line's terminal show, each at a level. Every text a run shows is made here; the front
// ends give each level its symbol and its colour.

#include <string>
#include <vector>

#include "engine/run_event.h"

namespace qfu {

enum class RunLevel { info, progress, success, error };

struct RunLine {
  RunLevel level;
  std::string text;      // ends in "\n", except an avrdude line that came without one
  bool replaces = false;  // rewrites the transfer's progress line rather than adding a line
  bool operator==(const RunLine&) const = default;
};

// The lines of `event`, in order: none, one, or two (a step with its advice, a failure with its
// advice).
std::vector<RunLine> run_lines(const RunEvent& event);

// How far a transfer is, in whole per cent (rounded down); 100 for a transfer with nothing to send.
int progress_percent(const RunProgress& progress);

}  // namespace qfu
