// Real YModem peers from lrzsz: our sender to `rb`, and `sz --ymodem -k` to the simulated
// machine's boot loader (standard block 0 with a size, closing empty block 0).

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "machine_sim.h"
#include "platform/failure.h"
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

// One exchange with a fresh rb: the file it wrote, or the sender's failure.
struct RbRun {
  std::string failure;
  Bytes received;
  int acknowledged = 0;
  std::size_t files = 0;
  std::vector<std::string> traces;
};

RbRun send_to_rb(const Bytes& image) {
  RbRun run;
  TempFolder folder;
  test::PtyPair pty;
  test::ChildProcess rb({"rb", "--ymodem", "-b"}, pty.path(), folder.path());
  test::TtyChannel ch(pty.master(), 2s, false);
  std::istringstream stream(to_string(image));
  auto trace = [&](const std::string& t) { run.traces.push_back(t); };
  // The line takes its time as a fast USB serial line would (30 Mbit/s, 10 bits a byte): rb
  // stalls now and then when a block reaches it within microseconds of its ACK.
  PutC paced = [&](const Bytes& b) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(b.size() * 10 * 1000 / 30));
    ch.write(b);
  };
  try {
    YModem(ch.getc(), paced, 0x00, 0x1A, 1s, ch.discard())
        .send(stream, image.size(), trace, 8, [&](int, int done) { run.acknowledged = done; });
  } catch (const Failure& f) {
    run.failure = f.what();
    return run;
  }
  // Our sender ends the batch without the empty block 0. rb has closed the file on the EOT and
  // asks for the next one with C, about two seconds later (as long as our read time-out, so read
  // with more patience); nothing more will come, so end it here.
  if (pty.read(1, 20s) != Bytes{YModem::CRC}) run.failure = "rb did not ask for the next file";
  rb.terminate();
  if (!rb.wait_for(30s)) run.failure = "rb did not end";
  run.received = read_file(folder.path() / "Firmware");
  run.files = static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder.path()), {}));
  return run;
}

TEST(LrzszPeer, RbReceivesOurImageAsFirmwareFilledToWholeBlocks) {
  const Bytes image = test::test_image(70000);  // 69 blocks, the last one mostly fill
  Bytes expected = image;
  expected.resize(69 * 1024, 0x1A);

  // Unpaced, about one rb run in ten stalled: rb sat in read(2) for seconds with a whole block
  // already written on the master side, and our sender gave up on it as it must ("Received
  // timeout!"). A plain reader with rb's terminal settings never stalls so, over thousands of
  // blocks: this is rb's doing, not the bytes under test. Should a paced run still stall, it is
  // repeated, at most twice; the bytes of the run that completes are checked in full.
  RbRun run;
  for (int attempt = 0; attempt < 3; ++attempt) {
    run = send_to_rb(image);
    if (run.failure.empty()) break;
    std::cerr << "rb run " << attempt + 1 << " failed: " << run.failure << "; last traces:";
    for (std::size_t i = run.traces.size() > 6 ? run.traces.size() - 6 : 0; i < run.traces.size(); ++i)
      std::cerr << " [" << run.traces[i] << "]";
    std::cerr << "\n";
  }
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.acknowledged, 69);
  EXPECT_EQ(run.received, expected);
  EXPECT_EQ(run.files, 1u);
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
