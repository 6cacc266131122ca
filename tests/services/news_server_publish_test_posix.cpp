// `news-server publish` run as the maker runs it: many runs at once lose no entry and never serve
// a sha256 other than the file's, names and texts that would act on a terminal are refused without
// being printed, and the two-step run of several instances (--archives-only into every folder,
// --catalogue-only last).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue_file.h"
#include "file_lock.h"
#include "platform/sha256.h"
#include "services/news_server_process.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
std::string sha256_text(const std::string& bytes) {
  Sha256 sum;
  sum.update(bytes);
  return sum.hex_digest();
}

class Publish : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = test::scratch_folder("qfu-publish-");
    archives = folder / "archives";
    catalogue = folder / "catalogue.json";
    fs::create_directories(archives);
    write(catalogue, R"({"news": [], "firmwares": []})");
  }
  void TearDown() override { fs::remove_all(folder); }

  std::vector<std::string> publish_args(const fs::path& archive, const std::string& name) const {
    return {test::kNewsServerProgram, "publish", "--catalogue", catalogue.string(), "--archives", archives.string(),
            archive.string(), "--name", name};
  }
  // Starts `command` with its output in the files of run `i`.
  pid_t start(const std::vector<std::string>& command, std::size_t i) const {
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = ::open(output(i, "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(output(i, "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  test::ProgramRun finish(pid_t pid, std::size_t i) const {
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(output(i, "out")), read(output(i, "err"))};
  }
  // Runs every command at once and gives their runs in the same order.
  std::vector<test::ProgramRun> run_at_once(const std::vector<std::vector<std::string>>& commands) const {
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < commands.size(); ++i) pids.push_back(start(commands[i], i));
    std::vector<test::ProgramRun> runs;
    for (std::size_t i = 0; i < pids.size(); ++i) runs.push_back(finish(pids[i], i));
    return runs;
  }
  fs::path output(std::size_t i, const char* kind) const { return folder / ("run" + std::to_string(i) + "." + kind); }

  fs::path folder;
  fs::path archives;
  fs::path catalogue;
};

TEST_F(Publish, TwentyRunsAtOnceKeepEveryEntryWithItsOwnArchive) {
  std::vector<std::vector<std::string>> commands;
  for (int i = 0; i < 20; ++i) {
    const fs::path archive = folder / ("Model_M_V" + std::to_string(i) + ".zip");
    write(archive, "PK archive " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 1000, 'x'));
    commands.push_back(publish_args(archive, "Model_M_V" + std::to_string(i)));
  }
  const auto runs = run_at_once(commands);
  for (const auto& run : runs) EXPECT_EQ(run.status, 0) << run.err;

  const Json firmwares = load_catalogue(catalogue)["firmwares"];
  std::set<std::string> names;
  for (const Json& entry : firmwares) {
    names.insert(entry["name"].get<std::string>());
    const std::string served = read(archives / (entry["name"].get<std::string>() + ".zip"));
    EXPECT_EQ(entry["sha256"], sha256_text(served)) << entry["name"];
    EXPECT_EQ(entry["size"], served.size()) << entry["name"];
  }
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(firmwares.size(), 20u);
  for (const auto& file : fs::directory_iterator(folder))  // nothing half-written is left
    EXPECT_EQ(file.path().filename().string().find(".new-"), std::string::npos) << file.path();
}

// A run waits while another holds the catalogue's lock, says so, and goes on once it is free.
TEST_F(Publish, ARunWaitsForTheLockBesideTheCatalogueAndSaysSo) {
  const fs::path archive = folder / "Model_M_V5.zip";
  write(archive, "PK five");
  const std::string before = read(catalogue);
  auto held = std::make_unique<FileLock>(folder / "catalogue.json.lock");
  const pid_t pid = start(publish_args(archive, "Model_M_V5"), 0);
  const std::string waiting = "news-server publish: waiting for another publish, which holds " +
                              (folder / "catalogue.json.lock").string() + "\n";
  EXPECT_TRUE(test::eventually([&] { return read(output(0, "err")) == waiting; }));
  EXPECT_EQ(read(catalogue), before);
  EXPECT_TRUE(fs::is_empty(archives));
  held.reset();
  const auto done = finish(pid, 0);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.err, waiting);
  EXPECT_EQ(load_catalogue(catalogue)["firmwares"][0]["name"], "Model_M_V5");
}

// Two makers publish one version, each with an archive of their own of the same file name: one of
// them wins, and the entry served is the archive served.
TEST_F(Publish, TwoRunsAtOnceOfOneNameServeTheDigestOfTheFileServed) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = "Model_S_V" + std::to_string(round);
    std::vector<std::vector<std::string>> commands;
    for (const char* maker : {"a", "b"}) {
      fs::create_directories(folder / maker);
      const fs::path archive = folder / maker / (name + ".zip");
      write(archive, std::string("PK by ") + maker + std::string(200000, maker[0]));
      commands.push_back(publish_args(archive, name));
    }
    const auto runs = run_at_once(commands);
    EXPECT_EQ((runs[0].status == 0) + (runs[1].status == 0), 1) << runs[0].err << runs[1].err;
    const Json entry = load_catalogue(catalogue)["firmwares"][0];
    ASSERT_EQ(entry["name"], name);
    EXPECT_EQ(entry["sha256"], sha256_text(read(archives / (name + ".zip"))));
  }
  EXPECT_EQ(load_catalogue(catalogue)["firmwares"].size(), 8u);
}

