// Archives through the remote road, as a Mac, a careless or a hostile archiver makes them: the
// image that reaches the simulated machine (or the file that avrdude is given) is the archive's
// image, never its metadata; an archive with two members for one file or a member stored as a
// link is refused and nothing is flashed. And the Firmware folder's lock along the road.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/firmware_archive.h"
#include "engine/odd_zips.h"
#include "frontend/remote_upgrade_job.h"
#include "engine/engine_test_support.h"
#include "machine_sim.h"
#include "platform/folder_lock.h"
#include "services/loopback_http_server.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Server = LoopbackHttpServer;

const std::string kExtracting = "Start to extract files from zip...\n";
const std::string kUpgraded = "Mainboard upgraded successfully!\n";
const std::string kRelayStart = "----------AVRDUDE PROCESSING START----------\n";

// What a Mac's archiver stores beside a file: an AppleDouble header and its resource fork.
std::string apple_double() {
  std::string bytes("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        ", 24);
  bytes.resize(4096, '\xA5');
  return bytes;
}

std::string image_text(std::size_t size, unsigned seed) {
  const Bytes image = random_image(size, seed);
  return std::string(image.begin(), image.end());
}

// A valid Intel HEX image: four data bytes and the end record.
const std::string kHex = ":0400000001020304F2\n:00000001FF\n";

class RemoteArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder.path() / "Firmware" / "origin");
    fs::create_directories(folder.path() / "app");
    profile = folder.file("default.conf", "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n");
    // avrdude's stand-in keeps a copy of the file it is given to flash.
    const fs::path avrdude = folder.path() / "app" / "avrdude";
    std::ofstream(avrdude) << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in flash:w:*) f=\"${a#flash:w:}\"; "
                           << "cp \"${f%:i}\" '" << (folder.path() / "avrdude-got").string() << "';; esac; done\n";
    fs::permissions(avrdude, fs::perms::owner_all);
    machine.start();
  }

  fs::path firmware() const { return folder.path() / "Firmware"; }

  RemoteUpgradeJob job(const Server& server, RunObserver& updator_output) {
    RemoteUpgradeJob job;
    job.firmware_folder = firmware();
    job.program_folder = folder.path();
    job.profile = profile;
    job.updator.avrdude_folder = folder.path() / "app";
    job.updator_output = &updator_output;
    auto list = std::make_shared<const FirmwareList>(Json::array({{{"url", server.url()}}}));
    job.firmware_list = [list] { return list; };
    job.port = [this] { return machine.port_path(); };
    job.target_found = [this](const std::string& name) { targets.push_back(name); };
    job.flashing = [this](const std::string& file) { flashed = file; };
    return job;
  }

  TempFolder folder;
  std::string profile;
  sim::MachineSim machine;
  std::vector<std::string> targets;
  std::string flashed;
};

