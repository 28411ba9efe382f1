// Writes the seed inputs of the particle library target: a library of every record kind by the
// content compiler, plain and keyed, in the newest and the oldest effect keys, and each cut short.
#include <cstdio>
#include <string>
#include <vector>

#include "seed_file.h"
#include "tools/contentc/render/particle_source.h"

namespace {

const char source[] =
    "preset \"Light Gases\" damping 0.3 acceleration 0 0.6 0\n"
    "preset \"Liquids\" self_collided 1 viscosity 6\n"
    "effect \"sparks\" {\n max_particles 200\n particles_life_time 1.2\n"
    " frame_num 0x0102 0x0001\n fl_physx_enabled 1\n"
    " action collision friction 0.2 resilience 0.4\n"
    " action collision enabled 0\n}\n"
    "modifier \"wind\" {\n action collision cutoff 2\n}\n"
    "system \"sparks\" {\n time_limit 2\n"
    " item \"sparks\" timetable_1 0.5 probability 0.5 flags 3 on_death_effect_name \"puff\"\n}\n";

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    for (uint16_t version : {uint16_t(5), uint16_t(1)})
        for (bool keyed : {false, true}) {
            std::vector<uint8_t> file;
            std::string why;
            if (!content::compile_particle_library({source}, {"seed"}, keyed, version, file, why)) {
                std::fprintf(stderr, "%s\n", why.c_str());
                return false;
            }
            const std::string base = std::string(keyed ? "keyed" : "plain") + "_v" + std::to_string(version);
            if (!seed_file::write(dir, base, file)) return false;
            std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() * 2 / 3);
            if (!seed_file::write(dir, base + "_cut", cut)) return false;
        }
    return true;
}

} // namespace

static const seed_file::registration registered_seeds({"particles_file", {"corpus folder"}, &write_seeds});
