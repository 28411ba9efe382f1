// Writes the seed inputs of the particle library target: a library of every record kind and every
// action type (bounce and avoid on their shapes, the animators naming colour animations) by the
// content compiler, plain and keyed, in the newest and the oldest effect keys, and each cut short.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/render/particle_source.h"

namespace {

// One source text is compiled in four ways, effect keys 5 and 1, each plain and keyed, and each
// result is saved whole and cut, which makes eight seeds. The system's item names the effect
// "sparks", the link by which the target gets from a system to an action list to walk. The
// adjacent literals join into one string with nothing between them, so each line break the content
// compiler is to see has to be written as \n.
const char source[] =
    "preset \"Light Gases\" damping 0.3 acceleration 0 0.6 0\n"
    "preset \"Liquids\" self_collided 1 viscosity 6\n"
    "effect \"sparks\" {\n max_particles 200\n particles_life_time 1.2\n"
    " frame_num 0x0102 0x0001\n fl_physx_enabled 1\n"
    " action collision friction 0.2 resilience 0.4\n"
    " action collision enabled 0\n}\n"
    "effect \"every_action\" {\n"
    " action source particle_rate 10 position_dom 9 position_radii 0.5 0\n"
    " action gravity\n action orbit_point\n action scatter\n action orbit_line\n action gravitate\n"
    " action follow\n action vortex\n action damping damping 0.5 0.5 0.5\n action rot_damping\n"
    " action speed_limit min_speed 1 max_speed 4\n action turbulence octaves 9 frequency 25\n"
    " action target_color color 1 0 1 1 scale 31\n action target_size size 1 1 scale 2 2\n"
    " action target_velocity vel 0 1 0 scale 3\n action target_rot_velocity rvel 0 0 3 scale 2\n"
    " action jet dom_dom 5 acc_dom 0 acc_v0 0 1 0\n action random_accel\n action random_displace\n"
    " action random_velocity dom_dom 5\n action random_rot_velocity\n action sink kill_inside 0 dom_dom 5\n"
    " action sink_velocity dom_dom 5\n"
    " action bounce domain_dom 9\n action bounce\n action bounce domain_dom 10\n action bounce domain_dom 5\n"
    " action bounce domain_dom 2\n action avoid domain_dom 9\n action avoid domain_dom 3\n"
    " action avoid domain_dom 10\n action avoid\n action avoid domain_dom 2\n action bounce domain_dom 4\n"
    " action coloranim animator \"lamp_pulse\" looped 1\n action sizeanim animator \"missing\"\n"
    " action velocityanim animator \"lamp_pulse\"\n action auxanim animator \"lamp_pulse\"\n"
    " action gradient_track p1 0 10 0 color_track \"lamp_pulse\" tiled 0\n}\n"
    "modifier \"wind\" {\n action collision cutoff 2\n}\n"
    "system \"sparks\" {\n time_limit 2\n"
    " item \"sparks\" timetable_1 0.5 probability 0.5 flags 3 on_death_effect_name \"puff\"\n}\n";

// Compiles the text afresh for each pair of version and key setting, with a new output vector each
// time, and stops at the first failure.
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
            // The name carries both settings, so no seed overwrites another: keyed with version 1
            // gives "keyed_v1" and "keyed_v1_cut".
            const std::string base = std::string(keyed ? "keyed" : "plain") + "_v" + std::to_string(version);
            if (!seed_file::write(dir, base, file)) return false;
            // Multiplying before dividing gives two thirds rounded down: 500 bytes leave 333,
            // where dividing first would leave 332. A cut past the middle gives the reader more to
            // take in before the bytes run out.
            std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() * 2 / 3);
            if (!seed_file::write(dir, base + "_cut", cut)) return false;
        }
    return true;
}

} // namespace

static const seed_file::registration registered_seeds({"particles_file", {"corpus folder"}, &write_seeds});
