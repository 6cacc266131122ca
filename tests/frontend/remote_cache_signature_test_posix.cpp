// A signed release taken from the archive cache is checked as a download is: by the trusted keys
// of the run, for the entry's version, with the entry's signature or the one that was fetched from
// beside the archive and kept with it, so that a bench without the server still checks it.
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>
#include <zip.h>

#include "frontend/remote_upgrade_job.h"
#include "platform/sha256.h"
#include "platform/trusted_keys.h"
#include "services/loopback_http_server.h"
#include "support/minisign_tool.h"
#include "support/recording_panel.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

namespace fs = std::filesystem;
using Server = LoopbackHttpServer;

const std::string kStart = "Start to get firmware from remote...\n";
const std::string kDownloaded = "Firmware downloaded to Firmware/origin/\n";
const std::string kFromCache = "Firmware taken from the cache\n";
const std::string kRefused = "Firmware downloaded error! Details: ";

class RemoteCacheSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = scratch_folder("qfu-cache-signature-");
    fs::create_directories(folder / "Firmware" / "origin");
    int error = 0;
    zip_t* z = zip_open((folder / "V2.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    static const std::string readme = "read me";
    ASSERT_GE(zip_file_add(z, "readme.txt", zip_source_buffer(z, readme.data(), readme.size(), 0), 0), 0);
    ASSERT_EQ(zip_close(z), 0);
    archive = file_text(folder / "V2.zip");
    signature = minisign_sign(folder / "V2.zip", "maker", "name:V2");
    Sha256 sum;
    sum.update(archive);
    sha256 = sum.hex_digest();
  }
  void TearDown() override { fs::remove_all(folder); }

  TrustedKeys keys(const std::string& key) {
    fs::create_directories(folder / ("keys-" + key));
    fs::copy_file(kSignatureMaterial / (key + ".pub"), folder / ("keys-" + key) / (key + ".pub"),
                  fs::copy_options::overwrite_existing);
    return load_trusted_keys(folder / ("keys-" + key));
  }

  // The lines of a run of `entry`, trusting `key`, up to the line after the signature's.
  std::vector<std::string> run(const Json& entry, const std::string& key) {
    RemoteUpgradeJob job;
    job.firmware_folder = folder / "Firmware";
    job.program_folder = folder;
    job.profile = folder / "default.conf";
    job.trusted_keys = keys(key);
    auto list = std::make_shared<const FirmwareList>(Json::array({entry}));
    job.firmware_list = [list] { return list; };
    RecordingPanel lines;
    run_remote_upgrade(lines, job, 0);
    auto messages = lines.messages();
    if (messages.size() > 3) messages.resize(3);
    return messages;
  }

  std::string checked_by(const std::string& key) { return "Signature checked: signed by " + minisign_key_id(key) + "\n"; }

  fs::path folder;
  std::string archive, signature, sha256;
};

TEST_F(RemoteCacheSignature, TheEntrysSignatureIsCheckedOnACachedArchive) {
  Server server(Server::fixed(200, archive));
  const Json entry = {{"url", server.url()}, {"name", "V2"}, {"sha256", sha256}, {"signature", signature}};
  EXPECT_EQ(run(entry, "maker"), (std::vector<std::string>{kStart, checked_by("maker"), kDownloaded}));
  EXPECT_EQ(run(entry, "maker"), (std::vector<std::string>{kStart, checked_by("maker"), kFromCache}));
  // A key that is not trusted, or the signature of another version, refuses the cached archive.
  EXPECT_EQ(run(entry, "stranger"),
            (std::vector<std::string>{kStart, kRefused + "the archive's signature is not by a trusted key\n"}));
  Json other_version = entry;
  other_version["name"] = "V3";
  EXPECT_EQ(run(other_version, "maker"),
            (std::vector<std::string>{kStart, kRefused + "the archive is signed for another version\n"}));
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(RemoteCacheSignature, ASignatureFetchedFromBesideTheArchiveIsKeptWithIt) {
  // The run asks for the signature first, then for the archive; later connections are refused.
  auto answered = std::make_shared<std::atomic<int>>(0);
  Server server([this, answered](Server::tcp::socket& s, const std::atomic<bool>& stopping) {
    const int k = (*answered)++;
    Server::fixed(k < 2 ? 200 : 500, k == 0 ? signature : k == 1 ? archive : "")(s, stopping);
  });
  const Json entry = {{"url", server.url()}, {"name", "V2"}, {"sha256", sha256}};
  EXPECT_EQ(run(entry, "maker"), (std::vector<std::string>{kStart, checked_by("maker"), kDownloaded}));
  EXPECT_EQ(run(entry, "maker"), (std::vector<std::string>{kStart, checked_by("maker"), kFromCache}));
  EXPECT_EQ(server.connections(), 2);
}

}  // namespace
}  // namespace qfu::test
