// Writes the seed inputs of the spawn-record and item-list fuzz target: a spawn record in its short
// and long form, an item list, and each cut short.
#include <string>
#include <vector>

#include "seed_file.h"

namespace {

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    std::vector<std::vector<uint8_t>> seeds;
    // Header, u64 (bit 47 chooses the long form), u32, then the long form's 16 bytes.
    std::vector<uint8_t> spawn = {2, 0, 1, 2, 3, 4, 5, 0x80, 0, 0, 9, 9, 9, 9};
    spawn.resize(30, 7);
    seeds.push_back(spawn);
    seeds.push_back({3, 0, 1, 2, 3, 4, 5, 0, 0, 0, 9, 9, 9, 9});
    seeds.push_back({2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5, 4, 3, 2, 1});
    bool ok = true;
    int n = 0;
    for (const std::vector<uint8_t>& b : seeds) {
        const std::string name = std::to_string(n++);
        ok = seed_file::write(dir, name, b) && ok;
        ok = seed_file::write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
    }
    return ok;
}

} // namespace

const seed_file::program seed_file::seeds = {{"corpus folder"}, &write_seeds};
