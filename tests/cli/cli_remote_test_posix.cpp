// `remote` on the command line: the news server's catalogue names the version, the archive comes
// from the server's archives folder, is unpacked into the program folder, and its mainboard image
// reaches the simulated machine with the window's lines; and the ways a remote run ends early.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <zip.h>

#include "cli/cli_program.h"
#include "cli/remote_run_lines.h"
#include "support/offered_machine.h"
#include "machine_sim.h"
#include "news_server.h"
#include "platform/folder_lock.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void write_zip(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& members) {
  int error = 0;
  zip_t* z = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : members)
    ASSERT_GE(zip_file_add(z, name.c_str(), zip_source_buffer(z, content.data(), content.size(), 0), 0), 0);
  ASSERT_EQ(zip_close(z), 0);
}

class CliRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("qfu-cli-remote-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    // A program folder of its own: the run writes its Firmware folder there.
    program = folder / "program" / "quorlen-upgrador";
    fs::create_directories(folder / "program" / "Firmware" / "origin");
    fs::copy_file(kProgram, program);
    std::ofstream(folder / "program" / "default.conf") << "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";

    const auto image_bytes = patterned_image<std::string>(5000);
    image = Bytes(image_bytes.begin(), image_bytes.end());
    fs::create_directories(folder / "archives");
    write_zip(folder / "archives" / "m.zip", {{"readme.txt", "read me"}, {"Model_M_V2.bin", image_bytes}});
    write_zip(folder / "archives" / "s.zip", {{"readme.txt", "read me"}, {"Model_S.bin", image_bytes}});

    NewsServerOptions options;
    options.archives = folder / "archives";
    options.catalogue = Json::parse(R"({"news": [], "firmwares": [
        {"name": "Model_M_V2", "tag": ["stable"], "url": "{base}/m.zip", "details": []},
        {"name": "Gone_M_V3", "tag": [], "url": "{base}/gone.zip", "details": []},
        {"name": "Model_S", "tag": [], "url": "{base}/s.zip", "details": []}]})");
    server = std::make_unique<NewsServer>(options);
    server->start();

    sim::MachineSimOptions machine_options;
    machine_options.c_interval = 100ms;
    machine = std::make_unique<sim::MachineSim>(machine_options);
    machine->start();
  }
  void TearDown() override { fs::remove_all(folder); }

  CliProgram remote(const std::string& version) {
    // Each run downloads, also of a version that an earlier run had cached.
    return CliProgram({"remote", "--no-cache", "--port", machine->port_path(), "--server", server->ws_server(), version},
                      Stdout::pipe, program);
  }

  fs::path folder, program;
  Bytes image;
  std::unique_ptr<NewsServer> server;
  std::unique_ptr<sim::MachineSim> machine;
};

TEST_F(CliRemote, TheVersionNamedByItsNameOrIndexIsDownloadedUnpackedAndFlashed) {
  int transfers = 0;
  for (const char* version : {"Model_M_V2", "0"}) {
    SCOPED_TRACE(version);
    auto run = remote(version);
    ASSERT_EQ(run.wait_for(60s), 0) << run.out() << run.err();
    EXPECT_EQ(lines_of(run.out()), joined(kDownloadAndUnpackLines, kMainboardLines)) << run.out();
    EXPECT_EQ(run.err(), "");
    ASSERT_TRUE(machine->wait_for_mainboard_transfers(++transfers, 10s));
    Bytes received = machine->mainboard_image();
    ASSERT_GE(received.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), received.begin()));
    EXPECT_TRUE(fs::is_regular_file(folder / "program" / "Firmware" / "origin" / "firmware.zip"));
    EXPECT_TRUE(fs::is_regular_file(folder / "program" / "Firmware" / "extract" / "readme.txt"));
    EXPECT_TRUE(fs::is_regular_file(folder / "program" / "Firmware" / "extract" / "Model_M_V2.bin"));
  }
}

