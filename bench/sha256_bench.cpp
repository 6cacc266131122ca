// SHA-256 throughput over 1 MiB pieces, in bytes per second, as the download uses it.

#include <string>

#include <benchmark/benchmark.h>

#include "platform/sha256.h"

namespace {

void BM_Sha256(benchmark::State& state) {
  const std::string data(1 << 20, 'x');
  for (auto _ : state) {
    qfu::Sha256 sum;
    sum.update(data);
    benchmark::DoNotOptimize(sum.hex_digest());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Sha256);

}  // namespace
