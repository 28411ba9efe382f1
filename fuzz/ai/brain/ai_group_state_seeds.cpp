// Writes the seed inputs of the AI group state fuzz target with the registry's own writer: two
// groups with sets, records, a corpse and an explosive, and a human squad with its search threat,
// plain and keyed, each also cut short. The
// first byte chooses the archive form the target writes back.
#include <string>
#include <vector>

#include "ai/groups/ai_groups.h"
#include "ai/groups/human_squad.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/ai_group_state_ops.h"
#include "fuzz/seed_file.h"

namespace {

struct member final : ai_group_member {
    bool member_alive() const override { return true; }
    vec3f member_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    ai_map_object* member_map() const override { return nullptr; }
};

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    ai_group_state_fuzz::clock world;
    ai_groups registry;
    member m[2];
    for (int i = 0; i < 2; ++i) {
        ref_ptr<ai_group> g(new ai_group(str_shared(ai_group_state_fuzz::names[i]), &world));
        g->start(nullptr);
        g->add_member(&m[i]);
        g->allow_group_set[0] = 0x5u << i;
        g->forbid_group_set[1] = 0x20;
        visual_memory_record& v = g->memory->visual1.records[0];
        v.feel = {1.0f, 2.0f, 3.0f};
        v.owner_mask = v.squad_mask = 1;
        v.first_time = ai_group_state_fuzz::now - 700;
        g->memory->visual1.count = 3;
        g->memory->sound2.records[0].debug_info = str_shared("steps");
        g->memory->sound2.count = 2;
        g->memory->hit1.count = 1;
        g->memory->sound1.count = g->memory->visual2.count = g->memory->hit2.count = 1;
        g->explosives->safe_time = ai_group_state_fuzz::now + 2500;
        registry.add(g.get());
    }
    member searcher;
    ref_ptr<ai_group> squad(new human_group(str_shared(ai_group_state_fuzz::squad_name), &world));
    squad->start(nullptr);
    squad->add_member(&searcher);
    squad->threat_valid = true;
    squad->threat_pos = {4.0f, 0.0f, -2.5f};
    registry.add(squad.get());
    bool ok = true;
    for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        storage_ref out(memory_writer::create());
        {
            ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
            if (!w) return false;
            registry.save(*w, 0);
            w->finish();
        }
        std::vector<uint8_t> file{uint8_t(flags ? 1 : 0)};
        file.insert(file.end(), out->bytes(), out->bytes() + out->content_length());
        const std::string form = flags ? "keyed" : "plain";
        ok = seed_file::write(dir, form, file) && ok;
        ok = seed_file::write(dir, form + "_cut", file.data(), file.size() * 2 / 3) && ok;
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"ai_group_state", {"corpus folder"}, &write_seeds});
