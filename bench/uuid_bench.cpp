// Generating a uuid, against drawing the same 16 random bytes without formatting them.
#include <openssl/rand.h>

#include "ratio.hpp"
#include "support/uuid.hpp"

static void BM_NewUuid(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvel::support::new_uuid_v4());
  }
}
BENCHMARK(BM_NewUuid);

static void BM_RandomBytes(benchmark::State& state) {
  unsigned char bytes[16];
  for (auto _ : state) {
    RAND_bytes(bytes, sizeof bytes);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_RandomBytes);

KORVEL_BENCH_RATIO("uuid v4 vs raw random bytes", "BM_NewUuid", "BM_RandomBytes", korvel::bench::no_target());
KORVEL_BENCH_MAIN();
