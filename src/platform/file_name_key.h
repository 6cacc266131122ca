#pragma once
// When two names are the name of one file: exactly the same text on POSIX, the same but for case
// on Windows, whose file systems compare names without case.

#include <string>
#include <string_view>

namespace qfu {

// The key under which the file systems of this platform file `utf8_name` (a name or a relative
// path with "/" between its parts): two names of one key are one file.
std::string file_name_key(std::string_view utf8_name);

}  // namespace qfu
