// A 256 KiB image sent by each sender, in this process, to machine-sim over a pseudo-terminal
// paced at 115200 baud 8N1: counter `over_wire` is the time of send() over the wire's limit for
// the bytes that crossed the line both ways (aim: within 1%, <= 1.01). The comparison with
// lrzsz's sz, as whole processes doing the same work, is bench/senders.

#include <benchmark/benchmark.h>

#include <sstream>
#include <stdexcept>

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

}  // namespace
