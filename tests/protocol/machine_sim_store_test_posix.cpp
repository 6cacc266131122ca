// The simulated machine stores a mainboard image before it answers the transfer's last byte:
// whoever has heard that answer finds the whole image, without waiting for it. The image file is
// a FIFO here that nobody opens for a while, so that storing it takes that long.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "machine_sim.h"
#include "protocol/tty_channel.h"
#include "protocol/ymodem.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

TEST(MachineSimStore, TheImageIsInPlaceWhenTheLastAckIsHeard) {
  const auto folder = test::scratch_folder("qfu-sim-store-");
  const auto fifo = folder / "mainboard.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  sim::MachineSimOptions options;
  options.mainboard_out = fifo;
  options.c_interval = 100ms;
  sim::MachineSim machine(options);
  machine.start();

  // The file's reader comes late: until then the machine cannot store the image.
  auto reader = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(300ms);
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    std::string got;
    char buf[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    if (fd >= 0) ::close(fd);
    return got;
  });

  Bytes image(3000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
  test::TtyChannel ch(machine.port_path(), 2s);
  ch.write(to_bytes("c"));
  ch.write(to_bytes("1"));
  std::istringstream stream(to_string(image));
  YModem(ch.getc(), ch.putc(), 0x00, 0x1A, 5s).send(stream, image.size(), [](const std::string&) {});

  // Read at once, as the tests that check the machine's image right after the success line do.
  EXPECT_EQ(machine.mainboard_transfers(), 1);
  Bytes sent = image;
  sent.resize(3072, 0x1A);
  EXPECT_EQ(machine.mainboard_image(), sent);
  EXPECT_EQ(reader.get(), to_string(sent));
  machine.stop();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qfu
