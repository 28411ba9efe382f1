#include "urender/lighting/gi_volumes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/console/console_var.h"
#include "core/log/log.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"
#include "urender/lighting/screen_pass_set.h"
#include "urender/scene/frame_constants.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"

extern console_var<float> r_gi_volume, r_gi_snap_fwd;
extern console_var<int32_t> r_gi_pattern;

namespace {

constexpr float extent_x = 48.0f, extent_y = 24.0f, extent_z = 48.0f;
constexpr uint32_t gi_bbox_number = 32;

vec3f extent_of(float scale) {
    return {extent_x * scale, extent_y * scale, extent_z * scale};
}

vec3f cell_of(float scale) {
    const vec3f e = extent_of(scale);
    return {e.x / float(gi_volumes::size_x), e.y / float(gi_volumes::size_y),
            e.z / float(gi_volumes::size_z)};
}

} // namespace

gi_box gi_volume_box(const vec3f& position, const vec3f& direction, float volume_scale, float snap_forward) {
    const vec3f e = extent_of(volume_scale), c = cell_of(volume_scale);
    const float p[3] = {(position.x + direction.x * e.x * snap_forward) / c.x,
                        (position.y + direction.y * e.y * snap_forward) / c.y,
                        (position.z + direction.z * e.z * snap_forward) / c.z};
    const float ext[3] = {e.x, e.y, e.z}, cell[3] = {c.x, c.y, c.z};
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        const float centre = (std::floor(p[k]) + 0.5f) * cell[k];
        lo[k] = centre - 0.5f * ext[k];
        hi[k] = centre + 0.5f * ext[k];
    }
    gi_box b;
    b.min = {lo[0], lo[1], lo[2], 0.0f};
    b.max = {hi[0], hi[1], hi[2], 0.0f};
    return b;
}

uint32_t gi_construct_variation(int32_t pattern, uint32_t slot) {
    if (pattern >= 1 && pattern <= 4) return uint32_t(pattern - 1);
    return slot & 3;
}

std::string gi_merge_defines(uint32_t v) {
    const uint32_t a = v & 3, b = (v + 3) & 3, c = (v + 2) & 3, d = (v + 1) & 3;
    char s[256];
    std::snprintf(s, sizeof s,
                  "t_shr=$gi_r%u/t_shg=$gi_g%u/t_shb=$gi_b%u/t_shr0=$gi_r%u/t_shg0=$gi_g%u/t_shb0=$gi_b%u/"
                  "t_shr1=$gi_r%u/t_shg1=$gi_g%u/t_shb1=$gi_b%u/t_shr2=$gi_r%u/t_shg2=$gi_g%u/t_shb2=$gi_b%u",
                  a, a, a, b, b, b, c, c, c, d, d, d);
    return s;
}

vec4f gi_slot_offset(const gi_box& current, const gi_box& older, float volume_scale) {
    const vec3f e = extent_of(volume_scale);
    // (min_e - min_k) / cell / resolution is the shift over the whole extent.
    return {(current.min.x - older.min.x) / e.x, (current.min.y - older.min.y) / e.y,
            (current.min.z - older.min.z) / e.z, 0.0f};
}

uint32_t gi_written_after(uint32_t written, uint32_t last_frame, uint32_t frame) {
    // The same frame again or the next one keeps the ring; anything else (a gap, a frame counter
    // that went back) keeps only the slot filled now.
    const bool continuous = written != 0 && frame - last_frame <= 1u;
    return (continuous ? written & 15u : 0u) | (1u << (frame & 3));
}

void gi_merge_rows(const gi_box boxes[4], uint32_t written, uint32_t frame, float volume_scale,
                   vec4f rows[3]) {
    const uint32_t s = frame & 3;
    for (uint32_t k = 1; k <= 3; ++k) {
        const uint32_t older = (s + 4 - k) & 3;
        rows[k - 1] = gi_slot_offset(boxes[s], boxes[older], volume_scale);
        rows[k - 1].w = (written >> older) & 1u ? 1.0f : 0.0f;
    }
}

bool gi_volumes::create(screen_pass_host& host) {
    if (created_) return true;
    char name[32];
    bool all = true;
    static const char* const channels[3] = {"$gi_r%u", "$gi_g%u", "$gi_b%u"};
    for (uint32_t s = 0; s < 4; ++s)
        for (uint32_t k = 0; k < 3; ++k) {
            if (slots_[s][k]) continue;
            std::snprintf(name, sizeof name, channels[k], s);
            slots_[s][k] = host.screen_volume(name, screen_format_rgba16f, size_x, size_y, size_z);
            all = all && slots_[s][k];
        }
    static const char* const merged[4] = {"$gi_xa", "$gi_ra", "$gi_ga", "$gi_ba"};
    for (uint32_t k = 0; k < 4; ++k) {
        if (!accumulated_[k])
            accumulated_[k] = host.screen_volume(merged[k], screen_format_rgba16f, size_x, size_y, size_z);
        all = all && accumulated_[k];
    }
    for (uint32_t v = 0; v < 4; ++v) {
        if (!construct_fx_[v]) {
            std::snprintf(name, sizeof name, "gi_construct/variation=%u", v);
            construct_fx_[v] =
                host.screen_effect(name, "t_rsm_normals=$rsmn/t_rsm_depth=$smd/t_rsm_flux=$rsmf");
        }
        all = all && construct_fx_[v];
    }
    // The merge of the slot i + 2 for i = -2 .. 1: each slot its own binding of the four.
    for (int32_t i = -2; i <= 1; ++i) {
        const uint32_t slot = uint32_t(i + 2);
        if (!merge_fx_[slot])
            merge_fx_[slot] = host.screen_effect("gi_merge", gi_merge_defines(slot).c_str());
        all = all && merge_fx_[slot];
    }
    created_ = all;
    return all;
}

