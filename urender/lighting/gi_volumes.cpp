/*
 * Keeps a ring of four small volume sets that follow the camera. Each frame update() clears and
 * places one set, and construct() then draws bounced sunlight into it and calls merge(), which
 * combines the ring in the accumulation volumes. The order matters: create() comes first, and a
 * frame's update() comes before its construct(), because construct() reads the box that update()
 * left in the slot. The free functions hold the arithmetic of placement, shifts and the sun's
 * view, and touch no shared state.
 */
#include "urender/lighting/gi_volumes.h"

#include <cmath>
#include <cstdio>

#include "urender/device/backend_api.h"
#include "urender/lighting/sun_cascades.h"
#include "urender/device/render_cmd_list.h"
#include "urender/shaders/shader_instance.h"

namespace {

// With volume_scale 1 a cell is 48 / 32 = 24 / 16 = 1.5 units on each axis, so cells are cubes;
// changing one extent or resolution alone would stretch them.
constexpr vec4f base_extent{48.0f, 24.0f, 48.0f, 0.0f};
constexpr vec4f resolution{float(gi_volumes::size_x), float(gi_volumes::size_y), float(gi_volumes::size_z),
                           0.0f};
// The %d takes the ring slot. gi_merge_defines() spells the same names out, so a change here has
// to be made there too, or the merge effects would ask for volumes that were never made.
constexpr const char* channel_names[3] = {"$gi_r%d", "$gi_g%d", "$gi_b%d"};
constexpr const char* accumulation_names[4] = {"$gi_xa", "$gi_ra", "$gi_ga", "$gi_ba"};

float cell_of(float extent, float res) {
    return res > 0.0f ? extent / res : 0.0f;
}

} // namespace

// Any pattern outside 1 to 4, negative ones included, falls back to the slot: pattern 3 gives
// variation 2 in every frame, while pattern 7 in slot 1 gives variation 1.
uint32_t gi_construct_variation(int32_t pattern, uint32_t slot) {
    if (pattern >= 1 && pattern <= 4) return uint32_t(pattern - 1);
    return slot & 3u;
}

std::string gi_merge_defines(uint32_t v) {
    // Adding 3, 2 and 1 before the mask steps back through the ring without going below zero: v =
    // 1 gives a = 1, b = 0, c = 3, d = 2. The masks also keep each number to one digit, so the
    // text is 164 characters long and fits the buffer.
    const uint32_t a = v & 3u, b = (v + 3u) & 3u, c = (v + 2u) & 3u, d = (v + 1u) & 3u;
    char text[320];
    std::snprintf(text, sizeof text,
                  "t_shr=$gi_r%u/t_shg=$gi_g%u/t_shb=$gi_b%u/t_shr0=$gi_r%u/t_shg0=$gi_g%u/t_shb0=$gi_b%u/"
                  "t_shr1=$gi_r%u/t_shg1=$gi_g%u/t_shb1=$gi_b%u/t_shr2=$gi_r%u/t_shg2=$gi_g%u/t_shb2=$gi_b%u",
                  a, a, a, b, b, b, c, c, c, d, d, d);
    return text;
}

gi_placement gi_place(const vec3f& position, const vec3f& direction, float volume_scale, float snap_fwd) {
    gi_placement g;
    g.extent = {base_extent.x * volume_scale, base_extent.y * volume_scale, base_extent.z * volume_scale,
                0.0f};
    g.cell = {cell_of(g.extent.x, resolution.x), cell_of(g.extent.y, resolution.y),
              cell_of(g.extent.z, resolution.z), 0.0f};
    const float e[3] = {g.extent.x, g.extent.y, g.extent.z};
    const float c[3] = {g.cell.x, g.cell.y, g.cell.z};
    const float pos[3] = {position.x, position.y, position.z};
    const float dir[3] = {direction.x, direction.y, direction.z};
    float p[3], n[3], lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        // Worked along x with scale 1, position 10, direction 1 and snap_fwd 0.25: p = (10 + 12) /
        // 1.5 = 14.67, n = 14, the centre is 14.5 * 1.5 = 21.75 and the box runs from -2.25 to
        // 45.75. A volume_scale of zero gives cell 0, and p stays 0 instead of dividing by it.
        p[i] = c[i] > 0.0f ? (pos[i] + dir[i] * e[i] * snap_fwd) / c[i] : 0.0f;
        // Floor, not truncation: -0.2 must go to -1, or the cell around zero would be twice as
        // wide as the others and the box would skip a step there.
        n[i] = std::floor(p[i]);
        const float centre = (n[i] + 0.5f) * c[i];
        lo[i] = centre - 0.5f * e[i];
        hi[i] = centre + 0.5f * e[i];
    }
    g.p = {p[0], p[1], p[2]};
    g.n = {n[0], n[1], n[2]};
    g.box_min = {lo[0], lo[1], lo[2], 0.0f};
    g.box_max = {hi[0], hi[1], hi[2], 0.0f};
    return g;
}

