// Writes the seed inputs of the entity state fuzz target with the entity's own writers: a byte for
// the root mover, then a dynamic state (with and without a root mover), a script reference list or
// a zone form's switches, plain and keyed.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/entity/vs_ref_list.h"
#include "physics/world/forms/cform_restrictor.h"

#include <string>
#include <vector>

#include "fuzz/entity_state_ops.h"
#include "fuzz/seed_file.h"

namespace {

template <class F>
bool seed(const std::string& dir, const char* name, uint8_t flags, uint8_t first, F&& write) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
    if (!w) return false;
    write(*w);
    w->finish();
    std::vector<uint8_t> bytes(1, first);
    bytes.insert(bytes.end(), out->bytes(), out->bytes() + out->content_length());
    return seed_file::write(dir, name, bytes);
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    entity_state_fuzz::entity e;
    e.add_ref();
    e.secondary_id = 0x55;
    auto state = [&](archive_stream& w) { e.save_state(w); };
    bool ok = seed(dir, "state_plain", 0, 0, state) && seed(dir, "state_keyed", 1, 0, state);
    e.create_motion_control(true, false);
    ok = ok && seed(dir, "motion_plain", 0, 1, state) && seed(dir, "motion_keyed", 1, 0, state);
    vs_ref_list list;
    list.push_back(vs_ref_entry{str_shared("logic"), str_shared("scripts\\logic"), new vs_container(&e)});
    list.push_back(vs_ref_entry{str_shared("gone"), str_shared("scripts\\gone"), nullptr});
    auto refs = [&](archive_stream& w) { vs_ref_list::save(w, list); };
    ok = ok && seed(dir, "refs_plain", 0, 0, refs) && seed(dir, "refs_keyed", 1, 0, refs);
    vs_ref_list::release_all(list, false);
    zone_shape shape;
    shape.radius = 1.0f;
    ref_ptr<cform_restrictor> zone = cform_restrictor::create({}, &shape, 1);
    if (!zone) return false;
    zone->setup_as_dynamic(true);
    zone->set_obstacle(true);
    auto switches = [&](archive_stream& w) { zone->save(w); };
    ok = ok && seed(dir, "zone_plain", 0, 0, switches) && seed(dir, "zone_keyed", 1, 0, switches);
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"entity_state", {"corpus folder"}, &write_seeds});
