// Signed releases end to end: the program, in a program folder of its own whose trusted-keys/
// holds two keys, against the news server and the simulated machine. A remote archive is flashed
// only when a trusted key signed it for its version, from the entry's "signature" or from the
// server's ARCHIVE.minisig; every refusal has its line, leaves the earlier firmware.zip, unpacks
// nothing and sends the machine nothing. Without a key everything flashes as before. A local file
// is checked when FILE.minisig lies beside it, or when a signature is required.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <zip.h>

#include "cli/cli_program.h"
#include "support/offered_machine.h"
#include "machine_sim.h"
#include "news_server.h"
#include "support/minisign_tool.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kStart = "\u263C Start to get firmware from remote...";
const std::string kRefused = "\u2718 Firmware downloaded error! Details: ";
const std::vector<std::string> kUnpackLines{
    "\u2714 Firmware downloaded to Firmware/origin/",
    "\u263C Start to extract files from zip...",
    "\u2714 Firmware extracted to Firmware/extract",
};
const std::vector<std::string> kDetectedLines{"\u2714 Detected mainboard bin file!",
                                              "\u263C Initializing Global Configuration..."};
const std::vector<std::string> kTransferLines{
    "\u263C Entering Boot Mode...",  "\u263C Start to Upgrade Mainboard...", "\u27A2 Upgrading... 20% ",
    "\u27A2 Upgrading... 40% ",      "\u27A2 Upgrading... 60% ",              "\u27A2 Upgrading... 80% ",
    "\u27A2 Upgrading... 100% ",     "\u263C Restart System...",              "\u2714 Mainboard upgraded successfully!",
};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string signed_line(const std::string& key) { return "\u263C Signature checked: signed by " + minisign_key_id(key); }

void write_file(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

std::string zip_of(const fs::path& file, const std::string& member, const std::string& content) {
  int error = 0;
  zip_t* z = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  EXPECT_GE(zip_file_add(z, member.c_str(), zip_source_buffer(z, content.data(), content.size(), 0), 0), 0);
  EXPECT_EQ(zip_close(z), 0);
  return file_text(file);
}

// One byte of the text changed, so that it still decodes (a base64 digit for another).
std::string with_flipped_digit(std::string text, std::size_t at) {
  text[at] = text[at] == 'A' ? 'B' : 'A';
  return text;
}

class CliSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("qfu-cli-signature-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    program = folder / "program" / "quorlen-upgrador";
    fs::create_directories(folder / "program" / "Firmware" / "origin");
    fs::create_directories(folder / "archives");
    fs::copy_file(kProgram, program);
    std::ofstream(folder / "program" / "default.conf") << "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";
    image = patterned_image<std::string>(5000);

    sim::MachineSimOptions options;
    options.c_interval = 100ms;
    options.log = [this](const std::string& event) {
      std::lock_guard lock(events_mutex);
      machine_events.push_back(event);
    };
    machine = std::make_unique<sim::MachineSim>(options);
    machine->start();
  }
  void TearDown() override {
    machine.reset();
    fs::remove_all(folder);
  }

  void trust(std::initializer_list<const char*> keys) {
    fs::create_directories(folder / "program" / "trusted-keys");
    for (const char* key : keys)
      fs::copy_file(kSignatureMaterial / (std::string(key) + ".pub"),
                    folder / "program" / "trusted-keys" / (std::string(key) + ".pub"));
  }
  // The archive of `version`, in the archives folder as VERSION.zip.
  fs::path archive(const std::string& version) {
    const fs::path file = folder / "archives" / (version + ".zip");
    zip_of(file, "Model_M_V2.bin", image);
    return file;
  }
  void serve(const Json& firmwares) {
    NewsServerOptions options;
    options.archives = folder / "archives";
    options.catalogue = {{"news", Json::array()}, {"firmwares", firmwares}};
    server = std::make_unique<NewsServer>(options);
    server->start();
  }
  CliProgram remote(const std::string& version, std::vector<std::string> more = {}) {
    // Each run downloads: several versions hold the same bytes, which the archive cache would share.
    std::vector<std::string> args{"remote", "--no-cache", "--port", machine->port_path(), "--server", server->ws_server(),
                                  version};
    args.insert(args.begin(), more.begin(), more.end());
    return CliProgram(args, Stdout::pipe, program);
  }
  CliProgram flash(const fs::path& file, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"flash", "--port", machine->port_path()};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(file.string());
    return CliProgram(args, Stdout::pipe, program);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(events_mutex);
    return machine_events;
  }
  void expect_image_received(int transfers) {
    ASSERT_TRUE(machine->wait_for_mainboard_transfers(transfers, 10s));
    const Bytes received = machine->mainboard_image();
    ASSERT_GE(received.size(), image.size());
    EXPECT_EQ(std::string(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(image.size())), image);
  }

  fs::path folder, program;
  std::string image;
  std::unique_ptr<NewsServer> server;
  std::unique_ptr<sim::MachineSim> machine;
  std::mutex events_mutex;
  std::vector<std::string> machine_events;
};

