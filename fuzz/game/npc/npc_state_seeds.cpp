// Writes the seed inputs of the NPC configuration and state fuzz target: a configuration and a
// dynamic state (with a running request and an actor camera) from the actor's own writers, plain and keyed,
// whole and cut short, and a list of animation parameter values holding every stored type. The first byte of
// each seed chooses its reader as the target does.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "game/game_libinit.h"
#include "game/npc/actor/actor_camera.h"
#include "ai/brain/hit_memory.h"
#include "game/npc/npc_classes.h"
#include "game/object/object_factory.h"
#include "fuzz/seed_file.h"
#include "animation/playback/param_values.h"

namespace {

template <class Write> std::vector<uint8_t> written(uint8_t reader, uint8_t flags, Write write) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
    if (!w) return {};
    write(*w);
    w->finish();
    std::vector<uint8_t> b{reader};
    b.insert(b.end(), out->bytes(), out->bytes() + out->content_length());
    return b;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    register_class_families();
    uobject* o = create_entity(make_clsid("NPC"));
    base_npc* n = o ? uobject_cast<base_npc>(o) : nullptr;
    if (!n) return false;
    n->name = str_shared("yard_npc_guard");
    n->base_npc_flags = 0x25;
    n->offmesh_penalty = 3000;
    float types[14];
    for (int i = 0; i < 14; ++i)
        types[i] = 0.5f;
    const float special[3] = {1.0f, 2.0f, 3.0f};
    n->set_vs_immunities(types, special);
    (void)n->anim_params.resize(12);
    const uint16_t motion = 77;
    n->anim_params[0].set_bool(true);
    n->anim_params[1].set_s32(-5);
    n->anim_params[2].set_u32(9);
    n->anim_params[3].set_fp32(0.5f);
    n->anim_params[4].set_string(str_shared("walk"));
    n->anim_params[5].assign_link(weak_ref(), vs_value::type_entity);
    n->anim_params[6].assign_link(weak_ref(), vs_value::type_entity_other);
    n->anim_params[7].set_small(&motion, vs_value::type_small);
    n->anim_params[8].assign_delegate(delegate());
    n->anim_params[9].set_packed(1, 2, 3, 4, 5.0f);
    n->anim_params[10].set_named_id(3, 1, str_shared("loc_head"));
    // An own script with a part and its masks, so the state's script records are seeded too.
    n->script_slots[0].reset(ai_script::own_id, "own_motion");
    if (ai_part* p = n->script_slots[0].add_part(96)) p->data[0].set_u32(4000);
    n->script_slots[0].interrupts.set(69);
    // A running request and an actor camera, so the state carries both records.
    n->requests.name = str_shared("demo_wave");
    n->requests.begin0_reached = 1;
    if (actor_camera* cam = n->create_actor_camera()) cam->set_active(camera_station, 0.0f, 0);
    bool ok = true;
    const struct {
        const char* name;
        uint8_t flags;
    } kinds[] = {{"plain", 0}, {"keyed", archive_stream::flag_keyed}};
    for (const auto& k : kinds) {
        const std::vector<uint8_t> seeds[3] = {
            written(0, k.flags, [&](archive_stream& w) { n->save_config(w); }),
            written(1, k.flags, [&](archive_stream& w) { n->save_state(w); }),
            written(2, k.flags,
                    [&](archive_stream& w) { param_values::save(w, n->anim_params, "_param_values"); }),
        };
        const char* what[3] = {"config", "state", "params"};
        for (int i = 0; i < 3; ++i) {
            if (seeds[i].size() < 2) {
                ok = false;
                continue;
            }
            const std::string base = std::string(what[i]) + "_" + k.name;
            ok = ok && seed_file::write(dir, base, seeds[i]);
            const std::vector<uint8_t> cut(seeds[i].begin(), seeds[i].begin() + long(seeds[i].size() / 2));
            ok = ok && seed_file::write(dir, base + "_cut", cut);
        }
    }
    // The brain's record of its last hit, in today's form and in an old archive's.
    hit_memory memory;
    memory.reset(0xFF);
    memory.add_hit(3, 5.0f, 1000, 10.0f);
    memory.last_hit_weapon = crc32_text("WEAPON_C4_DYNAMITE");
    for (const auto& k : kinds) {
        const std::vector<uint8_t> now =
            written(3, k.flags, [&](archive_stream& w) { memory.save(w, 4000); });
        const std::vector<uint8_t> old =
            written(4, k.flags, [&](archive_stream& w) { memory.save(w, 4000, 25, "WEAPON_C4_DYNAMITE"); });
        ok = ok && now.size() > 1 && old.size() > 1;
        ok = ok && seed_file::write(dir, std::string("hits_") + k.name, now);
        ok = ok && seed_file::write(dir, std::string("hits_old_") + k.name, old);
    }
    destroy_object(o);
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"npc_state", {"corpus folder"}, &write_seeds});
