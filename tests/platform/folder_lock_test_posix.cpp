// The folder lock between processes, and what stands at the lock file's path: a link is never
// followed, a FIFO never waited on.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/folder_lock.h"
#include "platform/path_text.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;

class FolderLockPosix : public ::testing::Test {
 protected:
  void SetUp() override { folder = test::scratch_folder("qfu-lock-"); }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

// A child process takes the lock and holds it until it is killed.
TEST_F(FolderLockPosix, AnotherProcessHoldsItUntilItEndsHoweverItEnds) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    FolderLock lock = FolderLock::try_take(folder);
    const char held = lock.held() ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(held, 'y');
  EXPECT_FALSE(FolderLock::try_take(folder).held());
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(FolderLock::try_take(folder).held());
}

TEST_F(FolderLockPosix, WhatStandsAtTheLockFilesPathIsNeverFollowedNorWaitedOn) {
  const fs::path lock_file = folder / ".lock";
  // A link to a file that is not there: it is not made, and the link is refused.
  fs::create_symlink(folder / "elsewhere", lock_file);
  EXPECT_EQ(test::failure_text([&] { FolderLock::try_take(folder); }), path_text(lock_file) + " is a link");
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
  // A link to a file that is there: refused all the same, and left as it was.
  std::ofstream(folder / "elsewhere") << "";
  EXPECT_EQ(test::failure_text([&] { FolderLock::try_take(folder); }), path_text(lock_file) + " is a link");
  EXPECT_TRUE(fs::is_symlink(lock_file));
  fs::remove(lock_file);

  // A FIFO: refused at once, never opened for a writer.
  ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0);
  EXPECT_EQ(test::failure_text([&] { FolderLock::try_take(folder); }), path_text(lock_file) + " is not a regular file");
}

}  // namespace
}  // namespace qfu
