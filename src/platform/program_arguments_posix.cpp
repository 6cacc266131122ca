#include "platform/program_arguments.h"

namespace qfu {

std::vector<std::string> program_arguments(int argc, char** argv) {
  if (argc < 2) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace qfu
