// The lock that serialises runs of `news-server publish`, between two holders in one process (as
// between two processes: each holder opens the lock file of its own): the second waits, says so
// once, and holds it as soon as the first lets go.

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "file_lock.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, ASecondHolderWaitsUntilTheFirstLetsGo) {
  const fs::path folder = test::scratch_folder("qfu-file-lock-");
  const fs::path file = folder / "catalogue.json.lock";
  auto first = std::make_unique<FileLock>(file);
  std::atomic<int> waits{0};
  std::atomic<bool> held{false};
  std::thread second([&] {
    FileLock lock(file, [&] { ++waits; });
    held = true;
  });
  EXPECT_TRUE(test::eventually([&] { return waits == 1; }));
  EXPECT_FALSE(held);
  first.reset();
  second.join();
  EXPECT_TRUE(held);
  EXPECT_EQ(waits, 1);
  { FileLock free_again(file, [&] { ++waits; }); }  // released by the second's end too
  EXPECT_EQ(waits, 1);
  EXPECT_TRUE(fs::exists(file));  // never removed: a waiter may hold it open
  EXPECT_THROW(FileLock(folder / "missing" / "x.lock"), std::runtime_error);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qfu
