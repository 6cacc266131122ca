#include "platform/file_name_key.h"

namespace qfu {

std::string file_name_key(std::string_view utf8_name) { return std::string(utf8_name); }

}  // namespace qfu