TEST_F(RemoteArchive, TheArchivesOwnImageIsFlashedAndOddArchivesAreRefusedBeforeAnythingIsWritten) {
  const std::string junk = apple_double();
  const std::string image_s = image_text(4096, 1), image_m = image_text(4096, 2), other = image_text(4096, 3);
  struct Case {
    std::string name;
    std::vector<ZipMember> members;
    std::string flashed;            // the member flashed, relative to extract/; empty: none
    std::string image;              // what reaches the machine or avrdude
    std::vector<std::string> targets;
    std::string refusal;            // the extraction's error line; empty: none
  } cases[] = {
      {"metadata folder before a mainboard image",
       {{"__MACOSX/", ""}, {"__MACOSX/._Model_S_V2.bin", junk}, {"Model_S_V2.bin", image_s}},
       "Model_S_V2.bin", image_s, {"Model_S_V2.bin"}, ""},
      {"AppleDouble beside the image, before it",
       {{"._Model_M_V2.bin", junk}, {"Model_M_V2.bin", image_m}}, "Model_M_V2.bin", image_m, {"Model_M_V2.bin"}, ""},
      {"AppleDouble in a folder, after the image",
       {{"fw/Model_M_V2.bin", image_m}, {"__MACOSX/fw/._Model_M_V2.bin", junk}, {"fw/._Model_M_V2.bin", junk}},
       "fw/Model_M_V2.bin", image_m, {"fw/Model_M_V2.bin"}, ""},
      {"metadata of a HEX image before it",
       {{"__MACOSX/._Model_G_V2.hex", junk}, {"Model_G_V2.hex", kHex}}, "Model_G_V2.hex", kHex, {"Model_G_V2.hex"}, ""},
      {"two members of one name",
       {{"Model_M_V2.bin", other}, {"readme.txt", "read me"}, {"Model_M_V2.bin", image_m}}, "", "", {},
       "the archive holds two members for Model_M_V2.bin: \"Model_M_V2.bin\" and \"Model_M_V2.bin\""},
      {"two members for one file after the name mends",
       {{"fw/Model_M_V2.bin", other}, {"fw\\Model_M_V2.bin.", image_m}}, "", "", {},
       "the archive holds two members for fw/Model_M_V2.bin: \"fw/Model_M_V2.bin\" and \"fw\\Model_M_V2.bin.\""},
      {"a link stored as zip -y stores it",
       {{"readme.txt", "read me"}, {"Model_M_V2.bin", "/etc/hostname", unix_link}}, "", "", {},
       "the archive holds Model_M_V2.bin as a link, not as a file or a folder"},
      // As a Mac's archiver and 7-Zip mark a link: made by OS X, or with 7-Zip's flag on a DOS member.
      {"a link made on a Mac",
       {{"hex_tools/Model_Screen_V2.bin", "/etc/hostname", unix_link, ZIP_OPSYS_OS_X}}, "", "", {},
       "the archive holds hex_tools/Model_Screen_V2.bin as a link, not as a file or a folder"},
      {"a link as 7-Zip stores one",
       {{"Model_M_V2.bin", "/etc/hostname", unix_link, ZIP_OPSYS_DOS, unix_extension | 0x20}}, "", "", {},
       "the archive holds Model_M_V2.bin as a link, not as a file or a folder"},
      {"a link after the image",
       {{"Model_M_V2.bin", image_m, unix_file}, {"Model_G_V2.hex", "/etc/hostname", unix_link}}, "", "", {},
       "the archive holds Model_G_V2.hex as a link, not as a file or a folder"},
  };
  int transfers = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(firmware() / "extract");
    fs::remove(folder.path() / "avrdude-got");
    targets.clear();
    flashed.clear();
    write_odd_zip(folder.path() / "a.zip", c.members);
    Server server(Server::fixed(200, file_bytes(folder.path() / "a.zip")));
    RecordingPanel lines, engine_lines;
    const RemoteUpgradeEnd end = run_remote_upgrade(lines, job(server, engine_lines), 0);
    EXPECT_EQ(targets, c.targets);
    if (!c.refusal.empty()) {
      EXPECT_EQ(end, RemoteUpgradeEnd::not_extracted);
      EXPECT_EQ(lines.last_message(), "Firmware extracted error! Details: " + c.refusal + "\n");
      EXPECT_EQ(verdict_cause(lines), FailureCause::unpack);
      EXPECT_FALSE(fs::exists(firmware() / "extract")) << "nothing is written";
      EXPECT_EQ(flashed, "");
      EXPECT_TRUE(engine_lines.messages().empty());
      continue;
    }
    ASSERT_EQ(end, RemoteUpgradeEnd::flashed) << lines.last_message();
    EXPECT_EQ(flashed, (fs::absolute(firmware() / "extract") / c.flashed).string());
    EXPECT_EQ(engine_lines.last_message(), kUpgraded);
    EXPECT_EQ(verdict_cause(engine_lines), std::nullopt);
    // Every member is unpacked, the metadata too.
    for (const auto& m : c.members)
      EXPECT_TRUE(fs::exists(firmware() / "extract" / member_relative_path(m.name))) << m.name;
    if (c.flashed.ends_with(".hex")) {
      EXPECT_EQ(file_bytes(folder.path() / "avrdude-got"), c.image);
    } else {
      ASSERT_TRUE(machine.wait_for_mainboard_transfers(++transfers, 10s));
      const Bytes received = machine.mainboard_image();
      EXPECT_EQ(std::string(received.begin(), received.end()), c.image);
    }
  }
  EXPECT_EQ(machine.mainboard_transfers(), transfers);
}

// The folder is held from before the download until the image is read: for a binary image the
// next run may start once the boot mode begins; for a HEX image only once avrdude has ended.
TEST_F(RemoteArchive, TheFolderIsHeldFromBeforeTheDownloadUntilTheImageIsRead) {
  auto free_now = [this] { return FolderLock::try_take(firmware()).held(); };
  struct Case {
    std::string member, content, moment;
    bool free_then;
  } cases[] = {
      {"Model_M_V2.bin", image_text(2048, 4), "Entering Boot Mode...\n", true},
      {"Model_G_V2.hex", kHex, kRelayStart, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    write_odd_zip(folder.path() / "a.zip", {{c.member, c.content}});
    Server server(Server::fixed(200, file_bytes(folder.path() / "a.zip")));
    HookPanel lines, engine_lines;
    std::vector<std::pair<std::string, bool>> seen;
    for (const std::string& moment :
         {std::string("Start to get firmware from remote...\n"), kExtracting, std::string("Firmware extracted to Firmware/extract\n")})
      lines.on(moment, [&, moment] { seen.emplace_back(moment, free_now()); });
    engine_lines.on(c.moment, [&] { seen.emplace_back(c.moment, free_now()); });
    EXPECT_EQ(run_remote_upgrade(lines, job(server, engine_lines), 0), RemoteUpgradeEnd::flashed);
    EXPECT_EQ(engine_lines.last_message(), kUpgraded);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"Start to get firmware from remote...\n", false},
                                                              {kExtracting, false},
                                                              {"Firmware extracted to Firmware/extract\n", false},
                                                              {c.moment, c.free_then}}));
    EXPECT_TRUE(free_now()) << "released at the run's end";
  }
}

}  // namespace
}  // namespace qfu::test
