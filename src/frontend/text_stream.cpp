#include "frontend/text_stream.h"

namespace qfu {

void FileTextStream::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

}  // namespace qfu
