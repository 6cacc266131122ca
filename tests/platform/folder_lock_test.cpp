// The folder lock between two openings in one process (each one as another process would hold
// it), the wait for a holder, and what it does with the lock file.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/path_text.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FolderLockTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = test::scratch_folder("qfu-lock-"); }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

TEST_F(FolderLockTest, OneHolderAtATimeAndTheLockFileStays) {
  FolderLock first = FolderLock::try_take(folder);
  ASSERT_TRUE(first.held());
  EXPECT_TRUE(fs::is_regular_file(folder / ".lock"));
  // A second opening, in this process as in another, finds it held: the lock is exclusive.
  EXPECT_FALSE(FolderLock::try_take(folder).held());
  EXPECT_FALSE(FolderLock::try_take(folder).held()) << "a refused try takes nothing with it";

  FolderLock moved = std::move(first);
  EXPECT_FALSE(first.held());
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(FolderLock::try_take(folder).held()) << "a moved lock is still held";
  moved.release();
  EXPECT_FALSE(moved.held());
  EXPECT_TRUE(fs::is_regular_file(folder / ".lock")) << "the lock file is never removed";

  {
    FolderLock again = FolderLock::try_take(folder);
    EXPECT_TRUE(again.held());
  }
  EXPECT_TRUE(FolderLock::try_take(folder).held()) << "a lock that goes releases";
}

TEST_F(FolderLockTest, TakeWaitsForTheHolderAndGivesUpAtItsBound) {
  int waits = 0;
  auto waiting = [&] { ++waits; };
  // Free: taken at once, nobody is told of a wait.
  EXPECT_TRUE(FolderLock::take(folder, 0ms, waiting).held());
  EXPECT_EQ(waits, 0);

  // Released by its holder during the wait.
  auto holder = std::make_unique<FolderLock>(FolderLock::try_take(folder));
  ASSERT_TRUE(holder->held());
  std::atomic<bool> released{false};
  std::thread release([&] {
    std::this_thread::sleep_for(300ms);
    released = true;
    holder->release();
  });
  FolderLock waited = FolderLock::take(folder, 30s, waiting);
  const bool after_release = released;
  release.join();
  EXPECT_TRUE(waited.held());
  EXPECT_TRUE(after_release) << "taken while the holder still held it";
  EXPECT_EQ(waits, 1);

  // Held for longer than the bound: nothing taken, the holder keeps it.
  waits = 0;
  FolderLock missed = FolderLock::take(folder, 200ms, waiting);
  EXPECT_FALSE(missed.held());
  EXPECT_EQ(waits, 1);
  EXPECT_FALSE(FolderLock::try_take(folder).held());
}

TEST_F(FolderLockTest, ALockFileThatIsNoFileIsRefusedNamingIt) {
  const std::string lock_file = path_text(folder / ".lock");
  fs::create_directory(folder / ".lock");
  EXPECT_EQ(test::failure_text([&] { FolderLock::try_take(folder); }), lock_file + " is not a regular file");
  fs::remove(folder / ".lock");
  const std::string missing = test::failure_text([&] { FolderLock::try_take(folder / "missing"); });
  EXPECT_EQ(missing.rfind(path_text(folder / "missing"), 0), 0u) << missing;
}

}  // namespace
}  // namespace qfu
