// Which avrdude a HEX run starts: the program folder's own copy first, then the search path's;
// with no folder given, never one that merely lies in the working directory.
#include "engine/avrdude_runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/failure.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;

class FindAvrdude : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qfu-find-avrdude-" + std::to_string(std::random_device{}()));
    for (const char* f : {"program", "bin", "work"}) fs::create_directories(root_ / f);
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  fs::path runnable(const fs::path& folder) {
    const fs::path file = folder / "avrdude";
    std::ofstream(file) << "#!/bin/sh\n";
    ::chmod(file.c_str(), 0755);
    return file;
  }
  std::string failure(const fs::path& folder, const std::string& search_path) {
    try {
      return "found " + find_avrdude(folder, search_path).string();
    } catch (const Failure& e) {
      return e.what();
    }
  }
  fs::path root_, old_cwd_;
};

TEST_F(FindAvrdude, TheProgramFoldersCopyThenTheSearchPathNeverTheWorkingDirectory) {
  const std::string bin = (root_ / "bin").string();
  // The program folder's copy is taken before the search path's.
  runnable(root_ / "bin");
  const fs::path own = runnable(root_ / "program");
  EXPECT_EQ(find_avrdude(root_ / "program", bin), own);
  EXPECT_EQ(find_avrdude(root_ / "work", bin), root_ / "bin" / "avrdude");

  // No folder given: a copy in the working directory is not the program's.
  runnable(root_ / "work");
  fs::current_path(root_ / "work");
  EXPECT_EQ(find_avrdude({}, bin), root_ / "bin" / "avrdude");
  EXPECT_EQ(failure({}, (root_ / "none").string()), "avrdude not found on the search path");
  EXPECT_EQ(failure(root_ / "none", (root_ / "none").string()),
            "avrdude not found in " + (root_ / "none").string() + " nor on the search path");
}

}  // namespace
}  // namespace qfu