vec4f gi_slot_offset(const vec4f& min_e, const vec4f& min_k, const vec4f& cell) {
    // World units become cells, then a fraction of the volume: boxes 3 units apart along x with
    // cells of 1.5 are 2 texels apart, which is 2 / 32 = 0.0625.
    const auto shift = [](float a, float b, float c, float r) { return c > 0.0f ? (a - b) / c / r : 0.0f; };
    return {shift(min_e.x, min_k.x, cell.x, resolution.x), shift(min_e.y, min_k.y, cell.y, resolution.y),
            shift(min_e.z, min_k.z, cell.z, resolution.z), 0.0f};
}

matrix gi_rsm_matrix(const gi_placement& box, const vec3f& sun_direction, float offset) {
    const vec3f centre{(box.box_min.x + box.box_max.x) * 0.5f, (box.box_min.y + box.box_max.y) * 0.5f,
                       (box.box_min.z + box.box_max.z) * 0.5f};
    // The half diagonal does not depend on the sun's direction, so the map keeps its size as the
    // sun turns. At scale 1 it is half of sqrt(48² + 24² + 48²) = 72, that is 36 units.
    const float r = 0.5f * std::sqrt(box.extent.x * box.extent.x + box.extent.y * box.extent.y +
                                     box.extent.z * box.extent.z);
    const float len = std::sqrt(dot(sun_direction, sun_direction));
    // A sun direction of zero length counts as straight down, so the view is still defined.
    const vec3f d = len > 0.0f ? sun_direction * (1.0f / len) : vec3f{0.0f, -1.0f, 0.0f};
    const matrix view = sun_light_view(centre - d * offset, d);
    return matrix_mul(view, sun_ortho(-r, r, -r, r, 0.0f, offset + r));
}

bool gi_volumes::create(gi_volume_host& host) {
    // The effects are plain pointers that own a reference; making them a second time would
    // overwrite and leak them.
    if (created_) return true;
    char name[64];
    for (int32_t s = 0; s < 4; ++s)
        for (uint32_t ch = 0; ch < 3; ++ch) {
            std::snprintf(name, sizeof name, channel_names[ch], int(s));
            slots_[s].rgb[ch] = host.gi_target(name, format, size_x, size_y, size_z);
        }
    for (uint32_t i = 0; i < 4; ++i)
        accumulation_[i] = host.gi_target(accumulation_names[i], format, size_x, size_y, size_z);
    for (int32_t v = 0; v < 4; ++v) {
        std::snprintf(name, sizeof name, "gi_construct/variation=%d", int(v));
        construct_[v] = host.gi_effect(name, "t_rsm_normals=$rsmn/t_rsm_depth=$smd/t_rsm_flux=$rsmf");
    }
    // The merge of slot i + 2, for i from -2 on: slot 0 first.
    for (int32_t i = -2; i < 2; ++i) {
        const uint32_t s = uint32_t(i + 2);
        merge_[s] = host.gi_effect("gi_merge", gi_merge_defines(s).c_str());
    }
    created_ = true;
    return true;
}

void gi_volumes::release() {
    for (slot& sl : slots_) {
        for (ref_ptr<texture>& t : sl.rgb)
            t = ref_ptr<texture>();
        sl.placed = false;
    }
    for (ref_ptr<texture>& t : accumulation_)
        t = ref_ptr<texture>();
    // Each pointer is cleared as it is released, so calling this again, as the destructor does
    // after an explicit release, finds nothing left to let go.
    for (shader_instance*& fx : construct_)
        if (fx) fx->release(), fx = nullptr;
    for (shader_instance*& fx : merge_)
        if (fx) fx->release(), fx = nullptr;
    created_ = false;
}

