// Writes the seed inputs of the combat block fuzz target with the block's own writer: a kind with
// two melee attacks and four hit-reaction presets as the demo's characters carry them, and an empty
// one, plain and keyed, each also cut short. The first byte chooses the archive form the target
// writes back.
#include <string>
#include <vector>

#include "ai/scripts/npc_combat_params.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"

namespace {

bool fill(npc_combat_params& p) {
    p.free_damage_modifier = 1.0f;
    p.head_clamps[0][0] = {-1.0f, 1.0f};
    if (!p.melee_attacks.resize(2) || !p.delta_presets.resize(4)) return false;
    p.melee_attacks[0].key = str_shared("melee_push");
    p.melee_attacks[0].action = str_shared("melee_attack0");
    p.melee_attacks[0].is_moving = -1;
    p.melee_attacks[1].key = str_shared("melee_strike");
    p.melee_attacks[1].player_only = 1;
    p.melee_attacks[1].crit = true;
    const char* motions[4] = {"delta_small_flinch", "delta_big_flinch", "delta_small_flinch", "$none"};
    for (uint32_t i = 0; i < 4; ++i) {
        delta_preset& d = p.delta_presets[i];
        d.preset = i == 3 ? 4u : 0u;
        d.motion = str_shared(motions[i]);
        d.hit_min_angle = i < 2 ? -1.5707963f : -3.1415927f;
        d.hit_max_angle = i < 2 ? 1.5707963f : 3.1415927f;
        d.is_critical = i == 2;
    }
    p.group_melee_dist = 2.0f;
    return true;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    npc_combat_params full, empty;
    if (!fill(full)) return false;
    const struct {
        const char* name;
        npc_combat_params* block;
    } seeds[] = {{"demo_kind", &full}, {"empty", &empty}};
    for (const auto& s : seeds) {
        for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            storage_ref out(memory_writer::create());
            {
                ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
                if (!w) return false;
                s.block->save(*w);
                w->finish();
            }
            std::vector<uint8_t> file{uint8_t(flags ? 1 : 0)};
            file.insert(file.end(), out->bytes(), out->bytes() + out->content_length());
            const std::string form = std::string(s.name) + (flags ? "_keyed" : "_plain");
            ok = seed_file::write(dir, form, file) && ok;
            ok = seed_file::write(dir, form + "_cut", file.data(), file.size() * 2 / 3) && ok;
        }
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"npc_combat_params", {"corpus folder"}, &write_seeds});
