/*
 * Turns render items into command words along three paths: one item at once, a list in metric
 * order, or a list grouped by its keys. state_ and layout_ remember the draw state and vertex
 * layout recorded last, so repeats are skipped; the list paths forget layout_ before they start,
 * and a path that has drawn leaves the state at 0. Items whose technique is instancing get no
 * world or draw of their own: their pointers gather in instances and go out together through
 * draw_instances.
 */
#include "urender/scene/render_lists.h"

#include <cmath>
#include <cstring>

#include "animation/skeleton/skeleton.h"
#include "core/containers/sort.h"
#include "core/math/matrix.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"
#include "urender/models/particle_visuals.h"
#include "urender/models/skinned_model.h"
#include "urender/models/visual.h"
#include "urender/shaders/shader_instance.h"

namespace {

constexpr uint32_t technique_instancing = 2;
constexpr uint32_t constant_object_light = 15;
constexpr uint32_t constant_depth_range = 51;

// Null without a shader or when the item's technique index is past the shader's table; callers
// then record no pass data and treat the item as not instanced.
const shader_technique* technique(const shader_instance* s, const render_item& it) {
    return s && it.technique < s->techniques.size() ? &s->techniques[it.technique] : nullptr;
}

void sort_by_metric(render_item** items, uint32_t n) {
    shell_sort(items, n, [](const render_item* a, const render_item* b) {
        // The float bits are compared as unsigned integers, which for non-negative metrics gives
        // the numeric order: 2.0 is 0x40000000, above 1.0 at 0x3F800000. A set sign bit would rank
        // a negative metric above every positive one.
        uint32_t x, y;
        std::memcpy(&x, &a->metric, 4);
        std::memcpy(&y, &b->metric, 4);
        return x > y;
    });
}

} // namespace

void list_drawer::record_constant(uint32_t number, const vec4f& v) {
    uint32_t* w = cmd_.reserve_words(6);
    w[0] = rcmd_word(rcmd_set_constant_vector);
    w[1] = number;
    std::memcpy(w + 2, &v, 16);
}

void list_drawer::set_draw_state(uint16_t state) {
    state_ = state;
    // Any other state is remembered but records nothing, so the projection and depth range in
    // force stay.
    if (state != 0 && state != state_near && state != state_parts) return;
    cmd_.set_projection_matrix(state == state_near ? near_projection : normal_projection);
    const uint32_t* vp = cmd_.viewport();
    // Both non-zero states that get here squeeze depth into 0 to 0.04, but only state_near also
    // takes the near projection. The viewport rectangle is recorded again unchanged. The constant
    // carries 0.04 and its sixteenth root, about 0.818.
    const bool near = state != 0;
    cmd_.set_viewport(vp[0], vp[1], vp[2], vp[3], 0.0f, near ? 0.04f : 1.0f);
    record_constant(constant_depth_range,
                    near ? vec4f{1, 1, std::pow(0.04f, 1.0f / 16.0f), 0.04f} : vec4f{1, 1, 1, 1});
}

void list_drawer::record_technique(const render_item& it, const shader_instance* s) {
    uint32_t* w = cmd_.reserve_words(4);
    w[0] = rcmd_word(rcmd_set_effect);
    // The handle fills w[1] and w[2], which is why the technique index goes into w[3].
    rcmd_put_handle(w + 1, s);
    w[3] = it.technique;
}

void list_drawer::record_pass_data(const render_item& it, const shader_instance* s, float metric) {
    const shader_technique* t = technique(s, it);
    if (t) cmd_.set_pass_data(t->binding_set, metric);
}

