// Writes the seed inputs of the NPC configuration and state fuzz target: a configuration and a
// dynamic state (with a running request and an actor camera) from the actor's own writers, plain and keyed,
// whole and cut short, and a list of animation parameter values holding every stored type; and the
// yard's guard and worker placements as the content compiler writes them from the demo's templates.
// The first byte of each seed chooses its reader as the target does.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/archive/entity_header.h"

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "game/game_libinit.h"
#include "game/npc/actor/actor_camera.h"
#include "ai/brain/hit_memory.h"
#include "game/npc/npc_classes.h"
#include "game/object/object_factory.h"
#include "fuzz/seed_file.h"
#include "testing/test_paths.h"
#include "animation/playback/param_values.h"
#include "tools/contentc/entity_list.h"

namespace {

// The lines from the one starting with `first` to the next one that is exactly `last`, or empty.
std::string block_of(const std::string& text, const std::string& first, const std::string& last) {
    std::istringstream in(text);
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside && line.rfind(first, 0) != 0) continue;
        inside = true;
        out += line + "\n";
        if (line == last) return out;
    }
    return {};
}

// The configuration of the one record of a compiled added list: the bytes after its entity header,
// after the archive's flags byte.
std::vector<uint8_t> placement_config(const std::vector<uint8_t>& list) {
    ref_ptr<archive_stream> r = archive_reader_create({}, list.data(), uint32_t(list.size()));
    if (!r) return {};
    ref_ptr<archive_stream> params = r->open_section(0, "entities_params");
    uint16_t version = 0;
    if (params) io(*params, "version", version);
    uint32_t count = 0, left = 0;
    io_array(*r, 0, "entities", "rec_%04d", count, [&](archive_stream& rec, uint32_t) {
        entity_header_t h;
        if (!read_entity_header(rec, version, 0, h)) return false;
        left = rec.bytes_left(0);
        return false;
    });
    if (count != 1 || left == 0 || left >= list.size()) return {};
    std::vector<uint8_t> seed{0, list[0]};
    seed.insert(seed.end(), list.end() - long(left), list.end());
    return seed;
}

// True when an NPC reads the seed's configuration to its last byte.
bool read_whole(const std::vector<uint8_t>& seed) {
    if (seed.size() < 3) return false;
    ref_ptr<archive_stream> r = archive_reader_create({}, seed.data() + 1, uint32_t(seed.size() - 1));
    uobject* o = create_entity(make_clsid("NPC"));
    base_npc* n = o ? uobject_cast<base_npc>(o) : nullptr;
    const bool ok = r && n && n->load_config(*r, entity_list_version) && r->bytes_left(0) == 0;
    if (o) destroy_object(o);
    return ok;
}

bool write_placement_seeds(const std::string& dir) {
    std::ifstream in(ORVEL_DEMO_ENTITIES, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string templ = block_of(text.str(), "template \"yard_human\" {", "}");
    bool ok = in && !templ.empty();
    // The guard is an NPC, the worker a HUMAN: both read the same configuration.
    const struct {
        const char *header, *name;
    } placements[] = {{"    entity NPC id 300 from", "guard"}, {"    entity HUMAN id 301 from", "worker"}};
    for (const auto& p : placements) {
        const std::string entity = block_of(text.str(), p.header, "    }");
        ok = ok && !entity.empty();
        const std::string source = templ + "entities \"seed\" add {\n" + entity + "}\n";
        for (const bool keyed : {false, true}) {
            content::entity_list_options o;
            o.keyed = keyed;
            std::vector<content::entity_list_source> out;
            content::error err;
            if (!ok || !content::compile_entity_lists(source, "demo_entities.txt", o, out, err) ||
                out.size() != 1) {
                std::fprintf(stderr, "npc_state: the yard's placements: %s\n", err.text().c_str());
                return false;
            }
            const std::vector<uint8_t> seed = placement_config(out[0].bytes);
            if (!read_whole(seed)) {
                std::fprintf(stderr, "npc_state: the yard's %s placement does not read whole\n", p.name);
                return false;
            }
            const std::string name = std::string("yard_") + p.name + (keyed ? "_keyed" : "_plain");
            ok = ok && seed_file::write(dir, name, seed);
        }
    }
    return ok;
}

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
    return ok && write_placement_seeds(dir);
}

} // namespace

static const seed_file::registration registered_seeds({"npc_state", {"corpus folder"}, &write_seeds});
