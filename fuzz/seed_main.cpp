// The main of the seed writers: seedgen <writer> <folder>...; checks that one folder came for each
// the writer names, runs it, and turns its answer into the exit status (0 written, 1 failed, 2
// wrong arguments, with the usage of every writer).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "seed_file.h"

namespace {

std::string usage_of(const seed_file::program& p) {
    std::string usage = p.name;
    for (const char* f : p.folders)
        usage += std::string(" <") + f + ">";
    return usage;
}

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s <writer> <folder>...; the writers:\n", self);
    for (const seed_file::program& p : seed_file::programs())
        std::fprintf(stderr, "  %s %s\n", self, usage_of(p).c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const char* self = argc > 0 ? argv[0] : "seedgen";
    if (argc < 2) return usage(self);
    const seed_file::program* p = nullptr;
    for (const seed_file::program& q : seed_file::programs())
        if (std::strcmp(q.name, argv[1]) == 0) p = &q;
    if (!p) {
        std::fprintf(stderr, "%s: no seed writer named '%s'\n", self, argv[1]);
        return usage(self);
    }
    if (size_t(argc - 2) != p->folders.size()) {
        std::fprintf(stderr, "usage: %s %s\n", self, usage_of(*p).c_str());
        return 2;
    }
    const std::vector<std::string> folders(argv + 2, argv + argc);
    if (p->write(folders)) return 0;
    std::string where;
    for (const std::string& f : folders)
        where += (where.empty() ? "" : ", ") + f;
    std::fprintf(stderr, "%s %s: could not write the seeds into %s\n", self, p->name, where.c_str());
    return 1;
}
