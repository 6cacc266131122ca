// The serial listener draining a pseudo-terminal:
//  - on a quiet line: counter `cpu_per_s`, the processor time the whole process used per second
//    of listening (aim: below 0.01, one per cent of a core);
//  - one byte at a time: counter `latency_us`, the median time from a byte written on the far end
//    to its batch handed over, and `cpu_per_s` over the same span.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "serial/serial_port_client.h"
#include "support/pty_pair.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_ListenerQuietLine(benchmark::State& state) {
  qfu::test::PtyPair pty;
  qfu::SerialPortClient client(pty.path());
  client.connect();
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    client.start_on_data_received([](const qfu::Bytes&) {});
    const double cpu_before = process_cpu_seconds();
    const auto begin = Clock::now();
    std::this_thread::sleep_for(2s);
    cpu += process_cpu_seconds() - cpu_before;
    wall += std::chrono::duration<double>(Clock::now() - begin).count();
    client.stop_on_data_received();
  }
  client.disconnect();
  state.counters["cpu_per_s"] = cpu / wall;
}
BENCHMARK(BM_ListenerQuietLine)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ListenerOneByteAtATime(benchmark::State& state) {
  qfu::test::PtyPair pty;
  qfu::SerialPortClient client(pty.path());
  client.connect();
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t received = 0;
  Clock::time_point last_arrival;
  client.start_on_data_received([&](const qfu::Bytes& batch) {
    std::lock_guard lock(mutex);
    received += batch.size();
    last_arrival = Clock::now();
    arrived.notify_all();
  });
  std::vector<double> latencies;
  const double cpu_before = process_cpu_seconds();
  const auto begin = Clock::now();
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    const std::size_t before = received;
    const auto sent = Clock::now();
    pty.write(qfu::Bytes{0x55});
    if (!arrived.wait_for(lock, 2s, [&] { return received > before; })) {
      state.SkipWithError("a byte did not arrive");
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(last_arrival - sent).count());
    lock.unlock();
    std::this_thread::sleep_for(1ms);  // a byte each millisecond: about the pace of 9600 baud
  }
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  const double cpu = process_cpu_seconds() - cpu_before;
  client.stop_on_data_received();
  client.disconnect();
  if (latencies.empty()) return;
  std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
  state.counters["latency_us"] = latencies[latencies.size() / 2];
  state.counters["cpu_per_s"] = cpu / wall;
}
BENCHMARK(BM_ListenerOneByteAtATime)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
