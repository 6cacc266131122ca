// The remote upgrade job that the window and the command line share: how far a run comes, what it
// says, and what it tells its front end, in the order the front end relies on.
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <zip.h>

#include "frontend/remote_upgrade_job.h"
#include "platform/folder_lock.h"
#include "platform/sha256.h"
#include "services/loopback_http_server.h"
#include "support/recording_panel.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

namespace fs = std::filesystem;
using Server = LoopbackHttpServer;

std::string zip_bytes(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& members) {
  int error = 0;
  zip_t* z = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, content] : members)
    EXPECT_GE(zip_file_add(z, name.c_str(), zip_source_buffer(z, content.data(), content.size(), 0), 0), 0);
  EXPECT_EQ(zip_close(z), 0);
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class RemoteUpgradeJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = test::scratch_folder("qfu-remote-job-");
    fs::create_directories(folder / "Firmware" / "origin");
  }
  void TearDown() override { fs::remove_all(folder); }

  // A job on the list `firmwares` that records every hook it calls.
  RemoteUpgradeJob job(Json firmwares) {
    RemoteUpgradeJob job;
    job.firmware_folder = folder / "Firmware";
    job.program_folder = folder;
    job.profile = folder / "default.conf";
    auto list = std::make_shared<const FirmwareList>(firmwares);
    job.firmware_list = [this, list] {
      events.push_back("list");
      return list;
    };
    job.port = [this] {
      events.push_back("port");
      return std::string("Empty");
    };
    job.targets_cleared = [this] { events.push_back("cleared"); };
    job.target_found = [this](const std::string& name) { events.push_back("target " + name); };
    job.updator_made = [this](std::shared_ptr<FirmwareUpdator> made) {
      events.push_back("updator");
      updator = std::move(made);
    };
    job.flashing = [this](const std::string& file) { events.push_back("flashing " + file); };
    return job;
  }

  // The extraction folder's full path, as the lines name it.
  std::string extract_folder() const { return fs::absolute(folder / "Firmware" / "extract").string(); }

  fs::path folder;
  std::vector<std::string> events;
  std::shared_ptr<FirmwareUpdator> updator;
};

const std::string kStart = "Start to get firmware from remote...\n";
const std::string kDownloaded = "Firmware downloaded to Firmware/origin/\n";
const std::string kExtracting = "Start to extract files from zip...\n";
const std::string kExtracted = "Firmware extracted to Firmware/extract\n";
const std::string kNothingFlashed =
    "Nothing was flashed: this version holds no firmware image for the mainboard; its files are in ";

