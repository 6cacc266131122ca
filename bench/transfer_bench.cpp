// A 256 KiB image sent by each sender, in this process, to machine-sim over a pseudo-terminal
// paced at 115200 baud 8N1: counter `over_wire` is the time of send() over the wire's limit for
// the bytes that crossed the line both ways (aim: within 1%, <= 1.01). The comparison with
// lrzsz's sz, as whole processes doing the same work, is bench/senders.
//
// BM_Flash_Paced115200: the whole binary mainboard flow (what `flash` runs: the keys with their
// fixed waits, the transfer, the restart) of the same image to machine-sim at the same pace, from
// update_firmware's call to its return, over the wire's limit for the transfer's 263,818 bytes
// (aim: <= 1.025; the keys' fixed 0.5 s alone are 2.2% of it).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "engine/firmware_updator.h"

#include "machine_sim.h"
#include "protocol/gmodem.h"
#include "protocol/tty_channel.h"
#include "protocol/ymodem.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::size_t image_size = 256 * 1024;
constexpr unsigned wire_baud = 115200;

qfu::Bytes image() {
  qfu::Bytes data(image_size);
  for (std::size_t i = 0; i < image_size; ++i) data[i] = static_cast<std::uint8_t>((i * 7 + i / 1024) % 251);
  return data;
}

// Counts every byte that crosses the line, both ways.
struct CountingChannel {
  qfu::test::TtyChannel& tty;
  std::size_t bytes = 0;
  qfu::GetC getc() {
    return [this](std::size_t n) {
      auto b = tty.read(n);
      bytes += b.size();
      return b;
    };
  }
  qfu::GetL getl() {
    return [this] {
      auto b = tty.read_line();
      bytes += b.size();
      return b;
    };
  }
  qfu::PutC putc() {
    return [this](const qfu::Bytes& d) {
      bytes += d.size();
      tty.write(d);
    };
  }
};

enum class Sender { ymodem, gmodem };

// Sends the image to a fresh machine; returns the seconds that send() took and the bytes moved.
std::pair<double, std::size_t> send_once(Sender sender, unsigned baud) {
  qfu::sim::MachineSimOptions options;
  options.baud = baud;
  qfu::sim::MachineSim machine(options);
  machine.start();
  qfu::test::TtyChannel tty(machine.port_path(), 2s);
  CountingChannel ch{tty};
  const qfu::Bytes data = image();
  std::istringstream stream(qfu::to_string(data));
  auto trace = [](const std::string&) {};
  Clock::time_point begin;
  if (sender == Sender::ymodem) {
    tty.write(qfu::to_bytes("c"));
    tty.write(qfu::to_bytes("1"));
    qfu::YModem ymodem(ch.getc(), ch.putc());
    begin = Clock::now();
    ymodem.send(stream, data.size(), trace);
    if (!machine.wait_for_mainboard_transfers(1, 10s) || machine.mainboard_image() != data)
      throw std::runtime_error("mainboard image did not arrive whole");
  } else {
    qfu::GModem gmodem(ch.getl(), ch.putc());
    begin = Clock::now();
    gmodem.send(stream, data.size(), trace);
    if (machine.screen_image() != data) throw std::runtime_error("screen image did not arrive whole");
  }
  return {std::chrono::duration<double>(Clock::now() - begin).count(), ch.bytes};
}

void paced(benchmark::State& state, Sender sender) {
  double measured = 0, limit = 0;
  for (auto _ : state) {
    const auto [t, bytes] = send_once(sender, wire_baud);
    measured += t;
    limit += static_cast<double>(bytes) * 10.0 / wire_baud;
    state.SetIterationTime(t);
  }
  state.counters["wire_s"] = limit / static_cast<double>(state.iterations());
  state.counters["over_wire"] = measured / limit;
}
void BM_YModem_Paced115200(benchmark::State& state) { paced(state, Sender::ymodem); }
void BM_GModem_Paced115200(benchmark::State& state) { paced(state, Sender::gmodem); }
BENCHMARK(BM_YModem_Paced115200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GModem_Paced115200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A run's observer that keeps its verdict.
struct VerdictKeeper : qfu::RunObserver {
  bool upgraded = false;
  void on_run_event(const qfu::RunEvent& event) override {
    if (std::holds_alternative<qfu::BoardUpgraded>(event)) upgraded = true;
  }
};

// The bytes of a YModem transfer of `blocks` data blocks, both ways: block 0, the blocks and the
// EOT from the sender; C, ACK C, an ACK per block and the EOT's ACK from the boot loader.
constexpr std::size_t transfer_bytes(std::size_t blocks) { return 133 + 1029 * blocks + 1 + 1 + 2 + blocks + 1; }
static_assert(transfer_bytes(256) == 263818);

// One whole flow to a fresh machine; returns its seconds.
double flash_once() {
  qfu::sim::MachineSimOptions options;
  options.baud = wire_baud;
  qfu::sim::MachineSim machine(options);
  machine.start();
  const auto folder = std::filesystem::temp_directory_path() / ("qfu_bench_flash_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(folder / name, std::ios::binary) << content;
    return (folder / name).string();
  };
  const qfu::Bytes data = image();
  const std::string profile = write("default.conf", "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n");
  const std::string firmware = write("Model_M_V2.bin", qfu::to_string(data));
  VerdictKeeper verdict;
  const auto begin = Clock::now();
  {
    qfu::FirmwareUpdator updator(verdict);
    updator.update_firmware(profile, machine.port_path(), firmware);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::filesystem::remove_all(folder);
  if (!verdict.upgraded || machine.mainboard_image() != data) throw std::runtime_error("the flash did not arrive whole");
  return seconds;
}

void BM_Flash_Paced115200(benchmark::State& state) {
  const double limit = static_cast<double>(transfer_bytes(image_size / 1024)) * 10.0 / wire_baud;
  double measured = 0;
  for (auto _ : state) {
    const double t = flash_once();
    measured += t;
    state.SetIterationTime(t);
  }
  state.counters["wire_s"] = limit;
  state.counters["over_wire"] = measured / (limit * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Flash_Paced115200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
