// The one main of the render benchmark program; the benchmark files only register cases. The
// report's context names the GL driver the drawing pairs ran on, since their goals hold for one
// driver's figure (bench/README.md).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* noop = std::getenv("GALLIUM_NOOP");
    const bool no_op = noop && std::strcmp(noop, "") != 0 && std::strcmp(noop, "0") != 0;
    benchmark::AddCustomContext("gl_driver", no_op ? "no-op (GALLIUM_NOOP=1)" : "llvmpipe");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
