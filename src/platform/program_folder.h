#pragma once
// The program folder: the folder of the running executable (not the working directory).
// Every side file (tkdnd2.8, tool.ico, net.conf, default.conf, avrdude, Firmware/) is found relative to it.

#include <filesystem>

namespace qfu {

std::filesystem::path program_folder();

}  // namespace qfu