void list_drawer::record_world(const render_item& it) {
    if (!it.transform) {
        cmd_.set_world(matrix::identity());
        return;
    }
    // The part transform's rows are the columns of the 4 x 4 world; (0, 0, 0, 1) completes it.
    matrix m;
    // The indices swap here: the translation, column 3 of the part transform, lands in
    // m.m[3][0..2].
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r)
            m.m[c][r] = it.transform->m[r][c];
    m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
    m.m[3][3] = 1.0f;
    // A part that follows one bone is stored in that bone's space: the bone's pose places it in
    // the model, as the instanced draw does.
    if (it.type == visual_skinned_part) {
        const auto* p = static_cast<const skinned_part*>(it.v);
        const skeleton_instance* k = p->owner ? p->owner->get_skeleton() : nullptr;
        // With no bones or several, or without a skeleton, the item's transform stands alone.
        // Items without a transform returned earlier and never get a bone's pose.
        if (k && p->bones.size() == 1) m = matrix_mul(k->bone_matrix(p->bones[0]), m);
    }
    cmd_.set_world(m);
}

void list_drawer::record_layout(const render_item& it) {
    uint32_t layout = 0;
    if (it.type == visual_static_part || it.type == visual_skinned_part)
        layout = static_cast<const static_part*>(it.v)->vertex_format;
    else if (it.type == visual_particle_system)
        layout = 16;
    else
        return;
    // The streams are recorded only when the layout changes. Code that sets streams elsewhere must
    // be followed by a reset of layout_ to 0xFFFFFFFF, or this test would keep the wrong buffers
    // bound.
    if (layout == layout_) return;
    layout_ = layout;
    if (layout == 16)
        cmd_.set_streams(layout, particle_vertices, particle_indices);
    else
        cmd_.set_streams(layout, shared_vertices, shared_indices);
}

void list_drawer::draw_particles(const particle_system_visual& s, uint32_t slot) {
    particle_system_instance* k = s.instance();
    if (!k) return;
    // Held until the last run is copied, since both the particle array and its count are read
    // throughout the loop.
    lock_guard<spin_lock> g(k->lock);
    const particle_record* p = k->current_particles();
    if (!p || !k->count || !particle_vertices || !*particle_vertices) return;
    for (uint32_t at = 0; at < k->count; at += particle_run) {
        // A system of 10000 particles goes as runs of 4096, 4096 and 1808.
        const uint32_t run = k->count - at < particle_run ? k->count - at : particle_run;
        uint32_t first = 0;
        auto* out = static_cast<uint8_t*>(cmd_.reserve_data(run, 64, &first));
        if (!out) return;
        uint32_t copied = 0;
        for (uint32_t i = at; i < at + run; ++i) {
            if (particle_event_state(p[i]) >= particle_died) continue;
            std::memcpy(out + size_t(copied) * 64, &p[i], 64);
            ++copied;
        }
        // Room was reserved for the whole run, but dead particles were skipped and the rest packed
        // together, so only the copied records are committed. A run with none alive records no
        // draw.
        cmd_.commit_data(copied, 64);
        if (!copied) continue;
        // first counts 64-byte records, hence the product for the byte offset. The last argument
        // packs the copies into the low 16 bits and the record size above them: 100 particles give
        // 0x400064. particle_run keeps the count within its 16 bits.
        cmd_.draw_instanced(rcmd_triangle_list, 2, 0, 4, 0, first * 64, copied | (64u << 16));
        ++stats.draws[slot];
    }
}

void list_drawer::draw_geometry(const render_item& it, uint32_t slot) {
    if (it.type == visual_particle_system) {
        draw_particles(*static_cast<const particle_system_visual*>(it.v), slot);
        return;
    }
    if (it.type != visual_static_part && it.type != visual_skinned_part) return;
    const auto* p = static_cast<const static_part*>(it.v);
    if (!p->geometry || !p->triangles) return;
    uint32_t first = p->first_index(), count = p->triangles;
    // The alternative indices follow the main ones directly: with 100 triangles starting at index
    // 300 they begin at 600. Parts of another format, or without such a range, draw their main
    // triangles in these modes too.
    if ((render_mode == 2 || render_mode == 3) && p->vertex_format == 1 && p->alt_triangles) {
        first += 3 * p->triangles;
        count = p->alt_triangles;
    }
    cmd_.draw_indexed(rcmd_triangle_list, p->first_vertex(), p->vertices, first, count);
    ++stats.draws[slot];
    stats.vertices[slot] += p->vertices;
}

