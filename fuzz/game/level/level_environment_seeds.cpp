// Writes the seed inputs of the level-environment fuzz target: a sound-zone file and a painted
// ground file compiled by the content compiler, plain and keyed, and each cut short.
#include <string>
#include <vector>

#include "fuzz/typed_data_seeds.h"

namespace {

// Gives the compiler two texts, one of sound zones and one of painted ground. The fuzz target has
// no selecting byte: it hands the same input to the zone, ground and saved-state readers in turn.
// Some values are deliberately uneven: random_distance_min is 10 against a maximum of 5, the
// zone's tris list has 20 numbers, which is two triangles of nine and two left over, and the
// second ground triangle uses material 5 although one is listed. The zone's box spans -1 to 21 in
// x and z, so the target's probe at (5, 3, 5) falls within it.
const char* const sources[] = {
    "data \"scripts\\\\environment.bin\" {\n environment : section {\n  version : u32 = 11\n"
    "  aabb_min : vec3f = -1 -1 -1\n  aabb_max : vec3f = 21 3 21\n  zones : array \"rec_%04d\" {\n"
    "  {\n name : name = \"yard\"\n sound_eff : choose = \"\"\n sound_eff_l_power : fp32 = 0.2\n"
    " sound_echo : choose = \"\"\n sound_echo_power : fp32 = 0.5\n outdoor : bool = true\n"
    " current : stringz = \"calm\"\n layers : array \"rec_%04d\" {\n  {\n name : name = \"calm\"\n"
    " sound_supr_factor : fp32 = 1\n background_sound : sound = \"ambient\\\\wind\"\n"
    " background_volume : fp32 = 1\n background_accrue : fp32 = 2\n background_falloff : fp32 = 3\n"
    " background_random : bool = true\n random_sounds : choose_array, str_shared = [ \"birds\" ]\n"
    " random_volume : fp32 = 1\n random_distance_min : fp32 = 10\n random_distance_max : fp32 = 5\n"
    " random_angle_inner : angle, fp32 = 0\n random_angle_outer : angle, fp32 = 1\n  }\n }\n"
    " tris : fp32_array = [ 0 0 0 0 0 20 20 0 0 20 0 0 0 0 20 20 0 20 1 2 ]\n  }\n  }\n }\n}\n",
    "data \"scripts\\\\visual.bin\" {\n visual : section {\n  version : u32 = 0\n"
    "  presets : array \"rec_%04d\" {\n  {\n name : stringz = \"clear\"\n track : choose = \"\"\n"
    " color_cube : choose = \"\"\n env_name : choose = \"clear\"\n env_blend_time : fp32 = 5\n"
    " envmap : choose = \"\"\n envmap_factor : color, vec4f = 1 1 1 1\n  }\n  }\n"
    "  mtls : array \"rec_%04d\" {\n  {\n name : stringz = \"dry\"\n preset : choose = \"clear\"\n"
    " default : bool = true\n  }\n  }\n  verts : array \"rec_%04d\" {\n  { v : vec3f = 0 0 0 }\n"
    "  { v : vec3f = 0 0 10 }\n  { v : vec3f = 10 0 0 }\n  { v : vec3f = 10 0 10 }\n  }\n"
    "  tris : array \"rec_%04d\" {\n  { i0 : u16 = 0\n i1 : u16 = 1\n i2 : u16 = 2\n m : u16 = 0 }\n"
    "  { i0 : u16 = 2\n i1 : u16 = 1\n i2 : u16 = 3\n m : u16 = 5 }\n  }\n }\n}\n",
};

bool write_seeds(const std::vector<std::string>& folders) {
    // Compiling, naming and cutting are left to the shared helper, whose result is returned
    // unchanged.
    return seed_file::write_typed_data(folders[0], sources);
}

} // namespace

// The one folder label listed here corresponds to folders[0] in write_seeds().
static const seed_file::registration registered_seeds({"level_environment", {"corpus folder"}, &write_seeds});
