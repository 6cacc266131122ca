#include "platform/child_process.h"

namespace qfu {

ChildExit windows_child_exit(std::uint32_t exit_code) {
  if (exit_code & 0x80000000u) return ChildExit::crashed_with(exit_code);
  return ChildExit::exited_with(static_cast<int>(exit_code));
}

}  // namespace qfu
