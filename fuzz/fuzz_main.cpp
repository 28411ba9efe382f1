// One program holds every fuzz target: started as fuzz_<name> (a link to it), or with
// ORVEL_FUZZ_TARGET=fuzz_<name>, it runs that target's entry point under libFuzzer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_entries.h"

namespace {

// libFuzzer calls LLVMFuzzerInitialize once before the first input; it looks the name up in
// fuzz_entries and keeps the entry point here, and every input is then passed straight through it.
// An unknown name exits with status 2, so no input meets a null pointer.
int (*chosen)(const uint8_t*, size_t) = nullptr;

const fuzz_entry* find_entry(const char* name) {
    for (size_t i = 0; i < fuzz_entry_count; ++i)
        if (std::strcmp(fuzz_entries[i].name, name) == 0) return &fuzz_entries[i];
    return nullptr;
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const char* name = std::getenv("ORVEL_FUZZ_TARGET");
    // The variable wins over the program's name, and an empty one counts as unset. A start as
    // /tmp/fuzz_x looks up "fuzz_x".
    if (!name || !*name) name = (*argc > 0 && (*argv)[0]) ? base_name((*argv)[0]) : "";
    if (const fuzz_entry* e = find_entry(name)) {
        chosen = e->test_one;
        return 0;
    }
    std::fprintf(stderr,
                 "orvel_fuzz: no fuzz target named \"%s\"; start it as one of these (a link "
                 "named so beside it, or ORVEL_FUZZ_TARGET=<name>):\n",
                 name);
    for (size_t i = 0; i < fuzz_entry_count; ++i)
        std::fprintf(stderr, "  %s\n", fuzz_entries[i].name);
    std::exit(2);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return chosen(data, size);
}
