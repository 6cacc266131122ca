#pragma once
// The arguments the program was started with, after its own name, as UTF-8 text. Windows hands
// `main` its arguments in the system's code page, which loses every character outside it (a
// file under C:\Users\Zoë\...), so there they are taken from the wide command line instead.

#include <string>
#include <vector>

namespace qfu {

std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace qfu
