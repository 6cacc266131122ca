#pragma once
// How a test failure shows a ChildExit: its way and what goes with it.

#include <cstdio>
#include <ostream>

#include "platform/child_process.h"

namespace qfu {

inline void PrintTo(const ChildExit& exit, std::ostream* os) {
  switch (exit.way) {
    case ChildExit::Way::exited:
      *os << "exited with code " << exit.code;
      return;
    case ChildExit::Way::signalled:
      *os << "ended by signal " << exit.code;
      return;
    case ChildExit::Way::crashed: {
      char status[16];
      std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(exit.status));
      *os << "crashed with status " << status;
      return;
    }
    case ChildExit::Way::unread:
      *os << "end unread: \"" << exit.reason << "\"";
      return;
  }
  *os << "way " << static_cast<int>(exit.way);
}

}  // namespace qfu
