// SHA-256 throughput over 1 MiB pieces, in bytes per second: the processor's SHA extensions where
// it has them, and the portable compression beside them.

#include <string>

#include <benchmark/benchmark.h>

#include "platform/sha256.h"

namespace {

void BM_Sha256(benchmark::State& state) {
  const std::string data(1 << 20, 'x');
  const bool portable = state.range(0) != 0;
  for (auto _ : state) {
    qfu::Sha256 sum(portable);
    sum.update(data);
    benchmark::DoNotOptimize(sum.hex_digest());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
  state.SetLabel(portable ? "portable" : "as used");
}
BENCHMARK(BM_Sha256)->Arg(0)->Arg(1);

}  // namespace
