/*
 * Loads painted ground as two tables and a triangle mesh, then turns a camera position into a sky.
 * A triangle carries a material index, the material names a preset, and the preset names an
 * environment for the manager. read fills the tables before the triangles because it checks their
 * material indices against them. Once loaded, follow_camera asks material_at what lies under the
 * eye and calls apply_material when the answer changes; without a mesh or a default material it
 * does nothing.
 */
#include "game/level/environment/visual_presets.h"

#include <cmath>
#include <new>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "game/level/environment/environment_records.h"
#include "physics/world/forms/mesh_builders.h"
#include "physics/world/forms/trimesh.h"

namespace {

constexpr float preset_largest_float = 3.4028235e38f;

// Nothing is returned: a field that cannot be read marks the record, and read tests rec.failed()
// after the call.
void io_preset(archive_stream& ar, visual_preset& p) {
    io(ar, "name", p.name);
    io(ar, "track", io_tagged(archive_string_kind::choose, p.track));
    io(ar, "color_cube", io_tagged(archive_string_kind::choose, p.color_cube));
    io(ar, "env_name", io_tagged(archive_string_kind::choose, p.env_name));
    io(ar, "env_blend_time", p.env_blend_time);
    io(ar, "envmap", io_tagged(archive_string_kind::choose, p.envmap));
    io(ar, "envmap_factor", io_color(p.envmap_factor));
}

void io_material(archive_stream& ar, visual_material& m) {
    io(ar, "name", m.name);
    io(ar, "preset", io_tagged(archive_string_kind::choose, m.preset));
    io(ar, "default", m.is_default);
}

} // namespace

bool visual_presets::load(archive_stream& ar) {
    unload();
    // A damaged file is reported once, by the line below that names it.
    ar.mute_failures();
    ref_ptr<archive_stream> section = ar.open_section(0, "visual");
    // A missing or empty section counts as loaded, with both tables empty and no mesh.
    if (!section || section->bytes_left(0) == 0) return true;
    uint32_t version = 0;
    if (!io(*section, "version", version) || version != 0) {
        log_printf("!G Invalid version of level environment.");
        return false;
    }
    if (read(*section)) return true;
    log_printf("!G Invalid level environment: the painted ground is damaged.");
    // read may have stopped with tables partly filled and default_ set.
    unload();
    return false;
}

bool visual_presets::read(archive_stream& s) {
    uint32_t count = 0;
    if (!io_array(s, 0, "presets", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            if (i == 0 && !presets_.resize(count)) return false;
            if (i >= presets_.size()) return false;
            io_preset(rec, presets_[i]);
            return !rec.failed();
        }))
        return false;
    if (!io_array(s, 0, "mtls", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            if (i == 0 && !materials_.resize(count)) return false;
            if (i >= materials_.size()) return false;
            io_material(rec, materials_[i]);
            return !rec.failed();
        }))
        return false;
    // The pointer goes into materials_, which must not be resized while default_ is set. If
    // several materials carry the flag, the last one wins.
    for (const visual_material& m : materials_)
        if (m.is_default) default_ = &m;

    u_vector32<vec3f> verts;
    // The bounds start inside out, so the first vertex sets both corners; with no vertices hi
    // stays below lo and no builder is made.
    vec3f lo{preset_largest_float, preset_largest_float, preset_largest_float},
        hi{-preset_largest_float, -preset_largest_float, -preset_largest_float};
    if (!io_array(s, 0, "verts", "rec_%04d", count, [&](archive_stream& rec, uint32_t) {
            vec3f v{};
            io(rec, "v", v);
            if (rec.failed() || !verts.push_back(v)) return false;
            lo = {std::fmin(lo.x, v.x), std::fmin(lo.y, v.y), std::fmin(lo.z, v.z)};
            hi = {std::fmax(hi.x, v.x), std::fmax(hi.y, v.y), std::fmax(hi.z, v.z)};
            return true;
        }))
        return false;
    grid_mesh_builder* builder = nullptr;
    if (hi.x >= lo.x && hi.y >= lo.y && hi.z >= lo.z) {
        builder = new (std::nothrow) grid_mesh_builder(lo, hi, 5000, 5000);
        if (!builder) return false;
    }
    const bool ok = io_array(s, 0, "tris", "rec_%04d", count, [&](archive_stream& rec, uint32_t) {
        uint16_t i0 = 0, i1 = 0, i2 = 0, m = 0;
        io(rec, "i0", i0);
        io(rec, "i1", i1);
        io(rec, "i2", i2);
        io(rec, "m", m);
        if (rec.failed()) return false;
        const uint32_t n = verts.size();
        // A triangle beyond the vertices or the materials has nothing to name.
        if (!builder || i0 >= n || i1 >= n || i2 >= n || m >= materials_.size()) return true;
        // m travels in the triangle's attribute, where material_at gets it back through
        // mesh_attribute_b.
        builder->add_triangle(verts[i0], verts[i1], verts[i2], 0, m);
        return true;
    });
    // A single triangle gives no mesh, yet the load succeeds and the ground counts as unpainted. A
    // damaged triangle list builds nothing, but still reaches the delete below.
    if (ok && builder && builder->vertex_count() >= 4 && builder->triangle_count() >= 2) {
        visual_mesh_ = new (std::nothrow) trimesh;
        if (visual_mesh_)
            visual_mesh_->build(builder->vertices(), builder->vertex_count(), builder->triangles(),
                                builder->triangle_count());
    }
    delete builder;
    return ok;
}