void gi_volumes::update(backend_api& device, uint32_t frame, const gi_camera& camera, float volume_scale,
                        float snap_fwd) {
    if (!created_) return;
    const uint32_t s = gi_slot(frame);
    slot& sl = slots_[s];
    render_resource* targets[4] = {sl.rgb[0].get(), sl.rgb[1].get(), sl.rgb[2].get(), nullptr};
    // Clearing here and not in construct() empties the slot even in a frame whose construct()
    // draws nothing; otherwise light from four frames ago would be merged under the new box.
    if (targets[0]) {
        device.set_targets(targets);
        const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        device.clear_color(zero);
    }
    const gi_placement g = gi_place(camera.position, camera.direction, volume_scale, snap_fwd);
    extent_ = g.extent;
    cell_ = g.cell;
    // The box is stored twice: the slot's copy serves the merges of the next three frames, the
    // current one is what merge() leaves in the constants at its end.
    sl.box_min = current_min_ = g.box_min;
    sl.box_max = current_max_ = g.box_max;
    sl.placed = true;
}

bool gi_volumes::construct(backend_api& device, uint32_t frame, const matrix& rsm_view_projection,
                           int32_t pattern) {
    const uint32_t s = gi_slot(frame);
    const uint32_t v = gi_construct_variation(pattern, s);
    last_variation_ = v;
    slot& sl = slots_[s];
    shader_instance* fx = construct_[v];
    // All checks come before the first device call, so a false return leaves the device's state as
    // it was. The variation is already recorded by then.
    if (!created_ || !fx || !sl.rgb[0] || fx->technique_by_name("construct") == shader_instance::no_technique)
        return false;
    render_resource* targets[4] = {sl.rgb[0].get(), sl.rgb[1].get(), sl.rgb[2].get(), nullptr};
    device.set_targets(targets);
    device.set_viewport(0, 0, size_x, size_y, 0.0f, 1.0f);
    device.set_effect_by_name(fx, "construct");
    const matrix identity = matrix::identity();
    device.set_world_matrix(identity);
    const float rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    device.set_world_matrix43(rows);
    device.set_view_matrix(identity);
    // World and view are identity, so the projection matrix alone carries the sun's whole
    // view-projection.
    device.set_projection_matrix(rsm_view_projection);
    const vec4f box[2] = {sl.box_min, sl.box_max};
    device.set_constant_rows(bbox_constant, &box[0].x, 2);
    // Three vertices per instance and as many instances as the volume has slices, 32 in all.
    device.draw_vertices_instanced(rcmd_triangle_list, 3, size_z);
    ++constructs_;
    merge(device, s);
    return true;
}

void gi_volumes::merge(backend_api& device, uint32_t e) {
    vec4f offsets[3];
    for (uint32_t i = 0; i < 3; ++i) {
        // Counts back from the slot before e, in the order gi_merge_defines() names the older
        // volumes: e = 1 gives slots 0, 3 and 2. If the two orders differed, each volume would be
        // read with another one's shift.
        const uint32_t k = (e + 3u - i) & 3u;
        // A slot not filled yet lies where this one does: no shift, and it holds nothing.
        offsets[i] = slots_[k].placed ? gi_slot_offset(slots_[e].box_min, slots_[k].box_min, cell_)
                                      : vec4f{0, 0, 0, 0};
    }
    shader_instance* fx = merge_[e];
    if (fx && accumulation_[1] && fx->technique_by_name("construct") != shader_instance::no_technique) {
        render_resource* targets[4] = {accumulation_[1].get(), accumulation_[2].get(), accumulation_[3].get(),
                                       nullptr};
        device.set_targets(targets);
        device.set_viewport(0, 0, size_x, size_y, 0.0f, 1.0f);
        device.set_effect_by_name(fx, "construct");
        device.set_constant_rows(bbox_constant, &offsets[0].x, 3);
        device.draw_vertices_instanced(rcmd_triangle_list, 3, size_z);
    }
    // What reads the volumes afterwards finds them where this frame's box lies.
    const vec4f box[2] = {current_min_, current_max_};
    // The offsets went into the same constants, so the box is written again here, also when the
    // merge effect is missing.
    device.set_constant_rows(bbox_constant, &box[0].x, 2);
}
