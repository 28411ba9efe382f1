// Writes the seed inputs of the online profile fuzz target with the layer's own writer: an empty
// profile, one with achievements and stats, and one with boards of several rows and details.
#include "platform/online/profile_file.h"

#include "fuzz/seed_file.h"

namespace {

bool put(const std::string& dir, const char* name, const plat::online::profile_data& p) {
    const std::string b = plat::online::profile_encode(p);
    return seed_file::write(dir, name, reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    plat::online::profile_data p;
    p.user = 0x0123456789abcdefull;
    bool ok = put(dir, "empty", p);
    p.achievements = {"ACH_FIRST", "ACH_SECOND"};
    p.stats = {{"kills", 12}, {"deaths", -1}};
    ok = ok && put(dir, "stats", p);
    plat::online::board b{"ORVEL_LEADERBOARD", 2, 1, {}};
    for (int i = 0; i < 9; ++i)
        b.entries.push_back(plat::online::board_entry{uint64_t(100 + i), "player", i * 50, {i * 60}});
    p.boards.push_back(b);
    p.boards.push_back(plat::online::board{"empty board", 1, 2, {}});
    return ok && put(dir, "boards", p);
}

} // namespace

static const seed_file::registration registered_seeds({"online_profile", {"corpus folder"}, &write_seeds});