void gi_volumes::release() {
    for (auto& s : slots_)
        for (auto& t : s)
            t = nullptr;
    for (auto& t : accumulated_)
        t = nullptr;
    for (shader_instance*& fx : construct_fx_)
        if (fx) {
            fx->release();
            fx = nullptr;
        }
    for (shader_instance*& fx : merge_fx_)
        if (fx) {
            fx->release();
            fx = nullptr;
        }
    created_ = false;
    // New volumes hold nothing yet.
    written_ = 0;
}

void gi_volumes::update(uint32_t frame, const vec3f& position, const vec3f& direction) {
    scale_ = r_gi_volume.get();
    const uint32_t s = frame & 3;
    boxes_[s] = gi_volume_box(position, direction, scale_, r_gi_snap_fwd.get());
    current_ = boxes_[s];
}

void gi_volumes::bind(render_cmd_list& list, texture* a, texture* b, texture* c) {
    uint32_t* w = list.reserve_words(9);
    w[0] = rcmd_word(rcmd_set_targets);
    rcmd_put_handle(w + 1, a);
    rcmd_put_handle(w + 3, b);
    rcmd_put_handle(w + 5, c);
    rcmd_put_handle(w + 7, uint64_t(0));
}

void gi_volumes::clear(render_cmd_list& list) {
    uint32_t* w = list.reserve_words(5);
    w[0] = rcmd_word(rcmd_clear_color);
    const float zero[4] = {0, 0, 0, 0};
    std::memcpy(w + 1, zero, 16);
}

void gi_volumes::draw_slices(render_cmd_list& list) {
    // One screen-covering triangle a depth slice, its slice number in z: the geometry shader sends
    // each to its layer of the bound volumes.
    uint32_t first = 0;
    float* v = static_cast<float*>(list.reserve_data(3 * size_z, 12, &first));
    if (!v) return;
    static const float corners[6] = {-1, -1, 3, -1, -1, 3};
    for (uint32_t z = 0; z < size_z; ++z)
        for (uint32_t k = 0; k < 3; ++k) {
            float* p = v + (z * 3 + k) * 3;
            p[0] = corners[k * 2];
            p[1] = corners[k * 2 + 1];
            p[2] = float(z);
        }
    list.commit_data(3 * size_z, 12);
    list.set_streams(8, list.dynamic_buffer_handle(), nullptr);
    list.draw(rcmd_triangle_list, first, size_z);
}

void gi_volumes::construct(render_cmd_list& list, uint32_t frame, const matrix& rsm_view_projection) {
    if (!created_) return;
    const uint32_t s = frame & 3;
    // The slot starts empty each time it is filled.
    bind(list, slots_[s][0].get(), slots_[s][1].get(), slots_[s][2].get());
    clear(list);
    list.set_viewport(0, 0, size_x, size_y, 0.0f, 1.0f);
    last_variation_ = gi_construct_variation(r_gi_pattern.get(), s);
    const shader_instance* fill = construct_fx_[last_variation_];
    list.set_world(matrix::identity());
    list.set_view_matrix(matrix::identity());
    list.set_projection_matrix(rsm_view_projection);
    const vec4f box[2] = {boxes_[s].min, boxes_[s].max};
    record_shared_rows(list, gi_bbox_number, box, 2);
    if (fill->technique_by_name("construct") != shader_instance::no_technique) {
        list.set_effect(fill, "construct");
        draw_slices(list);
    } else if (!warned_) {
        warned_ = true;
        log_printf("! [render] light volumes: the fill has no 'construct' technique");
    }
    // The merge: this slot and those before it that hold a fill, each shifted to the current box.
    // The volumes start empty too, so nothing of an earlier frame's merge can stay in them.
    written_ = gi_written_after(written_, last_frame_, frame);
    last_frame_ = frame;
    bind(list, accumulated_[1].get(), accumulated_[2].get(), accumulated_[3].get());
    clear(list);
    vec4f offsets[3];
    gi_merge_rows(boxes_, written_, frame, scale_, offsets);
    record_shared_rows(list, gi_bbox_number, offsets, 3);
    const shader_instance* merge = merge_fx_[s];
    if (merge->technique_by_name("construct") != shader_instance::no_technique) {
        list.set_effect(merge, "construct");
        draw_slices(list);
    } else if (!warned_) {
        warned_ = true;
        log_printf("! [render] light volumes: the merge has no 'construct' technique");
    }
    // What the lit frame's merge reads the volumes through.
    record_shared_rows(list, gi_bbox_number, box, 2);
    ++fills_;
}