TEST_F(CliSignature, ARemoteArchiveIsRefusedUnlessATrustedKeySignedItForItsVersion) {
  trust({"maker", "second"});
  const fs::path origin = folder / "program" / "Firmware" / "origin" / "firmware.zip";
  write_file(origin, "the earlier archive");
  Json firmwares = Json::array();
  auto entry = [&](const std::string& version, std::optional<Json> signature) {
    Json e = {{"name", version}, {"tag", Json::array()}, {"url", "{base}/" + version + ".zip"}, {"details", Json::array()}};
    if (signature) e["signature"] = *signature;
    firmwares.push_back(e);
  };

  struct Case {
    std::string version;
    std::string reason;
  };
  std::vector<Case> cases;
  auto refused = [&](const std::string& version, const std::string& reason, std::optional<Json> signature) {
    entry(version, signature);
    cases.push_back({version, reason});
  };

  archive("Unsigned_M_V2");
  refused("Unsigned_M_V2", "the archive is not signed", std::nullopt);
  // Signed, then changed: the catalogue's size and sha256 are the server's, of the changed archive.
  {
    const fs::path file = archive("Altered_M_V2");
    const std::string signature = minisign_sign(file, "maker", "name:Altered_M_V2");
    fs::remove(file.string() + ".minisig");
    std::string bytes = file_text(file);
    bytes[bytes.size() / 2] ^= 0x01;
    write_file(file, bytes);
    refused("Altered_M_V2", "the archive's signature does not match it", signature);
  }
  {
    const fs::path file = archive("FlippedSignature_M_V2");
    std::string signature = minisign_sign(file, "maker", "name:FlippedSignature_M_V2");
    fs::remove(file.string() + ".minisig");
    const std::size_t second_line = signature.find('\n') + 1;
    refused("FlippedSignature_M_V2", "the archive's signature does not match it",
            with_flipped_digit(signature, second_line + 50));  // within the 64 signature bytes
  }
  {
    const fs::path file = archive("Stranger_M_V2");
    const std::string signature = minisign_sign(file, "stranger", "name:Stranger_M_V2");
    fs::remove(file.string() + ".minisig");
    refused("Stranger_M_V2", "the archive's signature is not by a trusted key", signature);
  }
  {
    const fs::path file = archive("Other_M_V2");
    const std::string signature = minisign_sign(file, "maker", "name:Other_M_V1");
    fs::remove(file.string() + ".minisig");
    refused("Other_M_V2", "the archive is signed for another version", signature);
  }
  archive("Text_M_V2");
  refused("Text_M_V2", "the archive's signature is not minisign text", Json("signed, honestly"));
  archive("Number_M_V2");
  refused("Number_M_V2", "the archive's signature is not minisign text", Json(42));
  {
    const fs::path file = archive("Truncated_M_V2");
    const std::string signature = minisign_sign(file, "maker", "name:Truncated_M_V2");
    fs::remove(file.string() + ".minisig");
    refused("Truncated_M_V2", "the archive's signature is not minisign text", signature.substr(0, signature.size() / 2));
  }
  // The server's ARCHIVE.minisig when the entry has none: refused the same way.
  minisign_sign(archive("BesideStranger_M_V2"), "stranger", "name:BesideStranger_M_V2");
  refused("BesideStranger_M_V2", "the archive's signature is not by a trusted key", std::nullopt);
  write_file(archive("BesideCut_M_V2").string() + ".minisig", "untrusted comment: signature from minisign secret key\n");
  refused("BesideCut_M_V2", "the archive's signature is not minisign text", std::nullopt);

  // Accepted, with either trusted key, in either algorithm, from the entry or from beside the archive.
  entry("Entry_M_V2", minisign_sign(archive("Entry_M_V2"), "maker", "name:Entry_M_V2"));
  fs::remove(folder / "archives" / "Entry_M_V2.zip.minisig");
  minisign_sign(archive("Beside_M_V2"), "second", "name:Beside_M_V2\tbuilt on the maker's machine", true);
  entry("Beside_M_V2", std::nullopt);
  serve(firmwares);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    auto run = remote(c.version);
    ASSERT_EQ(run.wait_for(30s), 6) << run.out() << run.err();
    EXPECT_EQ(lines_of(run.out()), (std::vector<std::string>{kStart, kRefused + c.reason})) << run.out();
    EXPECT_EQ(run.err(), "");
    EXPECT_EQ(file_text(origin), "the earlier archive");
    EXPECT_FALSE(fs::exists(folder / "program" / "Firmware" / "extract")) << "nothing is unpacked";
    EXPECT_EQ(events(), std::vector<std::string>{}) << "the machine heard nothing";
    EXPECT_EQ(machine->mainboard_transfers(), 0);
  }
  for (const auto& [version, key] : {std::pair{"Entry_M_V2", "maker"}, std::pair{"Beside_M_V2", "second"}}) {
    SCOPED_TRACE(version);
    auto run = remote(version);
    ASSERT_EQ(run.wait_for(60s), 0) << run.out() << run.err();
    EXPECT_EQ(lines_of(run.out()), joined({{kStart, signed_line(key)}, kUnpackLines, kDetectedLines, kTransferLines}))
        << run.out();
    EXPECT_EQ(file_text(origin), file_text(folder / "archives" / (std::string(version) + ".zip")));
  }
  expect_image_received(2);
}

