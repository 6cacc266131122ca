// A library opened at run time: the first of its names that loads, its functions by name, and the
// texts the user reads when the library or one of its functions is not there.
#include "platform/shared_library.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_helpers.h"

namespace qfu {
namespace {

TEST(SharedLibrary, TheFirstNameThatLoadsGivesItsFunctions) {
  const SharedLibrary library({"libqfu-not-there.so.1", "libc.so.6"}, "C library");
  pid_t (*get_pid)() = nullptr;
  library.resolve("getpid", get_pid);
  ASSERT_NE(get_pid, nullptr);
  EXPECT_EQ(get_pid(), ::getpid());
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsNamedInTheFailure) {
  EXPECT_EQ(test::failure_text([] { SharedLibrary({"libqfu-not-there.so.1", "libqfu-not-there.so"}, "test library"); }),
            "cannot load the test library: libqfu-not-there.so: cannot open shared object file: No such file or directory");
  const SharedLibrary library({"libc.so.6"}, "C library");
  void (*missing)() = nullptr;
  EXPECT_EQ(test::failure_text([&] { library.resolve("qfu_no_such_function", missing); }),
            "cannot load the C library: qfu_no_such_function is missing");
  EXPECT_EQ(missing, nullptr);
}

}  // namespace
}  // namespace qfu
