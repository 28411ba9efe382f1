/*
 * Moves an ammunition block between its keyed record and memory through one template, io_block,
 * which load runs with a reader and save with a writer, so key order and tags cannot drift apart.
 * On reading, names turn into live values: a material name into a table index, a model name into a
 * loaded model, and the stored flag byte into the in-memory bit order. Writing does the reverse
 * through local copies. A new key therefore goes into io_block once and serves both directions.
 */
#include "game/items/ammo_params.h"

#include "core/archive/archive_io.h"
#include "game/level/game_mtl_library.h"
#include "game/object/param_reader.h"
#include "urender/models/model_loader.h"

// Stored bits 0, 1, 2, 3 and 4 go to in-memory bits 4, 2, 0, 3 and 5, with flag_read added on top:
// 0x05 gives 0x10 | 0x01 | 0x02 = 0x13.
uint8_t ammo_params::flags_from_stored(uint8_t b) {
    return uint8_t(((b >> 2) & 1u) << 0 | flag_read | ((b >> 1) & 1u) << 2 | ((b >> 3) & 1u) << 3 |
                   (b & 1u) << 4 | ((b >> 4) & 1u) << 5);
}

// The inverse shuffle: 0x13 gives 0x01 | 0x04 = 0x05, and the read bit drops out. A new flag must
// be added to both functions, or it is lost on the way through the record.
uint8_t ammo_params::flags_to_stored(uint8_t f) {
    return uint8_t(((f >> 4) & 1u) << 0 | ((f >> 2) & 1u) << 1 | (f & 1u) << 2 | ((f >> 3) & 1u) << 3 |
                   ((f >> 5) & 1u) << 4);
}

namespace {

str_shared material_name(const game_mtl_library& lib, uint16_t index) {
    const game_mtl* m = index == game_mtl_none ? nullptr : lib.material_at(index);
    return m ? m->name : str_shared();
}

str_shared model_name(const ref_ptr<render_model>& m) {
    return m ? m->name : str_shared();
}

// A model by the name read: null for the empty name or one that cannot be made.
void resolve_model(ref_ptr<render_model>& field, const str_shared& name) {
    field = name.empty() ? ref_ptr<render_model>() : model_loader::load(name.c_str(), 1);
}

template <class A> void io_block(A& ar, ammo_params& p, const game_mtl_library& lib) {
    const bool w = io_is_writer(ar);
    io(ar, "k_power", p.k_power);
    io(ar, "k_impulse", p.k_impulse);
    io(ar, "k_power_falloff", p.k_power_falloff);
    io(ar, "k_impulse_falloff", p.k_impulse_falloff);
    io(ar, "k_speed", p.k_speed);
    io(ar, "k_head_coef", p.k_head_coef);
    io(ar, "k_fire_distance_min", p.k_fire_distance_min);
    io(ar, "k_fire_distance_max", p.k_fire_distance_max);
    io(ar, "k_fire_distance", p.k_fire_distance);
    io(ar, "k_pierce", p.k_pierce);
    io(ar, "k_tracer_scale_xy", p.k_tracer_scale_xy);
    io(ar, "k_tracer_scale_z", p.k_tracer_scale_z);
    io(ar, "k_tracer_min_dist", p.k_tracer_min_dist);
    // The reader starts from an empty name, and the index changes only when io reports the key as
    // read, so otherwise the earlier material stays.
    str_shared material = w ? material_name(lib, p.material) : str_shared();
    if (io(ar, "k_material", material) && !w) p.material = lib.find(material);
    bool through = p.k_shoot_through != 0;
    if (io(ar, "k_shoot_through", through) && !w) p.k_shoot_through = through ? 1 : 0;
    io(ar, "blast_radius_min", p.blast_radius_min);
    io(ar, "blast_radius_max", p.blast_radius_max);
    io(ar, "blast_hit_min", p.blast_hit_min);
    io(ar, "blast_hit_max", p.blast_hit_max);
    // A maximum below the minimum (or no number at all) is the minimum.
    if (!w && !(p.blast_hit_max >= p.blast_hit_min)) p.blast_hit_max = p.blast_hit_min;
    io(ar, "blast_up_throw_factor", p.blast_up_throw_factor);
    io(ar, "blast_hit_impulse_factor", p.blast_hit_impulse_factor);
    io(ar, "blast_hit_type", p.blast_hit_type);
    io(ar, "blast_raycast_type", p.blast_raycast_type);
    str_shared name = model_name(p.tracer_mesh);
    if (io(ar, "tracer_mesh", io_tagged(archive_string_kind::ref_model, name)) && !w)
        resolve_model(p.tracer_mesh, name);
    name = model_name(p.tracer_mesh_hud);
    if (io(ar, "tracer_mesh_hud", io_tagged(archive_string_kind::ref_model, name)) && !w)
        resolve_model(p.tracer_mesh_hud, name);
    io(ar, "bullet_particles", io_tagged(archive_string_kind::particles, p.bullet_particles));
    io(ar, "impact_particles", io_tagged(archive_string_kind::particles, p.impact_particles));
    name = model_name(p.trail_mesh);
    if (io(ar, "trail_mesh", io_tagged(archive_string_kind::ref_model, name)) && !w)
        resolve_model(p.trail_mesh, name);
    io(ar, "trail_time", p.trail_time);
    io(ar, "trail_beg_scale_xy", p.trail_beg_scale_xy);
    io(ar, "trail_end_scale_xy", p.trail_end_scale_xy);
    io(ar, "wm_size", p.wm_size);
    io(ar, "k_monster_coef", p.k_monster_coef);
    material = w ? material_name(lib, p.material) : str_shared();
    if (io(ar, "ammo_material", material) && !w) p.material = lib.find(material);
    uint8_t stored = w ? ammo_params::flags_to_stored(p.flags) : uint8_t(0);
    if (io(ar, "flags0", io_bits8(stored)) && !w) p.flags = ammo_params::flags_from_stored(stored);
    io(ar, "k_disp", p.k_disp);
    io(ar, "buck_shot", p.buck_shot);
    io(ar, "type", p.type);
}

} // namespace

void ammo_params::load(param_reader& r, const game_mtl_library& materials) {
    io_block(r, *this, materials);
}

void ammo_params::save(archive_stream& w, const game_mtl_library& materials) const {
    // The cast lets a const block share the template with the reader; io_block's own assignments
    // to p are all guarded by !w.
    io_block(w, const_cast<ammo_params&>(*this), materials);
}
