// Writes the seed inputs of the bullet settings fuzz target: the demo's settings compiled by the
// content compiler, plain and keyed, and each cut short.
#include <string>
#include <vector>

#include "fuzz/typed_data_seeds.h"

namespace {

const char* const sources[] = {
    "data \"scripts\\\\bullet_manager.bin\" {\n gravity_const : fp32 = 9.81\n cancel_on_death : fp32 = 0.5\n"
    " tracer_radius : fp32 = 5\n min_offset : fp32 = 0.1\n collision_energy_min : fp32 = 0\n"
    " collision_energy_max : fp32 = 1000\n death_wallmark_material : stringz = \"default\"\n"
    " whine_sounds : stringz = \"weapons\\\\whine_a,,weapons\\\\whine_b\"\n}\n",
};

bool write_seeds(const std::vector<std::string>& folders) {
    return seed_file::write_typed_data(folders[0], sources);
}

} // namespace

static const seed_file::registration registered_seeds({"bullet_settings", {"corpus folder"}, &write_seeds});