// A text that a terminal or the tool's list box would take for a command is refused, named by its
// place and code, never printed; nothing changes. Letters of any script pass, also those whose
// UTF-8 bytes look like C1 codes on their own (U+2014 is E2 80 94).
TEST_F(Publish, ControlCharactersAreRefusedWithoutBeingPrinted) {
  const fs::path archive = folder / "Model_M_V2.zip";
  write(archive, "PK the archive");
  const std::string before = read(catalogue);
  struct Case {
    std::vector<std::string> options;
    std::string said;
  } cases[] = {
      {{"--name", "Model_M\nV2"}, "the name holds the control character U+000A"},
      {{"--name", "Model_M_V2\t"}, "the name holds the control character U+0009"},
      {{"--tag", "stable", "--tag", "\x1b[2J\x1b]0;owned\x07"}, "tag 2 holds the control character U+001B"},
      {{"--feature", "Faster.", "--feature", "Del\x7f"}, "feature 2 holds the control character U+007F"},
      {{"--bug", "\xc2\x9b" "31m red"}, "bug 1 holds the control character U+009B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    auto args = publish_args(archive, "Model_M_V2");
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.options.front() == "--name") args.erase(args.end() - 4, args.end() - 2);  // its own name instead
    const auto run = test::run_program(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "news-server publish: " + c.said +
                           ": names, tags, features and bugs must be printable text on one line\n");
    EXPECT_EQ(read(catalogue), before);
    EXPECT_TRUE(fs::is_empty(archives));
  }
  auto args = publish_args(archive, "Modèle_M_V2 — ünï");
  args.insert(args.end(), {"--tag", "βeta", "--feature", "Schneller — 快"});
  const auto run = test::run_program(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(load_catalogue(catalogue)["firmwares"][0]["name"], "Modèle_M_V2 — ünï");
}

// Several instances, each with its own folder: the archive goes into every folder first and the
// catalogue last, its entry taken from the folder's file.
TEST_F(Publish, ArchivesFirstIntoEveryFolderThenTheCatalogueFromTheFolder) {
  const std::string bytes = "PK the version for every instance" + std::string(5000, 'v');
  const fs::path archive = folder / "Model_M_V3.zip";
  write(archive, bytes);
  const fs::path other = folder / "other-archives";
  fs::create_directories(other);
  const std::string before = read(catalogue);

  // Before the archive is there, the catalogue step refuses and changes nothing.
  auto catalogue_only = publish_args(archive, "Model_M_V3");
  catalogue_only.insert(catalogue_only.begin() + 2, "--catalogue-only");
  catalogue_only.insert(catalogue_only.end(), {"--tag", "stable"});
  auto run = test::run_program(catalogue_only);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "news-server publish: no archive Model_M_V3.zip in " + archives.string() +
                         ": copy it there first (news-server publish --archives-only)\n");
  EXPECT_EQ(read(catalogue), before);

  const std::string digest = sha256_text(bytes);
  for (const fs::path& dir : {archives, other}) {
    run = test::run_program({test::kNewsServerProgram, "publish", "--archives-only", "--archives", dir.string(), archive.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "copied Model_M_V3.zip as {base}/Model_M_V3.zip (" + std::to_string(bytes.size()) +
                           " bytes, sha256 " + digest + ")\n");
    EXPECT_EQ(read(dir / "Model_M_V3.zip"), bytes);
  }
  EXPECT_EQ(read(catalogue), before);

  // The entry is the folder's file; the ARCHIVE named may be just its file name.
  catalogue_only[7] = "Model_M_V3.zip";
  run = test::run_program(catalogue_only);
  ASSERT_EQ(run.status, 0) << run.err;
  Json expected = {{"name", "Model_M_V3"}, {"tag", {"stable"}}, {"url", "{base}/Model_M_V3.zip"},
                   {"size", bytes.size()}, {"sha256", digest}, {"details", Json::array()}};
  EXPECT_EQ(load_catalogue(catalogue)["firmwares"], Json::array({expected}));

  // An ARCHIVE that differs from the folder's file of its name is refused, and so is a mix of the steps.
  write(archive, "PK another build");
  auto differing = publish_args(archive, "Model_M_V3b");
  differing.insert(differing.begin() + 2, "--catalogue-only");
  run = test::run_program(differing);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "news-server publish: " + (archives / "Model_M_V3.zip").string() + " differs from " + archive.string() +
                         ": publish the archive under a new file name\n");
  run = test::run_program({test::kNewsServerProgram, "publish", "--archives-only", "--catalogue", catalogue.string(),
                           "--archives", archives.string(), archive.string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--archives-only copies the archive and touches no catalogue"), std::string::npos) << run.err;
  EXPECT_EQ(load_catalogue(catalogue)["firmwares"].size(), 1u);
  EXPECT_EQ(read(archives / "Model_M_V3.zip"), bytes);
}

// A publish that would make the catalogue larger than any server reads is refused before the
// archive is copied.
TEST_F(Publish, ACatalogueThatWouldOutgrowTheLimitIsNotWritten) {
  const Json big = {{"news", Json::array({{{"type", "info"}, {"message", std::string(8 * 1024 * 1024 - 200, 'n')}}})},
                    {"firmwares", Json::array()}};
  write(catalogue, big.dump());
  const std::string before = read(catalogue);
  const fs::path archive = folder / "Model_M_V4.zip";
  write(archive, "PK");
  const auto run = test::run_program(publish_args(archive, "Model_M_V4_with_a_name_long_enough"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "news-server publish: the catalogue " + catalogue.string() +
                         " would be larger than 8 MiB, which no server reads: take old versions out of it first\n");
  EXPECT_EQ(read(catalogue), before);
  EXPECT_TRUE(fs::is_empty(archives));
}

}  // namespace
}  // namespace qfu
