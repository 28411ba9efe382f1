// Writes the seed inputs of the monster state fuzz target with the brains' own writers: a pack
// member's configuration and its state as the aggressor in an aggressor period, its combat task's
// state, a watchman leader's configuration and its state holding aloof in the circle, its task's
// state, and a dark child turning out of a walk, plain and keyed, each also cut short.
#include <string>
#include <vector>

#include "fuzz/monster_state_ops.h"
#include "fuzz/seed_file.h"

namespace monster_state_seeds {
namespace {

using namespace monster_state_fuzz;

template <class M>
bool write_one(const std::string& dir, const std::string& name, M& m, child& c, uint8_t p, uint8_t kind = 0) {
    bool ok = true;
    for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        const std::vector<uint8_t> body = saved(m, c, p, flags);
        if (body.empty()) return false;
        std::vector<uint8_t> file{uint8_t((flags ? 1 : 0) | (p << 1) | kind)};
        file.insert(file.end(), body.begin(), body.end());
        const std::string form = name + (flags ? "_keyed" : "_plain");
        ok = seed_file::write(dir, form, file) && ok;
        ok = seed_file::write(dir, form + "_cut", file.data(), file.size() * 2 / 3) && ok;
    }
    return ok;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    pack_member m;
    child c;
    m.brain.stand_lin_vel = 0.5f;
    m.brain.slow_lin_vel = 1.5f;
    m.brain.fast_legs_ang_vel = 4.0f;
    ok = write_one(dir, "monster_config", m, c, monster_config) && ok;
    m.brain.set_attack_role(3);
    m.brain.set_orbit_radius(5.0f);
    ok = write_one(dir, "monster_aggressor", m, c, monster_state) && ok;
    ok = write_one(dir, "combat_task", m, c, combat_state) && ok;
    watchman_member w;
    w.brain.watchman_type = w.brain.cur_type = 2;
    ok = write_one(dir, "watchman_config", w, c, monster_config, 8) && ok;
    w.brain.hold_aloof = true;
    w.brain.set_orbit_radius(15.0f);
    ok = write_one(dir, "watchman_circling", w, c, monster_state, 8) && ok;
    ok = write_one(dir, "watchman_task", w, c, combat_state, 8) && ok;
    c.brain.on_movement_event(str_shared("walk2turn"));
    ok = write_one(dir, "darkchild_turning", m, c, darkchild_state) && ok;
    return ok;
}

} // namespace
} // namespace monster_state_seeds

static const seed_file::registration
    registered_seeds({"monster_state", {"corpus folder"}, &monster_state_seeds::write_seeds});
