// With the heap configured, a large block freed does not make later blocks of its size stay in
// the heap: each is mapped on its own again, and so given back when freed.
#include <cstdlib>

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/heap_settings.h"

namespace qfu {
namespace {

#if defined(__GLIBC__)
TEST(HeapSettings, ALargeBlockIsMappedOnItsOwnEvenAfterOneOfItsSizeWasFreed) {
  configure_heap();
  constexpr std::size_t kLarge = 4 * 1024 * 1024;
  // Left to itself, the library raises its bound to this size when the first block is freed.
  void* first = std::malloc(kLarge);
  ASSERT_NE(first, nullptr);
  static_cast<volatile char*>(first)[0] = 1;
  std::free(first);
  const auto mapped_before = mallinfo2().hblks;
  void* second = std::malloc(kLarge);
  ASSERT_NE(second, nullptr);
  static_cast<volatile char*>(second)[0] = 1;
  EXPECT_EQ(mallinfo2().hblks, mapped_before + 1) << "the block went into the heap";
  std::free(second);
  EXPECT_EQ(mallinfo2().hblks, mapped_before) << "the block was not given back";
}
#endif

}  // namespace
}  // namespace qfu
