// Side files: read only when they are regular files of at most 64 KiB, and a watched one read again
// only when it may have changed (another file, size or last write, or a last write too recent to
// tell).
#include "platform/side_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/bytes.h"
#include "support/bounded_call.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SideFile : public ::testing::Test {
 protected:
  void SetUp() override { folder = test::scratch_folder("qfu-side-file-"); }
  void TearDown() override { fs::remove_all(folder); }
  void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary | std::ios::trunc) << text; }
  // The file's last write set to `when`, to the file system's precision.
  static void set_written(const fs::path& file, std::chrono::system_clock::time_point when) {
#ifdef _WIN32
    // The library's own setter keeps whole seconds only here.
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
                           when.time_since_epoch()).count() + 116444736000000000ll;
    FILETIME written{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    HANDLE handle = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &written));
    CloseHandle(handle);
#else
    fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
#endif
  }
  fs::path folder;
};

TEST_F(SideFile, IsARegularFileOfAtMost64KiB) {
  write(folder / "limit.conf", std::string(64 * 1024, 'x'));
  write(folder / "over.conf", std::string(64 * 1024 + 1, 'x'));
  fs::create_directory(folder / "folder.conf");
  const WholeFile at_limit = read_side_file(folder / "limit.conf");
  EXPECT_EQ(at_limit.problem, WholeFile::Problem::none);
  EXPECT_EQ(to_string(at_limit.bytes), std::string(64 * 1024, 'x'));
  EXPECT_EQ(read_side_file(folder / "over.conf").problem, WholeFile::Problem::too_big);
  EXPECT_EQ(read_side_file(folder / "folder.conf").problem, WholeFile::Problem::folder);
  EXPECT_EQ(read_side_file(folder / "missing.conf").problem, WholeFile::Problem::missing);
}

#ifdef _WIN32
TEST_F(SideFile, APipeOrADeviceIsNotReadAndHoldsNothingUp) {
  // A pipe that its server never writes to: reading it would wait for ever.
  const std::wstring name = L"\\\\.\\pipe\\qfu-side-file-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  for (const fs::path& path : {fs::path(name), fs::path(L"NUL"), fs::path(L"\\\\.\\NUL")}) {
    SCOPED_TRACE(path.string());
    WholeFile read;
    test::bounded_call([&] { read = read_side_file(path); });
    EXPECT_NE(read.problem, WholeFile::Problem::none);
    EXPECT_TRUE(read.bytes.empty());
  }
  CloseHandle(server);
}
#endif

TEST_F(SideFile, AWatchedOneIsReadAgainOnlyWhenItMayHaveChanged) {
  const fs::path file = folder / "watched.conf";
  WatchedSideFile watched(file);
  auto content = [&] { return to_string(watched.current().bytes); };
  EXPECT_EQ(watched.current().problem, WholeFile::Problem::missing);

  const auto hour_ago = std::chrono::system_clock::now() - 1h;
  write(file, "one\n");
  set_written(file, hour_ago);
  EXPECT_EQ(content(), "one\n");
  // The same size and the same last write: not read again.
  write(file, "two\n");
  set_written(file, hour_ago);
  EXPECT_EQ(content(), "one\n");
  // Another last write, within the same second.
  set_written(file, hour_ago + 1ms);
  EXPECT_EQ(content(), "two\n");
  // Another size.
  write(file, "three\n");
  set_written(file, hour_ago + 1ms);
  EXPECT_EQ(content(), "three\n");
  // Another file put in its place, with the size and the last write of the one before.
  write(folder / "new.conf", "four!\n");
  set_written(folder / "new.conf", hour_ago + 1ms);
  fs::rename(folder / "new.conf", file);
  EXPECT_EQ(content(), "four!\n");

  // A last write too recent (here: ahead of the clock) to tell a change: read every time.
  const auto ahead = std::chrono::system_clock::now() + 1h;
  write(file, "five\n");
  set_written(file, ahead);
  EXPECT_EQ(content(), "five\n");
  write(file, "six!\n");
  set_written(file, ahead);
  EXPECT_EQ(content(), "six!\n");
  // Three seconds before the read, past any granularity: not read again.
  const auto moments_ago = std::chrono::system_clock::now() - 3s;
  write(file, "seven\n");
  set_written(file, moments_ago);
  EXPECT_EQ(content(), "seven\n");
  write(file, "eight\n");
  set_written(file, moments_ago);
  EXPECT_EQ(content(), "seven\n");

  fs::remove(file);
  EXPECT_EQ(watched.current().problem, WholeFile::Problem::missing);
}

}  // namespace
}  // namespace qfu
