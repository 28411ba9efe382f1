// Writes the seed inputs of the combat task fuzz target with the tasks' own writers: each task
// fresh and under way (a cover and a pose held, a fail script set), plain and keyed, each also
// cut short.
#include <string>
#include <vector>

#include "fuzz/combat_task_state_ops.h"
#include "fuzz/seed_file.h"

namespace combat_task_seeds {

// Sets the fields by hand, so no level or running script is needed. The kind must be the one the
// task was made with, since the cast to cover_task is unchecked: only kind 0 has its cover and
// pose set, the others get just the script ids.
void under_way(scripted_task& t, uint8_t kind) {
    if (kind == 0) {
        cover_task& c = static_cast<cover_task&>(t);
        c.cover = 3;
        c.selected_pose = 4;
        t.cur_scr_id = 180;
    } else {
        t.cur_scr_id = kind == 1 ? 164 : 157;
    }
    t.fail_scr_id = 44;
    t.dest_scr_id = 172;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    const char* names[3] = {"cover", "cover_combat", "static_combat"};
    for (uint8_t kind = 0; kind < 3; ++kind) {
        for (const bool busy : {false, true}) {
            for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
                // Bit 0 holds the archive form and the bits above it the kind, as the target
                // unpacks them: a keyed static combat task is (2 << 1) | 1 = 5, and (5 >> 1) & 3
                // gives 2 again.
                const uint8_t first = uint8_t((kind << 1) | (flags ? 1 : 0));
                std::unique_ptr<scripted_task> t = combat_task_fuzz::make(first);
                if (busy) under_way(*t, kind);
                std::vector<uint8_t> file{first};
                const std::vector<uint8_t> bytes = combat_task_fuzz::saved(*t, flags);
                // Without a saved state the file would hold only its first byte, and the target
                // drops inputs shorter than two bytes.
                if (bytes.empty()) return false;
                file.insert(file.end(), bytes.begin(), bytes.end());
                const std::string form =
                    std::string(names[kind]) + (busy ? "_busy" : "_fresh") + (flags ? "_keyed" : "_plain");
                ok = seed_file::write(dir, form, file) && ok;
                // The cut counts the first byte too, and it survives: even a two-byte file keeps 2
                // * 2 / 3 = 1 byte.
                ok = seed_file::write(dir, form + "_cut", file.data(), file.size() * 2 / 3) && ok;
            }
        }
    }
    // The evaluator fresh and set up for an enemy, plain and keyed.
    for (const bool busy : {false, true}) {
        for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            combat_cover_evaluator e;
            // The two masks share no bit: word 0 allows bits 1 and 2, word 1 forbids bit 0.
            const uint32_t allow[8] = {6, 0, 0, 0, 0, 0, 0, 1}, forbid[8] = {0, 1, 0, 0, 0, 0, 0, 0};
            if (busy)
                e.setup(weak_ref(), weak_ref(), vec3f{4.0f, 0.5f, -2.0f}, map_position{4000, -2000, 12},
                        allow, forbid);
            // The task kinds above give first bytes of 5 at most, so 8 and 9 stay apart from them.
            const uint8_t first = uint8_t(8u | (flags ? 1u : 0u));
            std::vector<uint8_t> file{first};
            const std::vector<uint8_t> bytes = combat_task_fuzz::saved(e, flags);
            if (bytes.empty()) return false;
            file.insert(file.end(), bytes.begin(), bytes.end());
            const std::string form =
                std::string("evaluator") + (busy ? "_busy" : "_fresh") + (flags ? "_keyed" : "_plain");
            ok = seed_file::write(dir, form, file) && ok;
            ok = seed_file::write(dir, form + "_cut", file.data(), file.size() * 2 / 3) && ok;
        }
    }
    return ok;
}

} // namespace combat_task_seeds

static const seed_file::registration
    registered_seeds({"combat_task_state", {"corpus folder"}, &combat_task_seeds::write_seeds});
