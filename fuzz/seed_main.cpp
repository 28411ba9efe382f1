// The main of every seed writer: checks that one folder came for each the writer names, runs it,
// and turns its answer into the exit status (0 written, 1 failed, 2 wrong arguments).
#include <cstdio>
#include <string>
#include <vector>

#include "seed_file.h"

int main(int argc, char** argv) {
    const seed_file::program& p = seed_file::seeds;
    if (argc < 1 || size_t(argc - 1) != p.folders.size()) {
        std::string usage;
        for (const char* f : p.folders)
            usage += std::string(" <") + f + ">";
        std::fprintf(stderr, "usage: %s%s\n", argc > 0 ? argv[0] : "seedgen", usage.c_str());
        return 2;
    }
    const std::vector<std::string> folders(argv + 1, argv + argc);
    if (p.write(folders)) return 0;
    std::string where;
    for (const std::string& f : folders)
        where += (where.empty() ? "" : ", ") + f;
    std::fprintf(stderr, "%s: could not write the seeds into %s\n", argv[0], where.c_str());
    return 1;
}
