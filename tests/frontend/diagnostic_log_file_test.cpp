// The diagnostic log's file: appended to run after run, in a folder whose name holds letters
// outside every code page (a user named Zoë, a folder in Chinese), and bounded: past its limit,
// at a run's start or in the middle of one, it becomes the .old.log file and begins again, the
// lines before kept there.

#include <spdlog/spdlog.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "frontend/diagnostic_log_file.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class DiagnosticLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch_folder("qfu log ");
    folder = root / fs::path(u8"Zo\u00eb \u65e5\u5fd7");
    fs::create_directories(folder);
    file = folder / kDiagnosticLogFileName;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // One run of the program: a logger on a new file sink that writes `lines` lines "<run> <n>".
  void run(const std::string& name, int lines, std::uintmax_t limit) {
    auto sink = std::make_shared<DiagnosticLogFile>(file, limit);
    ASSERT_TRUE(sink->is_open());
    sink->set_pattern("%v");
    spdlog::logger logger("test", sink);
    for (int n = 0; n < lines; ++n) logger.info("{} {}", name, n);
  }

  fs::path root, folder, file;
};

TEST_F(DiagnosticLogFileTest, RunsAppendTheirLinesToTheFile) {
  run("first", 2, kDiagnosticLogLimit);
  run("second", 1, kDiagnosticLogLimit);
  const std::string log = read_file(file);
  EXPECT_EQ(log.find("first 0"), 0u) << log;
  EXPECT_NE(log.find("first 1"), std::string::npos) << log;
  EXPECT_GT(log.find("second 0"), log.find("first 1")) << log;
  EXPECT_FALSE(fs::exists(DiagnosticLogFile::old_file(file)));
  EXPECT_EQ(DiagnosticLogFile::old_file(file).filename(), fs::path("quorlen-upgrador.old.log"));
}

TEST_F(DiagnosticLogFileTest, AFilePastItsLimitAtTheStartBecomesTheOldOne) {
  std::ofstream(file, std::ios::binary) << std::string(1000, 'a') << "\nlast line of the run before\n";
  std::ofstream(DiagnosticLogFile::old_file(file), std::ios::binary) << "the run before that\n";
  run("new", 1, 1000);
  EXPECT_EQ(read_file(file).find("new 0"), 0u) << read_file(file);
  EXPECT_NE(read_file(DiagnosticLogFile::old_file(file)).find("last line of the run before"), std::string::npos);
  // A file below the limit is kept and appended to.
  run("next", 1, 1000);
  EXPECT_NE(read_file(file).find("new 0"), std::string::npos);
  EXPECT_NE(read_file(file).find("next 0"), std::string::npos);
}

TEST_F(DiagnosticLogFileTest, ARunThatWritesPastTheLimitKeepsBothFilesBounded) {
  constexpr std::uintmax_t limit = 4000;
  const int lines = 2000;  // about 20 kB: the file begins again several times
  run("run", lines, limit);
  const std::string current = read_file(file), old = read_file(DiagnosticLogFile::old_file(file));
  const std::string longest_line = "run 1999\r\n";
  EXPECT_LE(fs::file_size(file), limit + longest_line.size());
  EXPECT_LE(fs::file_size(DiagnosticLogFile::old_file(file)), limit + longest_line.size());
  // The last lines are there, each once, in order, the newest in the file itself.
  EXPECT_NE(current.find("run 1999"), std::string::npos) << current;
  const std::string both = old + current;
  const std::string end = both.find("\r\n") == std::string::npos ? "\n" : "\r\n";
  std::size_t at = 0;
  for (int n = lines - 300; n < lines; ++n) {
    const std::string line = "run " + std::to_string(n) + end;
    const auto found = both.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found + line.size();
  }
  EXPECT_EQ(count_of(both, "run 1999"), 1u);
}

}  // namespace
}  // namespace qfu::test