TEST_F(RemoteUpgradeJobTest, EachRunEndsWhereItsFailureIsWithItsLineAndTellsOnlyWhatHappened) {
  const std::string readme_only = zip_bytes(folder / "r.zip", {{"readme.txt", "read me"}});
  struct Case {
    std::string name;
    unsigned status;
    std::string body;
    bool in_list;
    RemoteUpgradeEnd end;
    std::vector<std::string> lines;
    std::vector<std::string> events;
    FailureCause cause;
  } cases[] = {
      {"gone from the list", 200, readme_only, false, RemoteUpgradeEnd::not_downloaded,
       {"Firmware downloaded error! Details: the selected firmware is no longer in the list\n"}, {"list"},
       FailureCause::download},
      {"404", 404, "", true, RemoteUpgradeEnd::not_downloaded, {kStart, "Firmware doesn't exist\n"}, {"list"},
       FailureCause::download},
      {"500", 500, "", true, RemoteUpgradeEnd::not_downloaded,
       {kStart, "Firmware downloaded error! Details: code--500\n"}, {"list"}, FailureCause::download},
      {"not an archive", 200, "hello", true, RemoteUpgradeEnd::not_extracted,
       {kStart, kDownloaded, kExtracting, "Firmware extracted error! Details: Not a zip archive\n"},
       {"list", "cleared"}, FailureCause::unpack},
      {"nothing to flash", 200, readme_only, true, RemoteUpgradeEnd::no_target,
       {kStart, kDownloaded, kExtracting, kExtracted, kNothingFlashed + extract_folder() + "\n"},
       {"list", "cleared", "updator"}, FailureCause::unpack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    updator.reset();
    Server server(Server::fixed(c.status, c.body));
    RecordingPanel panel;
    const Json list = c.in_list ? Json::array({{{"url", server.url()}}}) : Json::array();
    EXPECT_EQ(run_remote_upgrade(panel, job(list), 0), c.end);
    EXPECT_EQ(panel.messages(), c.lines);
    EXPECT_EQ(verdict_cause(panel), c.cause);
    EXPECT_TRUE(ends_with_verdict(panel));
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(updator != nullptr, c.end == RemoteUpgradeEnd::no_target);
  }
}

TEST_F(RemoteUpgradeJobTest, TheFirstImageIsFlashedByAnUpdatorOnItsOwnOutputAfterTheTargetsAreNamed) {
  const std::string archive = zip_bytes(folder / "a.zip", {{"readme.txt", "read me"},
                                                           {"Install_hex.pdf", "a manual"},
                                                           {"fw/Model_M_V2.bin", "image"},
                                                           {"Model_G_V2.hex", "hex"}});
  Server server(Server::fixed(200, archive));
  RecordingPanel lines, engine_lines;
  RemoteUpgradeJob run = job(Json::array({{{"url", server.url()}}}));
  run.updator_output = &engine_lines;

  EXPECT_EQ(run_remote_upgrade(lines, run, 0), RemoteUpgradeEnd::flashed);

  const std::string flashed = (fs::absolute(folder / "Firmware" / "extract") / "fw" / "Model_M_V2.bin").string();
  EXPECT_EQ(events, (std::vector<std::string>{"list", "cleared", "target Install_hex.pdf", "target fw/Model_M_V2.bin",
                                              "target Model_G_V2.hex", "updator", "flashing " + flashed, "port"}));
  EXPECT_EQ(lines.messages(), (std::vector<std::string>{kStart, kDownloaded, kExtracting, kExtracted}));
  // The port was "Empty": the mainboard flow of the flashed file refuses it, on the updator's output.
  EXPECT_EQ(engine_lines.messages(),
            (std::vector<std::string>{"Detected mainboard bin file!\n", "Initializing Global Configuration...\n",
                                      "Upgrading failed! Detail: no port detected!\n"}));
  // The run's one verdict is its updator's.
  EXPECT_TRUE(lines.verdicts().empty());
  EXPECT_EQ(verdict_cause(engine_lines), FailureCause::port);
  for (const char* member : {"readme.txt", "Install_hex.pdf", "fw/Model_M_V2.bin", "Model_G_V2.hex"})
    EXPECT_TRUE(fs::is_regular_file(folder / "Firmware" / "extract" / member)) << member;
}

// An archive that holds nothing to flash ends the run with an error line that names the folder
// its files were unpacked to, and the screen image among them that "Upgrade from local" would
// flash: one named by the local rule that can be a screen image by what it holds.
TEST_F(RemoteUpgradeJobTest, AnArchiveWithNothingToFlashSaysSoAndNamesTheScreenImageInIt) {
  const std::string screen_image = "\x5A\x01\x00\x7F\xC3\x10 screen image bytes";
  const std::string flash_it = ": flash the screen image ";
  const std::string with_local = " with \"Upgrade from local\"";
  std::string apple_double("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        ", 24);
  apple_double.resize(512, '\xA5');
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> members;
    std::string tail;  // what follows the folder
  } cases[] = {
      {"a screen image", {{"readme.txt", "read me"}, {"Model_S.bin", screen_image}},
       flash_it + "Model_S.bin" + with_local},
      {"the first of two, in a folder", {{"lcd/Model_S.bin", screen_image}, {"Model_SD1.bin", screen_image}},
       flash_it + "lcd/Model_S.bin" + with_local},
      {"a screen image by its _M_ marker", {{"Panel_X_M_V3.bin", screen_image}}, flash_it + "Panel_X_M_V3.bin" + with_local},
      {"a page named like one", {{"Model_S.bin", "<!DOCTYPE html><html><body>404</body></html>"}}, ""},
      {"a Mac's metadata of one", {{"__MACOSX/Model_S.bin", apple_double}, {"notes.txt", "x"}}, ""},
      {"an empty one", {{"Model_S.bin", ""}}, ""},
      {"named like one, not a .bin", {{"Model_Setup.txt", "read me"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder / "Firmware" / "extract");
    Server server(Server::fixed(200, zip_bytes(folder / "a.zip", c.members)));
    RecordingPanel lines;
    EXPECT_EQ(run_remote_upgrade(lines, job(Json::array({{{"url", server.url()}}})), 0), RemoteUpgradeEnd::no_target);
    EXPECT_EQ(lines.calls().back(), (PanelCall{"append", "error", kNothingFlashed + extract_folder() + c.tail + "\n"}));
    EXPECT_EQ(lines.messages().at(lines.messages().size() - 2), kExtracted);
    for (const auto& member : c.members) EXPECT_TRUE(fs::exists(folder / "Firmware" / "extract" / member.first));
  }
}

// A Firmware folder that is not the program folder's own (an installed program keeps it in the
// user's data folder) is named by its full paths; the program's own keeps the short names above.
TEST_F(RemoteUpgradeJobTest, AFirmwareFolderOutsideTheProgramFolderIsNamedByItsFullPath) {
  const std::string archive = zip_bytes(folder / "a.zip", {{"readme.txt", "read me"}});
  const fs::path data_firmware = folder / "data" / "quorlen-upgrador" / "Firmware";
  fs::create_directories(data_firmware / "origin");
  fs::create_directories(folder / "program");
  // In the platform's form: on Windows with backslashes, the last one included.
  const std::string origin =
      fs::absolute(data_firmware / "origin").string() + static_cast<char>(fs::path::preferred_separator);
  const std::string extract = fs::absolute(data_firmware / "extract").string();
  for (const fs::path& program : {folder / "program", fs::path()}) {
    SCOPED_TRACE(program.string());
    Server server(Server::fixed(200, archive));
    RemoteUpgradeJob run = job(Json::array({{{"url", server.url()}}}));
    run.firmware_folder = data_firmware;
    run.program_folder = program;
    RecordingPanel lines;
    EXPECT_EQ(run_remote_upgrade(lines, run, 0), RemoteUpgradeEnd::no_target);
    EXPECT_EQ(lines.messages(), (std::vector<std::string>{kStart, "Firmware downloaded to " + origin + "\n", kExtracting,
                                                         "Firmware extracted to " + extract + "\n",
                                                         kNothingFlashed + extract + "\n"}));
  }
#ifndef _WIN32
  // The program folder named through a link is still its own.
  fs::create_directory_symlink(folder, folder / "via-link");
  Server server(Server::fixed(200, archive));
  RemoteUpgradeJob run = job(Json::array({{{"url", server.url()}}}));
  run.program_folder = folder / "via-link";
  RecordingPanel lines;
  run_remote_upgrade(lines, run, 0);
  ASSERT_GE(lines.messages().size(), 4u);
  EXPECT_EQ(lines.messages()[1], kDownloaded);
  EXPECT_EQ(lines.messages()[3], kExtracted);
#endif
}

// The folders above the extraction folder are the program's: a marker in them never chooses the
// board of an unpacked member, whose own name does.
TEST_F(RemoteUpgradeJobTest, AMarkerInTheProgramsFolderDoesNotChooseTheBoard) {
  struct Case {
    const char* program_folder;
    const char* member;
    const char* detected;
  };
  for (const Case& c : {Case{"x_S_y", "hex_tools/Model_Screen_V2.bin", "Detected LCD bin file!\n"},
                        Case{"Work_M_", "fw/Model_M_V2.bin", "Detected mainboard bin file!\n"}}) {
    SCOPED_TRACE(c.program_folder);
    const std::string archive = zip_bytes(folder / "a.zip", {{c.member, "image"}});
    Server server(Server::fixed(200, archive));
    RecordingPanel lines, engine_lines;
    RemoteUpgradeJob run = job(Json::array({{{"url", server.url()}}}));
    run.firmware_folder = folder / c.program_folder / "Firmware";
    fs::create_directories(run.firmware_folder / "origin");
    run.updator_output = &engine_lines;

    EXPECT_EQ(run_remote_upgrade(lines, run, 0), RemoteUpgradeEnd::flashed);
    ASSERT_FALSE(engine_lines.messages().empty());
    EXPECT_EQ(engine_lines.messages().front(), c.detected);
  }
}

// With a trusted key, an archive whose signature in the catalogue is no signature is refused
// before a byte of it is fetched: a failure of the signature, told as a download error.
TEST_F(RemoteUpgradeJobTest, AnArchiveWithoutAValidSignatureIsRefusedForItBeforeTheDownload) {
  Server server(Server::fixed(200, zip_bytes(folder / "r.zip", {{"Model_M_V2.bin", "image"}})));
  RemoteUpgradeJob run = job(Json::array({{{"url", server.url()}, {"name", "V2"}, {"signature", "no signature"}}}));
  run.trusted_keys = {MinisignKey{}};
  RecordingPanel lines;
  EXPECT_EQ(run_remote_upgrade(lines, run, 0), RemoteUpgradeEnd::not_downloaded);
  EXPECT_EQ(lines.messages(), (std::vector<std::string>{
                                  kStart, "Firmware downloaded error! Details: the archive's signature is not minisign text\n"}));
  EXPECT_EQ(verdict_cause(lines), FailureCause::signature);
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(updator, nullptr);
}

// Another run holds the Firmware folder: the run says it waits, and goes on once the folder is
// free, or ends in the download stage when its bound runs out, having read and fetched nothing.
TEST_F(RemoteUpgradeJobTest, ARunWaitsForTheRunThatHoldsTheFolderUpToItsBound) {
  using namespace std::chrono_literals;
  const std::string kWaiting = "Waiting for another upgrade that uses the Firmware folder...\n";
  Server server(Server::fixed(200, zip_bytes(folder / "r.zip", {{"readme.txt", "read me"}})));
  const Json list = Json::array({{{"url", server.url()}}});
  auto other_run = std::make_unique<FolderLock>(FolderLock::try_take(folder / "Firmware"));
  ASSERT_TRUE(other_run->held());

  RemoteUpgradeJob short_wait = job(list);
  short_wait.folder_wait = 300ms;
  RecordingPanel refused;
  EXPECT_EQ(run_remote_upgrade(refused, short_wait, 0), RemoteUpgradeEnd::not_downloaded);
  EXPECT_EQ(refused.messages(),
            (std::vector<std::string>{kWaiting, "Firmware downloaded error! Details: another upgrade still uses the "
                                                "Firmware folder after 300 milliseconds\n"}));
  EXPECT_EQ(verdict_cause(refused), FailureCause::download);
  EXPECT_TRUE(events.empty()) << "the list is read once the folder is held";
  EXPECT_EQ(server.connections(), 0);

  // The product's bound: the other run ends while this one waits, and this one goes on.
  struct EndingOther : RecordingPanel {
    std::function<void()> other_ends;
    void on_run_event(const RunEvent& event) override {
      RecordingPanel::on_run_event(event);
      if (const auto* step = std::get_if<RunStepBegun>(&event); step && step->step == RunStep::folder_wait) other_ends();
    }
  } waited;
  std::thread other_ends;
  waited.other_ends = [&] {
    other_ends = std::thread([&] {
      std::this_thread::sleep_for(200ms);
      other_run.reset();
    });
  };
  EXPECT_EQ(run_remote_upgrade(waited, job(list), 0), RemoteUpgradeEnd::no_target);
  ASSERT_TRUE(other_ends.joinable());
  other_ends.join();
  EXPECT_EQ(waited.messages(), (std::vector<std::string>{kWaiting, kStart, kDownloaded, kExtracting, kExtracted,
                                                         kNothingFlashed + extract_folder() + "\n"}));
  EXPECT_TRUE(FolderLock::try_take(folder / "Firmware").held()) << "released at the run's end";
}

const std::string kFromCache = "Firmware taken from the cache\n";

std::string digest(const std::string& bytes) {
  Sha256 sum;
  sum.update(bytes);
  return sum.hex_digest();
}

// An entry with "sha256" is downloaded once: a later run of it asks the server nothing, checks the
// cached copy, and unpacks it as it would a download; one without "sha256", and a run told not to
// use the cache, fetch it each time.
TEST_F(RemoteUpgradeJobTest, AVersionWithADigestIsFetchedOnceAndTakenFromTheCacheAfter) {
  const std::string archive = zip_bytes(folder / "r.zip", {{"readme.txt", "read me"}});
  const fs::path cached = folder / "Firmware" / "cache" / (digest(archive) + ".zip");
  const std::vector<std::string> downloaded{kStart, kDownloaded, kExtracting, kExtracted,
                                            kNothingFlashed + extract_folder() + "\n"};
  const std::vector<std::string> from_cache{kStart, kFromCache, kExtracting, kExtracted,
                                            kNothingFlashed + extract_folder() + "\n"};
  Server server(Server::fixed(200, archive));
  const Json with_digest = Json::array({{{"url", server.url()}, {"sha256", digest(archive)}, {"size", archive.size()}}});
  struct Run {
    const char* name;
    Json list;
    bool use_cache;
    int connections;  // the server's, after the run
    const std::vector<std::string>& lines;
  } runs[] = {
      {"no digest", Json::array({{{"url", server.url()}}}), true, 1, downloaded},
      {"no digest again", Json::array({{{"url", server.url()}}}), true, 2, downloaded},
      {"first with a digest", with_digest, true, 3, downloaded},
      {"again", with_digest, true, 3, from_cache},
      {"not from the cache", with_digest, false, 4, downloaded},
      {"again from the cache", with_digest, true, 4, from_cache},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    fs::remove_all(folder / "Firmware" / "extract");
    fs::remove(folder / "Firmware" / "origin" / "firmware.zip");
    RemoteUpgradeJob run = job(r.list);
    run.use_cache = r.use_cache;
    RecordingPanel lines;
    EXPECT_EQ(run_remote_upgrade(lines, run, 0), RemoteUpgradeEnd::no_target);
    EXPECT_EQ(lines.messages(), r.lines);
    EXPECT_EQ(server.connections(), r.connections);
    EXPECT_TRUE(fs::exists(folder / "Firmware" / "extract" / "readme.txt"));
    EXPECT_EQ(fs::exists(cached), r.connections >= 3) << "only an entry with a digest is cached";
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "Firmware" / "cache"), fs::directory_iterator()), 1);
}

// A cached archive that changed on disk is dropped and the version downloaded again, then cached
// anew.
TEST_F(RemoteUpgradeJobTest, ACachedArchiveThatChangedOnDiskIsFetchedAgain) {
  const std::string archive = zip_bytes(folder / "r.zip", {{"readme.txt", "read me"}});
  const fs::path cached = folder / "Firmware" / "cache" / (digest(archive) + ".zip");
  Server server(Server::fixed(200, archive));
  const Json list = Json::array({{{"url", server.url()}, {"sha256", digest(archive)}}});
  RecordingPanel first;
  run_remote_upgrade(first, job(list), 0);
  ASSERT_TRUE(fs::is_regular_file(cached));

  std::string changed = archive;
  changed[changed.size() / 2] ^= 0x20;
  std::ofstream(cached, std::ios::binary) << changed;
  RecordingPanel again;
  EXPECT_EQ(run_remote_upgrade(again, job(list), 0), RemoteUpgradeEnd::no_target);
  ASSERT_GE(again.messages().size(), 2u);
  EXPECT_EQ(again.messages()[1], kDownloaded);
  EXPECT_EQ(server.connections(), 2);
  std::ifstream in(cached, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), archive) << "cached anew";
}
}  // namespace
}  // namespace qfu::test