void visual_presets::unload() {
    delete visual_mesh_;
    visual_mesh_ = nullptr;
    default_ = nullptr;
    presets_.free();
    materials_.free();
    current_preset_ = -1;
    current_material_ = -1;
    // Makes the first frame after the next load apply a material even when the ground there is -1.
    applied_ = false;
}

int32_t visual_presets::material_at(const vec3f& position) const {
    if (!visual_mesh_) return -1;
    trimesh_query q;
    q.ray_flags = trimesh_ray_nearest;
    trimesh_ray_query(q, *visual_mesh_, {position.x, position.y, position.z, 0}, {0, -1, 0, 0},
                      preset_largest_float);
    if (q.results.empty()) return -1;
    const uint32_t m = mesh_attribute_b(q.results[0].attribute);
    return m < materials_.size() ? int32_t(m) : -1;
}

void visual_presets::apply_material(int32_t m, environment_manager* envs, uint32_t now_ms) {
    applied_ = true;
    current_material_ = m;
    const visual_material* mat =
        m >= 0 && uint32_t(m) < materials_.size() ? &materials_[uint32_t(m)] : default_;
    const str_shared wanted = mat ? mat->preset : str_shared("");
    const str_shared current =
        current_preset_ >= 0 ? presets_[uint32_t(current_preset_)].name : str_shared("");
    // Materials may share a preset: crossing from one to the other updates current_material_ but
    // does not restart the blend.
    if (wanted == current) return;
    // A name that matches no preset leaves -1 here and the sky as it was.
    current_preset_ = -1;
    for (uint32_t i = 0; i < presets_.size(); ++i)
        if (presets_[i].name == wanted) {
            current_preset_ = int32_t(i);
            break;
        }
    if (current_preset_ < 0 || !envs) return;
    const visual_preset& p = presets_[uint32_t(current_preset_)];
    // 0.0005 s is forced and 2 s is blended; -2 s is not forced, since its size is compared, but
    // set_description turns it into 0 ms.
    envs->set_by_name(p.env_name, p.env_blend_time, std::fabs(p.env_blend_time) < 0.001f, delegate(), now_ms);
}

void visual_presets::follow_camera(const vec3f& eye, environment_manager* envs, uint32_t now_ms) {
    if (!visual_mesh_ || !default_) return;
    // For materials -1, -1, 3, 3, -1 on successive frames, apply_material runs on the first, third
    // and fifth.
    const int32_t m = material_at(eye);
    // The first frame applies the default's preset on unpainted ground too, though -1 is where
    // the current material starts.
    if (m != current_material_ || !applied_) apply_material(m, envs, now_ms);
}
