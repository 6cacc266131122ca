// Real YModem peers from lrzsz: our sender to `rb`, and `sz --ymodem -k` to the simulated
// machine's boot loader (standard block 0 with a size, closing empty block 0).

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "machine_sim.h"
#include "protocol/child_process.h"
#include "protocol/scripted_channel.h"
#include "protocol/tty_channel.h"
#include "protocol/ymodem.h"
#include "support/pty_pair.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

class TempFolder {
 public:
  TempFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("qfu-lrzsz-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(LrzszPeer, RbReceivesOurImageAsFirmwareFilledToWholeBlocks) {
  const std::size_t size = 70000;  // 69 blocks, the last one mostly fill
  TempFolder folder;
  test::PtyPair pty;
  test::ChildProcess rb({"rb", "--ymodem", "-b"}, pty.path(), folder.path());
  test::TtyChannel ch(pty.master(), 2s, false);
  const Bytes image = test::test_image(size);
  std::istringstream stream(to_string(image));

  int acknowledged = 0;
  YModem(ch.getc(), ch.putc()).send(stream, size, [](const std::string&) {}, 8,
                                    [&](int, int done) { acknowledged = done; });
  EXPECT_EQ(acknowledged, 69);

  // Our sender ends the batch without the empty block 0. rb has closed the file on the EOT and
  // now asks for the next one with C; nothing more will come, so end it here.
  // rb lets about two seconds pass first, as long as our read time-out: read with more patience.
  EXPECT_EQ(pty.read(1, 20s), Bytes{YModem::CRC});
  rb.terminate();
  ASSERT_TRUE(rb.wait_for(30s).has_value());

  Bytes expected = image;
  expected.resize((size + 1023) / 1024 * 1024, 0x1A);
  EXPECT_EQ(read_file(folder.path() / "Firmware"), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(LrzszPeer, SzSendsAStandardBatchToTheMachine) {
  for (std::size_t size : {std::size_t{256 * 1024}, std::size_t{100001}}) {
    SCOPED_TRACE(size);
    TempFolder folder;
    const auto file = folder.path() / "image.bin";
    const Bytes image = test::test_image(size);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
    sim::MachineSimOptions options;
    options.start_in_boot_mode = true;
    options.faults.refuse = {{2, 1}};
    options.faults.refuse_first_eot = true;
    sim::MachineSim machine(options);
    machine.start();

    test::ChildProcess sz({"sz", "--ymodem", "-k", file.string()}, machine.port_path());
    EXPECT_EQ(sz.wait_for(60s), 0);
    ASSERT_TRUE(machine.wait_for_mainboard_transfers(1, 10s));
    EXPECT_TRUE(machine.mainboard_image() == image) << "the size in block 0 trims the fill";
    EXPECT_FALSE(machine.in_boot_mode());
  }
}

}  // namespace
}  // namespace qfu
