#include "frontend/text_stream.h"

namespace qfu {

TextStream& standard_output_stream() {
  static auto* stream = new FileTextStream(stdout);
  return *stream;
}

TextStream& standard_error_stream() {
  static auto* stream = new FileTextStream(stderr);
  return *stream;
}

}  // namespace qfu