TEST_F(CliSignature, WithoutATrustedKeyAnUnsignedArchiveFlashesAndTheLogSaysSoOnce) {
  archive("Unsigned_M_V2");
  minisign_sign(archive("Stranger_M_V2"), "stranger", "name:Stranger_M_V2");
  serve(Json::array({{{"name", "Unsigned_M_V2"}, {"tag", Json::array()}, {"url", "{base}/Unsigned_M_V2.zip"}},
                     {{"name", "Stranger_M_V2"}, {"tag", Json::array()}, {"url", "{base}/Stranger_M_V2.zip"},
                      {"signature", "not minisign"}}}));
  int transfers = 0;
  for (const char* version : {"Unsigned_M_V2", "Stranger_M_V2"}) {
    SCOPED_TRACE(version);
    auto run = remote(version, {"--verbose"});
    ASSERT_EQ(run.wait_for(60s), 0) << run.out() << run.err();
    EXPECT_EQ(lines_of(run.out()), joined({{kStart}, kUnpackLines, kDetectedLines, kTransferLines})) << run.out();
    const std::string line = " info no trusted key in " + (folder / "program" / "trusted-keys").string() +
                             ": archives are not checked for a signature\n";
    const std::string err = run.err();
    ASSERT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << "said once";
    expect_image_received(++transfers);
  }
}

TEST_F(CliSignature, ALocalFileIsCheckedWhenItsSignatureIsBesideItOrOneIsRequired) {
  trust({"maker", "second"});
  auto image_file = [&](const std::string& name) {
    fs::create_directories(folder / name);
    const fs::path file = folder / name / "Model_M_V2.bin";
    write_file(file, image);
    return file;
  };
  int transfers = 0;
  {
    SCOPED_TRACE("signed, legacy");
    const fs::path file = image_file("signed");
    minisign_sign(file, "second", "name:whatever the maker wrote", true);
    auto run = flash(file);
    ASSERT_EQ(run.wait_for(60s), 0) << run.out() << run.err();
    EXPECT_EQ(lines_of(run.out()), joined({kDetectedLines, {signed_line("second")}, kTransferLines})) << run.out();
    expect_image_received(++transfers);
  }
  {
    SCOPED_TRACE("unsigned: the user's own");
    auto run = flash(image_file("unsigned"));
    ASSERT_EQ(run.wait_for(60s), 0) << run.out() << run.err();
    EXPECT_EQ(lines_of(run.out()), joined({kDetectedLines, kTransferLines})) << run.out();
    expect_image_received(++transfers);
  }

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> beside;  // what lies beside the file
    std::vector<std::string> options;
    std::string reason;
  } cases[] = {
      {"another file's signature",
       [&](const fs::path& file) {
         write_file(folder / "other.bin", image + "!");
         minisign_sign(folder / "other.bin", "maker", "name:x", false, file.string() + ".minisig");
       },
       {}, "the file's signature does not match it"},
      {"a stranger's", [&](const fs::path& file) { minisign_sign(file, "stranger", "name:x"); }, {},
       "the file's signature is not by a trusted key"},
      {"not minisign text", [&](const fs::path& file) { write_file(file.string() + ".minisig", "RWQ\n"); }, {},
       "the file's signature is not minisign text"},
      {"unsigned, a signature required", [](const fs::path&) {}, {"--require-signature"}, "the file is not signed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = image_file("refused " + c.name);
    c.beside(file);
    auto run = flash(file, c.options);
    ASSERT_EQ(run.wait_for(30s), 6) << run.out() << run.err();
    EXPECT_EQ(lines_of(run.out()), joined({kDetectedLines, {"\u2718 Upgrading failed! Detail: " + c.reason}})) << run.out();
  }
  {
    SCOPED_TRACE("a HEX image, which avrdude would read by its path");
    fs::create_directories(folder / "hex");
    const fs::path file = folder / "hex" / "Model_G_V2.hex";
    write_file(file, ":0400000001020304F2\n:00000001FF\n");
    minisign_sign(file, "stranger", "name:x");
    auto run = flash(file);
    ASSERT_EQ(run.wait_for(30s), 6) << run.out() << run.err();
    EXPECT_EQ(lines_of(run.out()),
              (std::vector<std::string>{"\u2714 Detected mainboard hex file!",
                                        "\u2718 Upgrading failed! Detail: the file's signature is not by a trusted key"}))
        << run.out();
  }
  // The refused runs never reached the machine.
  EXPECT_EQ(machine->mainboard_transfers(), transfers);
  const auto heard = events();
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "boot loader up"), transfers) << ::testing::PrintToString(heard);
}

}  // namespace
}  // namespace qfu::test