float list_drawer::screen_size(const render_item& it) const {
    vec3f c = it.v->center;
    if (it.transform) {
        const matrix_43T& t = *it.transform;
        c = vec3f{t.m[0][0] * c.x + t.m[0][1] * c.y + t.m[0][2] * c.z + t.m[0][3],
                  t.m[1][0] * c.x + t.m[1][1] * c.y + t.m[1][2] * c.z + t.m[1][3],
                  t.m[2][0] * c.x + t.m[2][1] * c.y + t.m[2][2] * c.z + t.m[2][3]};
    }
    // The size falls with the squared distance: factor 1 and radius 2 at distance 10 give about
    // 0.02. The small term keeps the result finite when the camera is at the centre.
    const vec3f d = camera - c;
    return it.v->size_factor * it.v->radius / (dot(d, d) + 0.00001f);
}

// An instancing technique's vertex shader reads its placement from the instance stream only, so
// every part it draws goes as a copy, one without a transform placed at the identity.
bool list_drawer::instanced(const render_item& it, const shader_instance* s) const {
    const shader_technique* t = technique(s, it);
    return t && (t->flags & technique_instancing) &&
           (it.type == visual_static_part || it.type == visual_skinned_part);
}

// Records everything an item needs and draws it, except for an instanced one: there it stops after
// the instance layout, and the caller must put the item in instances and call draw_instances. The
// flag chooses whether a changed draw state goes before or after the technique.
void list_drawer::per_item(const render_item& it, const shader_instance* s, bool draw_state_first) {
    if (draw_state_first && it.draw_state != state_) set_draw_state(it.draw_state);
    record_technique(it, s);
    if (!draw_state_first && it.draw_state != state_) set_draw_state(it.draw_state);
    record_pass_data(it, s, screen_size(it));
    if (instanced(it, s)) {
        record_instance_layout(it);
        return;
    }
    record_world(it);
    record_constant(constant_object_light, object_light(it));
    record_layout(it);
    draw_geometry(it, it.transform ? 1 : 0);
}

void list_drawer::draw_item(const render_item& it, shader_instance* s) {
    if (!it.v) return;
    s = s ? s : it.v->shader.get();
    per_item(it, s, true);
    if (instanced(it, s) && instances.push_back(const_cast<render_item*>(&it))) draw_instances();
    if (state_ != 0) set_draw_state(0);
}

void list_drawer::draw_list_ordered(render_item* items, uint32_t count) {
    if (!count) return;
    // Other drawing between two lists sets streams of its own.
    layout_ = 0xFFFFFFFF;
    // Pointers are sorted rather than the items, so the caller's array keeps its order. If the
    // reserve fails, nothing is drawn.
    u_vector<render_item*> order;
    if (!order.reserve(count)) return;
    for (uint32_t i = 0; i < count; ++i)
        if (!items[i].removed && items[i].v) order.push_back(&items[i]);
    sort_by_metric(order.data(), order.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        render_item& it = *order[i];
        const shader_instance* s = it.v->shader.get();
        per_item(it, s, false);
        if (!instanced(it, s)) continue;
        // This item and the ones right after it of the same keys and geometry go as one list.
        instances.push_back(&it);
        // Only neighbours join, which preserves the sorted order: geometry A, A, B, A goes as
        // three lists. Followers record no technique or pass data of their own, so their keys must
        // equal the first item's. i moves only after a successful push, leaving the item that
        // ended the run to the outer loop.
        while (i + 1 < order.size()) {
            const render_item& next = *order[i + 1];
            if (next.batch_key != it.batch_key || next.binding_key != it.binding_key ||
                next.type != it.type || !instanced(next, next.v->shader.get()) || !same_geometry(next, it) ||
                !instances.push_back(order[i + 1]))
                break;
            ++i;
        }
        draw_instances();
    }
    if (state_ != 0) set_draw_state(0);
}

