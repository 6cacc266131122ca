// CRC-16 throughput: one table lookup per byte, in bytes per second.

#include <benchmark/benchmark.h>

#include "protocol/crc16.h"
#include "protocol/gmodem.h"
#include "protocol/ymodem.h"

namespace {

qfu::Bytes sample(std::size_t size) {
  qfu::Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return data;
}

void BM_Crc16Xmodem(benchmark::State& state) {
  const qfu::Bytes data = sample(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qfu::YModem::calc_crc(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16Xmodem)->Arg(1024)->Arg(256 * 1024);

void BM_Crc16Genibus(benchmark::State& state) {
  const qfu::Bytes data = sample(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qfu::GModem::calc_crc(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16Genibus)->Arg(1024)->Arg(256 * 1024);

}  // namespace
