// Writes the seed inputs of the class-parameter fuzz target: records of the block types compiled by
// the content compiler from their text form, plain and keyed, and a few cut short.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/class_params.h"

namespace {

// Each element is one record's text, built from adjacent literals that the compiler joins. The
// comma after the last literal is what separates two records; without it they would merge into one
// string. Every record lists the same six values first, editable to usage_distance, and those
// after STATICPROP add the values of their own class behind them, so a cut can fall in the shared
// part or in the class's part.
const char* const sources[] = {
    // The entity values alone.
    "record STATICPROP {\n version : u16 = 1\n __edit : section {\n  caption : stringz = \"prop\"\n }\n"
    " editable : bool = true\n visible_for_ai : bool = true\n block_ai_los : bool = true\n"
    " accept_fast_explosion : bool = false\n collideable : bool = true\n usage_distance : fp32 = 1.5\n}\n",
    // The physical entity's values after them.
    "record O_PHYSICS {\n version : u16 = 1\n __edit : section {\n  caption : stringz = \"barrel\"\n }\n"
    " editable : bool = true\n visible_for_ai : bool = true\n block_ai_los : bool = false\n"
    " accept_fast_explosion : bool = true\n collideable : bool = true\n usage_distance : fp32 = 0\n"
    " collision_sound : stringz = \"crash\"\n collision_track : camera_track, str_shared = \"shake\"\n"
    " collision_interval : u32 = 250\n collision_move : fp32 = 0.5\n attach_threshold : fp32 = 0.1\n"
    " attach_armor : fp32 = 0.2\n}\n",
    // A character with its vision values.
    "record PLAYER {\n version : u16 = 1\n __edit : section {\n  caption : stringz = \"player\"\n }\n"
    " editable : bool = false\n visible_for_ai : bool = true\n block_ai_los : bool = false\n"
    " accept_fast_explosion : bool = true\n collideable : bool = true\n usage_distance : fp32 = 2\n"
    " correct_hill_orient : bool = true\n player_vision_range : fp32 = 5000\n"
    " player_vision_bwd_range : fp32 = 2\n player_vision_fov : fp32 = 2\n"
    " player_vision_decrease_value : fp32 = 0.1\n player_vision_luminocity_factor : fp32 = 0\n"
    " player_vision_luminocity_fac : fp32 = 0.25\n player_vision_velocity_fac : fp32 = 0.5\n"
    " player_vision_min_lum_threshold : fp32 = 0\n player_vision_min_threshold : fp32 = 0.1\n"
    " player_vision_min_update_time : u32 = 900\n}\n",
    // An item: the entity values, the slot section, the twelve generic slots, the weapon's cost.
    "record WEAPON_AK74 {\n version : u16 = 2\n __edit : section {\n  caption : stringz = \"gun\"\n }\n"
    " editable : bool = true\n visible_for_ai : bool = true\n block_ai_los : bool = false\n"
    " accept_fast_explosion : bool = false\n collideable : bool = true\n usage_distance : fp32 = 1\n"
    " slot : section {\n  control_inertion_factor : fp32 = 0.8\n }\n"
    " p1_fp32 : fp32 = 0\n p2_fp32 : fp32 = 0\n p3_fp32 : fp32 = 0\n p4_fp32 : fp32 = 0\n"
    " p5_fp32 : fp32 = 0\n p6_fp32 : fp32 = 0\n ammo_loaded : u32 = 30\n ammo_balance : u32 = 90\n"
    " ammunition : u32 = 2\n p4_u32 : u32 = 0\n p5_u32 : u32 = 0\n p6_u32 : u32 = 0\n cost : u32 = 120\n}\n",
    // The gas mask's own slot names.
    "record GASMASK {\n version : u16 = 1\n __edit : section {\n  caption : stringz = \"mask\"\n }\n"
    " editable : bool = true\n visible_for_ai : bool = false\n block_ai_los : bool = false\n"
    " accept_fast_explosion : bool = false\n collideable : bool = true\n usage_distance : fp32 = 1\n"
    " slot : section {\n  control_inertion_factor : fp32 = 0.3\n }\n"
    " current_time : fp32 = 120\n total_time : fp32 = 300\n hit_force : fp32 = 0.5\n vs_effect : fp32 = 1\n"
    " p5_fp32 : fp32 = 0\n p6_fp32 : fp32 = 0\n p1_u32 : u32 = 0\n p2_u32 : u32 = 0\n p3_u32 : u32 = 0\n"
    " p4_u32 : u32 = 0\n p5_u32 : u32 = 0\n p6_u32 : u32 = 0\n}\n",
    // A monster with the lurker's lair values after the base's.
    "record LURKER {\n version : u16 = 1\n __edit : section {\n  caption : stringz = \"lurker\"\n }\n"
    " editable : bool = true\n visible_for_ai : bool = true\n block_ai_los : bool = false\n"
    " accept_fast_explosion : bool = true\n collideable : bool = true\n usage_distance : fp32 = 0\n"
    " correct_hill_orient : bool = true\n lookout_timeout : u32 = 5000\n change_lair_dist : fp32 = 15\n"
    " change_lair_chance : fp32 = 0.3\n lookback_retreat_chance : fp32 = 0.4\n"
    " second_attack_chance : fp32 = 0.6\n nolair_attack_chance : fp32 = 0.2\n}\n",
};

// Compiles every text twice, plain and keyed, and writes each resulting record whole and cut. It
// stops at the first failure and leaves the files written so far in place.
bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    int n = 0;
    for (const char* src : sources)
        for (bool keyed : {false, true}) {
            // Declared inside the loop, so each pass starts with no records and no error left from
            // the one before.
            std::vector<content::class_record> out;
            content::error err;
            // The texts are constants, so a failure here means that they and the content compiler
            // no longer agree. The printed message tells which part was refused.
            if (!content::compile_class_params(src, "seed", keyed, out, err)) {
                std::fprintf(stderr, "%s\n", err.text().c_str());
                return false;
            }
            // The record's bytes are written with no selector in front, because the fuzz target
            // serves its whole input as the record of every class.
            for (const content::class_record& r : out) {
                // The count runs on across texts and forms. With one record per text the first
                // gives 0_plain and 1_keyed and the second 2_plain and 3_keyed, so the two forms
                // of a text have different numbers.
                const std::string base = std::to_string(n++) + (keyed ? "_keyed" : "_plain");
                if (!seed_file::write(dir, base, r.bytes)) return false;
                // The multiplication and division come before the addition, so the end iterator
                // stays inside the record: 90 bytes keep the first 60, and an empty record gives
                // an empty cut.
                std::vector<uint8_t> cut(r.bytes.begin(), r.bytes.begin() + r.bytes.size() * 2 / 3);
                if (!seed_file::write(dir, base + "_cut", cut)) return false;
            }
        }
    // The number counts records, not files: each has a cut beside it, so 12 records mean 24 files.
    std::printf("%d records written into %s\n", n, dir.c_str());
    return true;
}

} // namespace

// The single label stands for folders[0], the only folder write_seeds uses.
static const seed_file::registration registered_seeds({"class_params", {"corpus folder"}, &write_seeds});
