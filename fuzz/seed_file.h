// What the seed writers share: the one way of leaving a file in a corpus folder, and the program
// description each writer registers with seed_main.cpp, which holds their one main.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace seed_file {

// dir + "/" + name holding exactly the bytes; false when it cannot be written whole, so that a
// short corpus fails the writer instead of seeding the fuzzer with a cut file.
inline bool write(const std::string& dir, const std::string& name, const uint8_t* bytes, size_t n) {
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

inline bool write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    return write(dir, name, bytes.data(), bytes.size());
}

// One seed writer: its name on seedgen's command line, the corpus folders it takes, in order, named
// as its usage line shows them, and the function that fills them (given one folder per name). The
// function answers false when a seed could not be made or written, after saying why when it knows
// more than main does.
struct program {
    const char* name;
    std::vector<const char*> folders;
    bool (*write)(const std::vector<std::string>& folders);
};

// Every writer is linked into the one seedgen program (one link instead of one per writer, each
// as large as the whole engine) and adds itself to this list as the program starts.
inline std::vector<program>& programs() {
    static std::vector<program> all;
    return all;
}

struct registration {
    explicit registration(const program& p) { programs().push_back(p); }
};

} // namespace seed_file
