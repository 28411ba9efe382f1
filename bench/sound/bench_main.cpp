// The one main of the sound benchmark program; the benchmark files only register cases.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
