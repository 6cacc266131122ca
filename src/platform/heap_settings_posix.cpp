#include "platform/heap_settings.h"

// Any header of the C library says which library it is (__GLIBC__ comes from its <features.h>):
// the test below must come after one.
#include <cstdlib>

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