void list_drawer::draw_list_with_ambient(u_vector<render_item>& list) {
    if (list.empty()) return;
    // The ordered drawer leaves its array alone, so the list is freed here.
    draw_list_ordered(list.data(), list.size());
    list.free();
}

void list_drawer::draw_list_grouped(u_vector<render_item>& list) {
    if (list.empty()) return;
    layout_ = 0xFFFFFFFF;
    const bool full_shading = render_mode < 2;
    if (full_shading) set_draw_state(state_near);
    const uint32_t n = list.size() < grouped_limit ? list.size() : grouped_limit;
    render_item* chunk[chunk_items];
    // Grouping works within one chunk of pointers on the stack: 1200 items go as 512, 512 and 176,
    // and a key found in two chunks has its technique recorded in both.
    for (uint32_t start = 0; start < n; start += chunk_items) {
        uint32_t count = 0;
        for (uint32_t i = start; i < n && i < start + chunk_items; ++i)
            if (!list[i].removed && list[i].v) chunk[count++] = &list[i];
        bool world_identity = false;
        // Each round draws every remaining item with the batch key and type of chunk[0], then
        // closes the gaps in order: keys A, B, A, C leave B, C. chunk[0] itself is always marked
        // removed, so count shrinks and the loop ends.
        while (count) {
            const render_item& first = *chunk[0];
            const shader_instance* s = first.v->shader.get();
            record_technique(first, s);
            if (first.draw_state != state_) set_draw_state(first.draw_state);
            // Each binding key among the items of this batch key and type, in order of appearance.
            for (uint32_t g = 0; g < count; ++g) {
                render_item& lead = *chunk[g];
                if (lead.removed || lead.batch_key != first.batch_key || lead.type != first.type) continue;
                const shader_technique* t = technique(lead.v->shader.get(), lead);
                const bool instanced = t && (t->flags & technique_instancing);
                // The metric is doubled for an item with an owner and for a placed item drawn
                // instanced: 0.3 is passed as 0.6.
                record_pass_data(lead, lead.v->shader.get(),
                                 (instanced && lead.transform) || lead.owner ? lead.metric * 2 : lead.metric);
                if (instanced) record_instance_layout(lead);
                for (uint32_t i = g; i < count; ++i) {
                    render_item& it = *chunk[i];
                    if (it.removed || it.batch_key != first.batch_key || it.type != first.type ||
                        it.binding_key != lead.binding_key)
                        continue;
                    if (instanced && (it.type == visual_static_part || it.type == visual_skinned_part) &&
                        instances.push_back(&it)) {
                        // Marked when queued, before it is drawn, so that no later lead or round
                        // picks it up again.
                        it.removed = 1;
                        continue;
                    }
                    record_layout(it);
                    if (it.transform) {
                        record_world(it);
                        world_identity = false;
                        if (full_shading) record_constant(constant_object_light, object_light(it));
                    } else if (!world_identity) {
                        // Static items share the identity world and a zero light until a rigid
                        // item's world replaces it.
                        cmd_.set_world(matrix::identity());
                        record_constant(constant_object_light, vec4f{0, 0, 0, 0});
                        world_identity = true;
                    }
                    draw_geometry(it, it.transform ? 1 : 0);
                    it.removed = 1;
                }
                // The queue must be emptied before the next binding key records its pass data, or
                // these copies would be drawn with it. The next static item then records the
                // identity world and zero light afresh.
                if (!instances.empty()) {
                    draw_instances();
                    world_identity = false;
                }
            }
            uint32_t kept = 0;
            for (uint32_t i = 0; i < count; ++i)
                if (!chunk[i]->removed) chunk[kept++] = chunk[i];
            count = kept;
        }
        if (state_ != 0) set_draw_state(0);
    }
    list.free();
}
