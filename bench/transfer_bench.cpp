// A 256 KiB image sent to machine-sim over a pseudo-terminal:
//  - unpaced, our YModem against lrzsz's `sz --ymodem -k` in the same run: counter `ratio`
//    (our time over sz's; at or below 1.0 is the aim);
//  - paced at 115200 baud 8N1, YModem and GModem: counter `over_wire` is the measured time over
//    the wire's limit for the bytes that crossed the line both ways (aim: within 1%, <= 1.01).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "machine_sim.h"
#include "protocol/child_process.h"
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

double sz_once(const std::filesystem::path& file) {
  qfu::sim::MachineSimOptions options;
  options.start_in_boot_mode = true;
  qfu::sim::MachineSim machine(options);
  machine.start();
  const auto begin = Clock::now();
  qfu::test::ChildProcess sz({"sz", "--ymodem", "-k", file.string()}, machine.port_path());
  if (sz.wait_for(120s) != 0) throw std::runtime_error("sz failed");
  if (!machine.wait_for_mainboard_transfers(1, 10s)) throw std::runtime_error("sz: no image");
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

void BM_YModemAgainstSz_Unpaced(benchmark::State& state) {
  const auto file = std::filesystem::temp_directory_path() / ("qfu-bench-" + std::to_string(::getpid()) + ".bin");
  {
    const qfu::Bytes data = image();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  }
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const double t = send_once(Sender::ymodem, 0).first;
    theirs += sz_once(file);
    ours += t;
    state.SetIterationTime(t);
  }
  std::filesystem::remove(file);
  state.counters["ours_ms"] = 1000 * ours / static_cast<double>(state.iterations());
  state.counters["sz_ms"] = 1000 * theirs / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / theirs;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_size));
}
BENCHMARK(BM_YModemAgainstSz_Unpaced)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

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

}  // namespace
