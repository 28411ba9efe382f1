// Writes the seed inputs of the attack state fuzz target with the brain's own writer: two records,
// one with a reach result and one running and locked, plain and keyed, for a kind of two attacks
// and of one (the second record then read past), each also cut short.
#include <string>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/scripts/npc_combat_params.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"

namespace attack_state_seeds {

bool write_seeds(const std::vector<std::string>& folders) {
    bool ok = true;
    npc_combat_params kind;
    kind.melee_attacks.resize(2);
    ai_brain_unit b;
    b.set_combat_params(&kind);
    b.attacks[0].script = str_shared("melee_script");
    b.attacks[0].probability = 0.5f;
    b.attacks[0].query_time = 4900;
    b.attacks[0].mt_time = 4950;
    b.attacks[0].mt_range = 1.25f;
    b.attacks[1].flags |= attack_record::running | attack_record::locked;
    b.attacks[1].result_set = 36;
    for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        storage_ref out(memory_writer::create());
        {
            ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
            if (!w) return false;
            b.save_attack_states(*w, 5000);
            w->finish();
        }
        for (const uint8_t records : {uint8_t(2), uint8_t(1)}) {
            std::vector<uint8_t> file{uint8_t(flags ? 1 : 0), records};
            file.insert(file.end(), out->bytes(), out->bytes() + out->content_length());
            const std::string form = std::string(flags ? "keyed" : "plain") + "_" + std::to_string(records);
            ok = seed_file::write(folders[0], form, file) && ok;
            ok = seed_file::write(folders[0], form + "_cut", file.data(), file.size() * 2 / 3) && ok;
        }
    }
    return ok;
}

} // namespace attack_state_seeds

static const seed_file::registration
    registered_seeds({"attack_state", {"corpus folder"}, &attack_state_seeds::write_seeds});
