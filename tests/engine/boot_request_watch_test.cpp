// Which C heard in the boot-mode keys' tail is the boot loader's request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/boot_request_watch.h"

namespace qfu {
namespace {

struct Case {
  const char* what;
  std::vector<std::string> before_key;  // batches heard before the key "1" was begun
  std::vector<std::string> after_key;   // batches heard after it
  std::size_t waiting;                  // bytes left unread on the port
  bool request;
};

TEST(BootRequestWatch, TakesOnlyAFinalCHeardAfterTheLastKey) {
  const Case cases[] = {
      {"nothing heard", {}, {}, 0, false},
      {"the boot loader's C", {}, {"C"}, 0, true},
      {"an echo, a line end, then C", {"junk"}, {"1\r\n", "C"}, 0, true},
      {"several C in a row", {}, {"CC"}, 0, true},
      {"a menu line that begins with C", {}, {"Command: send the image\r\n"}, 0, false},
      {"a C followed by a batch of text", {}, {"C", "ommand\r\n"}, 0, false},
      {"a C with more waiting behind it", {}, {"C"}, 1, false},
      {"a C before the last key only", {"C"}, {}, 0, false},
      {"a C before the last key, text after", {"C"}, {"ok\r\n"}, 0, false},
      {"an empty batch after the C", {}, {"C", ""}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BootRequestWatch watch;
    for (const auto& batch : c.before_key) watch.heard(to_bytes(batch));
    watch.last_key_begun();
    for (const auto& batch : c.after_key) watch.heard(to_bytes(batch));
    EXPECT_EQ(watch.request_heard(c.waiting), c.request);
  }
}

}  // namespace
}  // namespace qfu
