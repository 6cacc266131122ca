#pragma once
// A time limit as the user reads it: "1 second", "90 seconds", "10 minutes".

#include <chrono>
#include <string>

namespace qfu {

std::string limit_text(std::chrono::milliseconds limit);

}  // namespace qfu