TEST_F(CliRemote, ARunThatEndsBeforeTheFlashExitsWithItsStatusAndItsLine) {
  struct Case {
    std::string version;
    int status;  // 6: the download or the unpacking refused; 1: no such version
    std::vector<std::string> lines;
    std::string err;  // a part of standard error
  } cases[] = {
      // The archive is not on the server: the server's 404.
      {"Gone_M_V3", 6, {"\u263C Start to get firmware from remote...", "\u2718 Firmware doesn't exist"}, ""},
      {"1", 6, {"\u263C Start to get firmware from remote...", "\u2718 Firmware doesn't exist"}, ""},
      // A screen image whose member name marks no target: unpacked, nothing flashed, and the line
      // says where it is and how to flash it.
      {"Model_S", 6,
       joined(kDownloadAndUnpackLines,
              {"\u2718 Nothing was flashed: this version holds no firmware image for the mainboard; its files are in " +
               (fs::canonical(folder) / "program" / "Firmware" / "extract").string() +
               ": flash the screen image Model_S.bin with \"quorlen-upgrador flash\""}),
       ""},
      {"3", 1, {"\u2718 The news server offers no firmware version '3'!"}, ""},
      {"Model_X", 1, {"\u2718 The news server offers no firmware version 'Model_X'!"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto run = remote(c.version);
    ASSERT_EQ(run.wait_for(30s), c.status) << run.out() << run.err();
    EXPECT_EQ(lines_of(run.out()), c.lines) << run.out();
    if (c.err.empty())
      EXPECT_EQ(run.err(), "");
    else
      EXPECT_NE(run.err().find(c.err), std::string::npos) << run.err();
  }
  EXPECT_TRUE(fs::is_regular_file(folder / "program" / "Firmware" / "extract" / "Model_S.bin"));
  EXPECT_EQ(machine->mainboard_transfers(), 0);
}

// Several ports: the archive is downloaded and unpacked once, then flashed to every port at once.
TEST_F(CliRemote, SeveralPortsGetTheVersionFromOneDownload) {
  sim::MachineSimOptions machine_options;
  machine_options.c_interval = 100ms;
  sim::MachineSim second(machine_options);
  second.start();
  CliProgram run({"remote", "--port", machine->port_path(), "--port", second.port_path(), "--server",
                  server->ws_server(), "Model_M_V2"},
                 Stdout::pipe, program);
  ASSERT_EQ(run.wait_for(60s), 0) << run.out() << run.err();
  const auto lines = lines_of(run.out());
  // The download's lines once, unprefixed, before any port's.
  ASSERT_GE(lines.size(), kDownloadAndUnpackLines.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + kDownloadAndUnpackLines.size()),
            kDownloadAndUnpackLines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "\u263C Start to get firmware from remote..."), 1);
  for (const sim::MachineSim* m : {machine.get(), &second}) {
    EXPECT_NE(run.out().find("[" + m->port_path() + "] \u2714 Mainboard upgraded successfully!\n"), std::string::npos);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "\u2714 " + m->port_path() + " upgraded"), lines.end()) << run.out();
    ASSERT_EQ(m->mainboard_transfers(), 1);
    const Bytes received = m->mainboard_image();
    ASSERT_GE(received.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), received.begin()));
  }
}

const std::string kWaitingLine = "\u263C Waiting for another upgrade that uses the Firmware folder...";

// The lines of a run that may have waited for another.
std::vector<std::string> without_wait(std::vector<std::string> lines) {
  if (!lines.empty() && lines.front() == kWaitingLine) lines.erase(lines.begin());
  return lines;
}

// Two runs on one program folder, each for its own machine and version, started together: each
// machine gets its own version's image, whichever run unpacks first.
TEST_F(CliRemote, TwoRunsOnOneProgramFolderEachFlashTheirOwnImage) {
  // Both archives hold a member of one name, followed by a large one whose unpacking keeps the
  // run from reading its image for a while: only the folder's lock keeps one run from flashing
  // what the other unpacked meanwhile.
  std::string image_a(5000, '\0'), image_b(5000, '\0');
  for (std::size_t i = 0; i < image_a.size(); ++i) {
    image_a[i] = static_cast<char>(i * 7 + 3);
    image_b[i] = static_cast<char>(i * 13 + 5);
  }
  fs::create_directories(folder / "two");
  const std::string manual(24 * 1024 * 1024, '\0');
  write_zip(folder / "two" / "a.zip", {{"Model_M_V2.bin", image_a}, {"manual.pdf", manual}});
  write_zip(folder / "two" / "b.zip", {{"Model_M_V2.bin", image_b}, {"manual.pdf", manual}});
  NewsServerOptions options;
  options.archives = folder / "two";
  options.catalogue = Json::parse(R"({"news": [], "firmwares": [
      {"name": "A_M_V2", "tag": [], "url": "{base}/a.zip", "details": []},
      {"name": "B_M_V2", "tag": [], "url": "{base}/b.zip", "details": []}]})");
  NewsServer two_versions(options);
  two_versions.start();
  sim::MachineSimOptions machine_options;
  machine_options.c_interval = 100ms;
  sim::MachineSim machine_b(machine_options);
  machine_b.start();

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    CliProgram a({"remote", "--no-cache", "--port", machine->port_path(), "--server", two_versions.ws_server(), "A_M_V2"},
                 Stdout::pipe, program);
    CliProgram b({"remote", "--no-cache", "--port", machine_b.port_path(), "--server", two_versions.ws_server(),
                  "B_M_V2"},
                 Stdout::pipe, program);
    ASSERT_EQ(a.wait_for(60s), 0) << a.out() << a.err();
    ASSERT_EQ(b.wait_for(60s), 0) << b.out() << b.err();
    for (CliProgram* run : {&a, &b}) {
      EXPECT_EQ(without_wait(lines_of(run->out())), joined(kDownloadAndUnpackLines, kMainboardLines)) << run->out();
      EXPECT_EQ(run->err(), "");
    }
    ASSERT_TRUE(machine->wait_for_mainboard_transfers(round, 10s));
    ASSERT_TRUE(machine_b.wait_for_mainboard_transfers(round, 10s));
    // Each image exactly, then the last block's padding.
    auto is_image = [](const Bytes& got, const std::string& image) {
      return got.size() >= image.size() && std::string(got.begin(), got.begin() + image.size()) == image &&
             std::all_of(got.begin() + static_cast<std::ptrdiff_t>(image.size()), got.end(),
                         [](std::uint8_t b) { return b == 0x1A; });
    };
    EXPECT_TRUE(is_image(machine->mainboard_image(), image_a)) << "machine A got another image";
    EXPECT_TRUE(is_image(machine_b.mainboard_image(), image_b)) << "machine B got another image";
  }
}

