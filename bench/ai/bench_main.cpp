// The one main of the AI benchmark program; the benchmark files only register cases.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
