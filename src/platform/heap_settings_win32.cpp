#include "platform/heap_settings.h"

namespace qfu {

// The Windows heap maps large blocks on its own and gives them back when they are freed.
void configure_heap() {}

}  // namespace qfu
