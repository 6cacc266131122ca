#include "platform/heap_settings.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qfu {

void configure_heap() {
#if defined(__GLIBC__)
  // Setting the bound also keeps the library from moving it.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace qfu