// A local flash of a file inside the Firmware folder waits while another run holds the folder;
// one of a file elsewhere does not.
TEST_F(CliRemote, AFlashOfAnUnpackedImageWaitsForTheRunThatHoldsTheFolder) {
  const std::string image_text(image.begin(), image.end());
  const fs::path firmware = folder / "program" / "Firmware";
  fs::create_directories(firmware / "extract");
  std::ofstream(firmware / "extract" / "Model_M_V2.bin", std::ios::binary) << image_text;
  std::ofstream(folder / "Model_M_V2.bin", std::ios::binary) << image_text;
  auto other_run = std::make_unique<FolderLock>(FolderLock::try_take(firmware));
  ASSERT_TRUE(other_run->held());

  {
    CliProgram elsewhere({"flash", "--port", machine->port_path(), (folder / "Model_M_V2.bin").string()}, Stdout::pipe,
                         program);
    ASSERT_EQ(elsewhere.wait_for(60s), 0) << elsewhere.out() << elsewhere.err();
    EXPECT_EQ(lines_of(elsewhere.out()), kMainboardLines);
    ASSERT_TRUE(machine->wait_for_mainboard_transfers(1, 10s));
  }

  CliProgram inside({"flash", "--port", machine->port_path(), (firmware / "extract" / "Model_M_V2.bin").string()},
                    Stdout::pipe, program);
  ASSERT_TRUE(inside.wait_for_output(kWaitingLine + "\n", 15s)) << inside.out() << inside.err();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(inside.wait_for(0ms)) << inside.out();
  EXPECT_EQ(lines_of(inside.out()), std::vector<std::string>{kWaitingLine}) << "nothing read or sent meanwhile";
  EXPECT_EQ(machine->mainboard_transfers(), 1);
  other_run.reset();
  ASSERT_EQ(inside.wait_for(60s), 0) << inside.out() << inside.err();
  EXPECT_EQ(lines_of(inside.out()), joined({kWaitingLine}, kMainboardLines));
  ASSERT_TRUE(machine->wait_for_mainboard_transfers(2, 10s));
  const Bytes received = machine->mainboard_image();
  ASSERT_GE(received.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), received.begin()));
}

// avrdude reads a HEX image by its path itself: a local flash of one inside the Firmware folder
// holds the folder until avrdude has ended.
TEST_F(CliRemote, AFlashOfAnUnpackedHexImageHoldsTheFolderUntilAvrdudeHasEnded) {
  const fs::path firmware = folder / "program" / "Firmware";
  fs::create_directories(firmware / "extract");
  std::ofstream(firmware / "extract" / "Model_G_V2.hex") << ":0400000001020304F2\n:00000001FF\n";
  // The stand-in looks at the folder's lock, as another run would, while it "flashes".
  const fs::path probe = folder / "probe";
  std::ofstream(folder / "program" / "avrdude")
      << "#!/bin/sh\nif flock -n '" << (firmware / ".lock").string() << "' true; then echo free; else echo held; fi > '"
      << probe.string() << "'\necho 'avrdude: done' >&2\n";
  fs::permissions(folder / "program" / "avrdude", fs::perms::owner_all);
  CliProgram run({"flash", "--port", machine->port_path(), (firmware / "extract" / "Model_G_V2.hex").string()},
                 Stdout::pipe, program);
  ASSERT_EQ(run.wait_for(30s), 0) << run.out() << run.err();
  std::ifstream in(probe);
  std::string seen;
  std::getline(in, seen);
  EXPECT_EQ(seen, "held");
  EXPECT_TRUE(FolderLock::try_take(firmware).held()) << "released when the run ends";
}

TEST_F(CliRemote, AServerThatCannotBeReachedGivesTheWindowsText) {
  CliProgram run({"remote", "--port", machine->port_path(), "--server", "127.0.0.1:1", "0"}, Stdout::pipe, program);
  ASSERT_EQ(run.wait_for(30s), 1) << run.out() << run.err();
  EXPECT_EQ(run.out(), "\u2718 Subthread error! Details: cannot connect remote server\n");
}

TEST_F(CliRemote, WithoutServerOrNetConfItSaysWhereToWriteOne) {
  CliProgram run({"remote", "--port", machine->port_path(), "0"}, Stdout::pipe, program);
  ASSERT_EQ(run.wait_for(30s), 1) << run.out() << run.err();
  EXPECT_EQ(run.out(), "\u2718 No news server is configured: write its address into " +
                           (folder / "program" / "net.conf").string() + "\n");
}

}  // namespace
}  // namespace qfu::test
