/*
 * Walks the scene for one view and fills its lists with the visuals to draw. traverse_task follows
 * portals from the start sector, walks static geometry, then visits the spatial query's objects,
 * sorts the lists and raises done through complete_step. The querying thread stores entries in a
 * traversal_job, and pool slices claim them through a shared counter. Each slice gathers items in
 * a buffer of its own, which it flushes under the list locks. setup has to run before a traversal,
 * and wait or reset has to come before the context is reused.
 */
#include "urender/scene/scene_traversal.h"

#include "urender/lighting/light_server.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "core/containers/sort.h"
#include "core/math/matrix.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/named_lock.h"
#include "core/threading/thread.h"
#include "physics/world/queries/spatial_db.h"
#include "physics/world/forms/trimesh.h"
#include "platform/os/os_sync.h"
#include "urender/models/lod_select.h"
#include "urender/models/particle_visuals.h"
#include "urender/models/skinned_model.h"
#include "urender/models/visual.h"
#include "urender/scene/sectors.h"
#include "urender/settings/render_names.h"
#include "urender/shaders/shader_instance.h"

namespace {

// Bits of spatial_proxy::flags. The low 16 bits of kind_mask are matched against the same word, so
// entry_light is also the 4 that traverse_task tests there.
constexpr uint16_t entry_frustum_always = 0x2;
constexpr uint16_t entry_light = 0x4;
constexpr uint16_t entry_water = 0x8;
constexpr uint16_t entry_not_camera = 0x10;
constexpr uint16_t entry_reflection_only = 0x20;
constexpr uint16_t entry_sector_stale = 0x8000;

// take_batch pushes one slice per 128 stored entries, as far as the worker count allows. A slice
// visits about 256 before it goes back to the pool.
constexpr uint32_t slice_hand_out = 128;
constexpr uint32_t slice_visits = 256;
constexpr uint32_t job_entries = 4096;

// Indices into shader_instance::pass_index; technique_of turns them into a technique number.
enum pass_slot : uint32_t {
    pass_normal = 1,
    pass_simple = 2,
    pass_reflected = 3,
    pass_shadow = 4,
    pass_shadow_rsm = 5,
    pass_forward = 6,
    pass_distort = 7,
};

// Several slices may reach the same visual or entry at once, so these plain fields are read and
// written atomically. No order is needed, since the values only steer when something is tested
// again.
uint32_t relaxed_load(const uint32_t& v) {
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
void relaxed_store(uint32_t& v, uint32_t x) {
    __atomic_store_n(&v, x, __ATOMIC_RELAXED);
}

// One bit per plane, so 6 planes give 63. The branch avoids shifting by 32, which is undefined,
// and a frustum without planes gives 0, which walk_visual takes as "do not test".
uint32_t full_mask(const frustum& f) {
    return f.count >= 32 ? 0xFFFFFFFFu : (1u << f.count) - 1u;
}

float dist2(const vec3f& a, const vec3f& b) {
    const vec3f d = a - b;
    return dot(d, d);
}

// world is meaningful only while transform is set, so the pointer decides which space the centre
// is in.
vec3f world_centre(const visual_walk& w, const visual& v) {
    return w.transform ? transform_point(v.center, w.world) : v.center;
}

// Plain queries skip the distance and occlusion tests in visit. The other two make both, and only
// variant_lights hands lights on instead of looking for a renderable.
enum variant { variant_plain, variant_occlusion, variant_lights };

// Entries past the first block wait in further blocks, so that a long query still feeds the
// workers instead of leaving the traversing thread to visit them alone.
struct entry_block {
    spatial_proxy* entries[job_entries];
};

// State shared between one query and its slices. Slices hold a bare pointer to it, so it has to
// live until in_flight is back at zero.
struct traversal_job {
    // Counts the inline block too: 16 blocks of 4096 hold 65536 entries, 15 of them allocated when
    // first needed.
    static constexpr uint32_t max_blocks = 16;

    ~traversal_job() {
        for (entry_block* b : more)
            delete b;
    }
    // Index 5000 lies in block 1 at place 904, that is in more[0]. The block must exist already,
    // which room sees to before the index is stored.
    spatial_proxy*& entry(int32_t i) {
        const uint32_t b = uint32_t(i) / job_entries, at = uint32_t(i) % job_entries;
        return b == 0 ? entries[at] : more[b - 1]->entries[at];
    }
    // Room for one more entry at the stored count; false when no block can be had.
    bool room(int32_t stored) {
        const uint32_t b = uint32_t(stored) / job_entries;
        if (b == 0) return true;
        if (b >= max_blocks) return false;
        // A failed allocation is no error here: room answers false and take_batch visits the entry
        // itself.
        if (!more[b - 1]) more[b - 1] = new (std::nothrow) entry_block;
        return more[b - 1] != nullptr;
    }

    render_context* c = nullptr;
    variant kind = variant_plain;
    float min_size = 0.0f;
    float max_distance = 1e30f;
    spatial_proxy* entries[job_entries];
    entry_block* more[max_blocks - 1] = {};
    // The counters on lines of their own: every claim writes next, every batch stored.
    alignas(64) std::atomic<int32_t> stored{0};
    // Number of entries for which slices have been pushed so far, in steps of slice_hand_out.
    int32_t handed = 0; // written by the querying thread alone, beside its other counter
    // Index of the last claimed entry, not of the next free one, hence the start at -1.
    alignas(64) std::atomic<int32_t> next{-1};
    // Slices pushed and not yet finished. A slice that pushes itself again keeps its one count.
    alignas(64) std::atomic<int32_t> in_flight{0};
    // The caller's visits of entries no block holds: batched like a slice's, so the caller does
    // not take a list lock per item while the slices flush.
    item_buffer overflow;
};

// The entry's cached sector, looked up again when it was marked stale.
void refresh_sector(render_context& c, spatial_proxy& e) {
    if (!(e.flags.load(std::memory_order_relaxed) & entry_sector_stale)) return;
    const sectors* s = c.level_sectors;
    // 0xFFFF stands for "no sector found"; the entry then keeps the sector it had.
    uint16_t id = 0xFFFF;
    if (s && c.scene && c.scene->source) {
        trimesh_query q;
        if (const sector* found = s->sector_at(q, c.scene->source->sector_point(e))) id = uint16_t(found->id);
    }
    // Flag and sector change together under the lock. The flag goes even when the lookup found
    // nothing, so the search is not repeated until the entry is marked again.
    e.bounds_lock.lock();
    e.flags.fetch_and(uint16_t(~entry_sector_stale), std::memory_order_relaxed);
    if (id != 0xFFFF) e.sector = id;
    e.bounds_lock.unlock();
}

// Walks against w.current alone, without asking for sectors; the caller must have set w.current,
// as the part loop dereferences it.
void walk_whole(render_context& c, visual_walk& w, renderable* r) {
    // Drawn part by part: each part on its own, the chain not followed.
    if (r->flags & renderable::drawn_by_parts) {
        // A non-zero draw state is mixed into each item's batch key and also makes collect_camera
        // skip the occlusion test per visual. It has to return to 0 below, or later walks with the
        // same w would inherit it.
        w.draw_state = 0xCDCDCDCD;
        w.owner = r;
        for (uint32_t i = 0; r->parts && i < r->part_count; ++i) {
            w.set_transform(&r->parts[i].transform);
            walk_visual(c, w, r->parts[i].v, full_mask(*w.current));
        }
        w.owner = nullptr;
        w.transform = nullptr;
        w.draw_state = 0;
        return;
    }
    walk_renderable(c, w, r);
}

void file_item(render_context& c, visual_walk& w, uint32_t list, const render_item& it) {
    if (w.buffer)
        w.buffer->add(c, list, it);
    else
        c.append(list, it);
}

// Runs one entry through the tests, cheap ones first, and walks its renderable. With type_test
// false the kind bits are ignored, as for the camera's own entity; with no buffer, items go to the
// lists one lock at a time.
void visit(traversal_job& j, spatial_proxy* e, bool type_test, item_buffer* buffer = nullptr) {
    render_context& c = *j.c;
    const uint16_t flags = e->flags.load(std::memory_order_relaxed);
    if (type_test && !(c.kind_mask & 0xFFFF & flags)) return;
    const vec4f sphere{e->centre.x, e->centre.y, e->centre.z, e->radius};
    if (c.view.sphere_test && !c.view.sphere_test(c.view, sphere)) return;
    const float d2 = dist2(e->centre, xyz(c.camera_position));
    // Radius over squared distance: radius 2 at distance 10 gives about 0.02. The small addend
    // keeps the division defined when the camera sits on the centre.
    if (e->radius / (d2 + 0.00001f) < j.min_size) return;
    if (j.kind != variant_plain) {
        // Measured to the near side of the sphere: at distance 110 with radius 15 the entry counts
        // as 95 away.
        if (std::sqrt(d2) - e->radius > j.max_distance) return;
        occlusion_test* occ = c.scene ? c.scene->occlusion : nullptr;
        const uint32_t frame = c.scene ? c.scene->frame : 0;
        // While the stored frame lies ahead, the last result stands and the entry passes as
        // visible without a test.
        if (occ && relaxed_load(e->next_occlusion_test) <= frame) {
            vec3f lo = e->centre - vec3f{e->radius, e->radius, e->radius};
            vec3f hi = e->centre + vec3f{e->radius, e->radius, e->radius};
            if (c.scene->source) c.scene->source->world_box(*e, lo, hi);
            vec3f centre, half;
            occlusion_box(lo, hi, nullptr, c.occlusion_transform, centre, half);
            if (!(buffer ? occ->visible_after(centre, half, buffer->occlusion)
                         : occ->visible(centre, half))) {
                // A hidden entry is tested again in the very next frame, so that it does not stay
                // missing once it comes into view.
                relaxed_store(e->next_occlusion_test, frame + 1);
                return;
            }
            // A visible entry rests for a while, and the random part spreads the retests over
            // frames. At frame 100 with a remainder of 7 the next test falls in frame 110.
            relaxed_store(e->next_occlusion_test, frame + 3 + scene_random(c) % 12);
        }
    }
    // Has to come before e->sector is read for the portal walk at the end.
    refresh_sector(c, *e);
    // A light ends here whether or not anyone takes it, so it is not drawn as a renderable in this
    // variant.
    if (j.kind == variant_lights && (flags & entry_light) && !(flags & (entry_water | entry_not_camera))) {
        // Only the light server's instances carry the light kind (entities never set it).
        if (c.scene && c.scene->lights)
            c.scene->lights->visit(static_cast<light_instance&>(*e));
        else if (c.scene && c.scene->source)
            c.scene->source->visible_light(*e);
        return;
    }
    renderable* r = c.scene && c.scene->source ? c.scene->source->renderable_of(*e) : nullptr;
    if (j.kind != variant_plain) {
        if (flags & entry_water) return; // water surfaces draw with their own views
        if (flags & entry_not_camera) return;
    } else if ((flags & entry_reflection_only) && c.kind != view_reflection && c.kind != view_shadow &&
               c.kind != view_rsm) {
        // Such entries show only in mirrors; their shadows fall into every view.
        return;
    }
    if (!r) return;
    // What the player's view shows gets its visible-frame work and its near-view updates.
    if (c.kind == view_camera) c.scene->source->seen(*e, *r);
    visual_walk w;
    w.buffer = buffer;
    w.current = &c.view;
    const vec3f eye = xyz(c.eye);
    // A view over every sector (a sun cascade) walked no portals: its own frustum is the test.
    if ((flags & entry_frustum_always) || (c.flags & rctx_all_sectors) ||
        dist2(eye, e->centre) < e->radius * e->radius) {
        walk_whole(c, w, r);
        return;
    }
    // An entry without a sector is left out of views that walk portals, unless one of the
    // conditions above let it through.
    if (e->sector != 0xFFFF) walk_through_sector(c, w, sphere, r, e->sector);
}

// Claims up to `want` entries that are stored already; the counter never passes the stored count,
// so an entry is never skipped by a slice that ran ahead of the query.
bool claim(traversal_job& j, int32_t want, int32_t& first, int32_t& n) {
    // With next at 63, stored at 100 and want 32, 36 entries are left; next moves to 95 and the
    // caller gets 64 to 95. A failed exchange reloads cur, and stored is read afresh because the
    // query may have added entries meanwhile.
    int32_t cur = j.next.load(std::memory_order_acquire);
    for (;;) {
        // Pairs with the release store in take_batch: whoever sees the count also sees the entries
        // and the blocks behind it.
        const int32_t stored = j.stored.load(std::memory_order_acquire);
        const int32_t left = stored - (cur + 1);
        if (left <= 0) return false;
        n = left < want ? left : want;
        if (j.next.compare_exchange_weak(cur, cur + n, std::memory_order_acq_rel)) {
            first = cur + 1;
            return true;
        }
    }
}

// The limit is checked between claims, not within one, so a slice can pass it by up to 31 entries.
// Running out of stored entries ends the loop as well, even if the query is still adding more.
void visit_claimed(traversal_job& j, item_buffer* buffer, uint32_t limit) {
    constexpr int32_t claim_size = 32;
    int32_t first = 0, n = 0;
    for (uint32_t visited = 0; visited < limit && claim(j, claim_size, first, n); visited += uint32_t(n))
        for (int32_t i = 0; i < n; ++i)
            visit(j, j.entry(first + i), true, buffer);
}

void job_slice(void* arg) {
    auto* j = static_cast<traversal_job*>(arg);
    item_buffer buffer;
    visit_claimed(*j, &buffer, slice_visits);
    // Must precede the count-down of in_flight: once that reaches zero the lists may be sorted,
    // and items flushed later would miss it.
    buffer.flush(*j->c);
    // A slice that used its turn while entries wait comes back as a new task, so that a few slices,
    // one per worker, carry the whole query without a task per 128 entries.
    taskpool* tasks = j->c->scene ? j->c->scene->tasks : nullptr;
    if (tasks && j->next.load(std::memory_order_acquire) + 1 < j->stored.load(std::memory_order_acquire)) {
        tasks->push(task{&job_slice, j}, task_urgent);
        return;
    }
    // The last use of j in a slice, since query_objects deletes the job once the count is zero.
    j->in_flight.fetch_sub(1, std::memory_order_acq_rel);
}

// Called back by the spatial query with each batch. It stores the entries first, publishes the new
// count, then pushes slices for them.
void take_batch(void* user, spatial_batch& batch, uint32_t count) {
    auto* j = static_cast<traversal_job*>(user);
    if (!count) return;
    // Relaxed is enough, as this thread is the only one that writes the count.
    int32_t stored = j->stored.load(std::memory_order_relaxed);
    uint32_t kept = 0;
    for (; kept < count && j->room(stored); ++kept)
        j->entry(stored++) = batch.entries[kept];
    // One release store publishes the whole batch; until then claim cannot hand out the new
    // entries.
    j->stored.store(stored, std::memory_order_release);
    // What no block holds is visited at once on this thread.
    for (uint32_t i = kept; i < count; ++i)
        visit(*j, batch.entries[i], true, &j->overflow);
    taskpool* tasks = j->c->scene ? j->c->scene->tasks : nullptr;
    if (!tasks) return;
    // No more slices at once than there are workers to run them: each takes entries until the
    // counter runs out.
    const int32_t most = tasks->workers();
    // With 300 stored and nothing handed out, slices are pushed at 0 and at 128, then 256 + 128
    // exceeds 300 and the loop stops. The remainder is left to running slices, the next batch or
    // the querying thread.
    while (j->handed + int32_t(slice_hand_out) < j->stored.load(std::memory_order_relaxed) &&
           j->in_flight.load(std::memory_order_acquire) < most) {
        // Counted before the push, or a fast slice could count down first and the wait in
        // query_objects could end too early.
        j->in_flight.fetch_add(1, std::memory_order_acq_rel);
        tasks->push(task{&job_slice, j}, task_urgent);
        j->handed += int32_t(slice_hand_out);
    }
}

// Runs the spatial query, shares the visits with the pool and returns only when every slice has
// finished, so the lists are complete for this query afterwards.
void query_objects(render_context& c, variant kind) {
    const scene_setup* s = c.scene;
    if (!s || !s->objects) return;
    auto* j = new traversal_job;
    j->c = &c;
    j->kind = kind;
    j->min_size = c.discard_size * 1.4142f;
    j->max_distance = kind == variant_lights ? s->far_distance : 1e30f;
    spatial_batch_callback cb{j, &take_batch};
    const vec3f cam = xyz(c.camera_position);
    s->objects->frustum_query(cb, 0, c.kind_mask & 0xFFFF, c.view, &cam, j->min_size, j->max_distance);
    j->overflow.flush(c);
    // Visited by pointer and without the kind test, so it takes part even if its kind was not
    // asked for.
    if ((c.flags & rctx_camera_entity) && s->camera_entity) visit(*j, s->camera_entity, false);
    // This thread takes its share through the same counter instead of idling while the slices
    // run; slices that start late find the counter at the end and count themselves out.
    visit_claimed(*j, &j->overflow, 0xFFFFFFFFu);
    j->overflow.flush(c);
    // Also keeps the job alive for slices still running; only after this may it be deleted.
    help_tasks_while(s->tasks, [&] { return j->in_flight.load(std::memory_order_acquire) > 0; });
    delete j;
}

void walk_static_geometry(render_context& c) {
    const sectors* s = c.level_sectors;
    if (!s) return;
    visual_walk w;
    if (!(c.flags & rctx_all_sectors)) {
        // Each pair joins a sector to one frustum through which it is seen, so a sector behind two
        // portals is walked twice. A visual filed twice gets the same metric both times, and
        // finish_list drops it where the two end up side by side.
        for (const sector_bucket& b : c.buckets)
            for (uint16_t i = 0; i < b.count; ++i) {
                // Marked even if the sector has no geometry, because walk_through_sector asks for
                // visibility before it draws objects there.
                c.mark_sector_visible(b.pairs[i].sector);
                const sector* sec = s->sector_by_id(b.pairs[i].sector);
                if (!sec || !sec->geometry) continue;
                w.current = &c.portal_frustums[b.pairs[i].frustum];
                walk_visual(c, w, sec->geometry.get(), full_mask(*w.current));
            }
        return;
    }
    // Geometry needs no marks in this mode, but objects may still be visited sector by sector.
    if (c.flags & rctx_objects)
        for (const sector_bucket& b : c.buckets)
            for (uint16_t i = 0; i < b.count; ++i)
                c.mark_sector_visible(b.pairs[i].sector);
    // Every sector is walked once against the view's own frustum, whatever the portals showed.
    w.current = &c.view;
    for (uint32_t i = 0; i < s->sector_count(); ++i)
        if (const sector* sec = s->sector_by_id(i))
            if (sec->geometry) walk_visual(c, w, sec->geometry.get(), full_mask(c.view));
}

// Calls the completion until it answers true, at most four times. Between tries it goes back to
// the pool as a new task, or loops on the spot when there is no pool.
void complete_step(void* arg) {
    auto* c = static_cast<render_context*>(arg);
    for (;;) {
        // The fourth refusal raises the count to 4 and the traversal counts as done all the same;
        // refire_completion recognises that state by the 4.
        if (!c->completion || c->completion->complete(*c, 0, 0) || ++c->completion_tries > 3) {
            // Whoever waits may reuse the context from here on, so nothing may touch c after this
            // store.
            c->done.store(1, std::memory_order_release);
            return;
        }
        taskpool* tasks = c->scene ? c->scene->tasks : nullptr;
        if (tasks) {
            tasks->push(task{&complete_step, c}, task_urgent);
            return;
        }
    }
}

// Answers no_technique for a missing shader, a slot with the high bit set or an index past the
// techniques. Callers must check for it before item_for, which uses shader and index unchecked.
uint8_t technique_of(const visual& v, uint32_t slot) {
    const shader_instance* s = v.shader.get();
    if (!s) return shader_instance::no_technique;
    const uint8_t t = s->pass_index[slot];
    if ((t & 0x80) || t >= s->techniques.size()) return shader_instance::no_technique;
    return t;
}

render_item item_for(const visual_walk& w, visual* v, uint8_t t, float metric) {
    const shader_technique& st = v->shader->techniques[t];
    render_item it;
    it.v = v;
    it.owner = w.owner;
    it.transform = w.transform;
    it.type = v->type_word & 0x7F;
    // A draw state of 0 leaves the technique's key as it is; another one changes the key, so the
    // same technique yields different keys with and without it.
    it.batch_key = st.pass_state ^ w.draw_state;
    it.binding_key = st.binding_set ? st.binding_key : 0;
    it.metric = metric;
    it.technique = t;
    it.draw_state = uint16_t(w.draw_state & 0xFFFF);
    return it;
}

void collect_camera(render_context& c, visual_walk& w, visual* v) {
    const vec3f centre = world_centre(w, *v);
    const float d2 = dist2(xyz(c.camera_position), centre) + 0.00001f;
    const float far = std::sqrt(d2) - v->radius;
    const float size = v->radius * v->size_factor / d2;
    const uint32_t frame = c.scene ? c.scene->frame : 0;
    // Written as a negated comparison so that a size that is not a number is dropped too. A visual
    // already found hidden in this frame is not tested a second time.
    if (!(size > c.discard_size) || relaxed_load(v->last_occluded_frame) == frame) return;
    // A visual seen earlier in this frame, say through another portal, needs no new test.
    if (relaxed_load(v->last_visible_frame) != frame && w.draw_state == 0) {
        occlusion_test* occ = c.scene ? c.scene->occlusion : nullptr;
        // Without an occlusion test, or before the retest is due, the visual counts as visible.
        if (!occ || frame < relaxed_load(v->next_occlusion_test)) {
            relaxed_store(v->last_visible_frame, frame);
        } else {
            vec3f at, half;
            occlusion_box(xyz(v->box_min), xyz(v->box_max), w.transform, c.occlusion_transform, at, half);
            if (!(w.buffer ? occ->visible_after(at, half, w.buffer->occlusion) : occ->visible(at, half))) {
                relaxed_store(v->last_occluded_frame, frame);
                relaxed_store(v->next_occlusion_test, frame + 1);
                return;
            }
            relaxed_store(v->last_visible_frame, frame);
            // The next test comes 2 to 6 frames later: at frame 100 with a remainder of 3 it is
            // frame 105.
            relaxed_store(v->next_occlusion_test, frame + 2 + scene_random(c) % 5);
        }
    }
    // far is taken from the near side of the sphere, so a large visual keeps the normal technique
    // until all of it is beyond the distance.
    const uint8_t t = technique_of(*v, far <= c.far_technique_distance ? pass_normal : pass_simple);
    // Bit 0 of the technique's flags picks list 1 over list 0. The passes below are independent of
    // this one, so a visual can file up to three items.
    if (t != shader_instance::no_technique)
        file_item(c, w, v->shader->techniques[t].flags & 1 ? 1 : 0, item_for(w, v, t, size));
    // The forward and distort lists carry squared distance as their metric. As finish_list sorts
    // downwards, the farthest comes first: 400 for distance 20 goes before 25 for distance 5.
    const uint8_t fwd = technique_of(*v, pass_forward);
    if (fwd != shader_instance::no_technique) file_item(c, w, 2, item_for(w, v, fwd, d2));
    const uint8_t dis = technique_of(*v, pass_distort);
    if (dis != shader_instance::no_technique) file_item(c, w, 3, item_for(w, v, dis, d2));
}

void collect_other(render_context& c, visual_walk& w, visual* v, uint32_t slot) {
    if (c.kind != view_reflection && (v->type_word & 0x1000)) return;
    const vec3f centre = world_centre(w, *v);
    const float d2 = dist2(xyz(c.camera_position), centre) + 0.00001f;
    // The factor makes these views stricter than the camera's: a visual must be three times as
    // large to pass the same discard_size.
    const float size = v->radius * v->size_factor / d2 * 0.33333334f;
    if (!(size > c.discard_size)) return;
    const uint8_t t = technique_of(*v, slot);
    if (t == shader_instance::no_technique) return;
    float metric = size;
    // Shadow and RSM items are ordered by their size as seen from the view's own eye, while the
    // discard test above measured from camera_position.
    if (c.kind != view_reflection)
        metric = v->radius * v->size_factor / (dist2(xyz(c.eye), centre) + 0.00001f);
    file_item(c, w, 0, item_for(w, v, t, metric));
}

} // namespace

vec3f render_object_source::sector_point(spatial_proxy& entry) {
    // refresh_sector looks up the entry's sector at this point.
    return entry.centre;
}

void occlusion_box(const vec3f& lo, const vec3f& hi, const matrix_43T* t, const matrix& m, vec3f& centre,
                   vec3f& half) {
    // Works on centre and half size instead of eight corners. A half size of (4, 1, 1) turned 45
    // degrees about z becomes about (3.54, 3.54, 1), which still holds the turned box.
    vec3f c = (lo + hi) * 0.5f, h = (hi - lo) * 0.5f;
    // Each placement widens the box by the absolute values of its axes (row vectors for m, column
    // vectors for the part transform), so a turned box stays inside its new box.
    if (t) {
        const vec3f pc = c, ph = h;
        float out_c[3], out_h[3];
        for (int r = 0; r < 3; ++r) {
            out_c[r] = t->m[r][0] * pc.x + t->m[r][1] * pc.y + t->m[r][2] * pc.z + t->m[r][3];
            out_h[r] =
                std::fabs(t->m[r][0]) * ph.x + std::fabs(t->m[r][1]) * ph.y + std::fabs(t->m[r][2]) * ph.z;
        }
        c = {out_c[0], out_c[1], out_c[2]};
        h = {out_h[0], out_h[1], out_h[2]};
    }
    centre = transform_point(c, m);
    float out_h[3];
    for (int col = 0; col < 3; ++col)
        out_h[col] =
            std::fabs(m.m[0][col]) * h.x + std::fabs(m.m[1][col]) * h.y + std::fabs(m.m[2][col]) * h.z;
    half = {out_h[0], out_h[1], out_h[2]};
}

uint32_t scene_random(const render_context& c) {
    // Without a shared state the answer is 0, so retests simply use the shortest interval.
    std::atomic<uint32_t>* x = c.scene ? c.scene->random : nullptr;
    if (!x) return 0;
    // A lost update between threads only moves a retest.
    const uint32_t v = x->load(std::memory_order_relaxed) * 214013u + 2531011u;
    x->store(v, std::memory_order_relaxed);
    // Gives 0 to 32767 from the upper bits, the low ones of such a generator having short cycles.
    // A state of 0 becomes 2531011 and yields 38.
    return (v >> 16) & 0x7FFF;
}

void visual_walk::set_transform(const matrix_43T* t) {
    transform = t;
    // world keeps its old content here, which is why readers check transform first.
    if (!t) return;
    // Rows 0 to 2 hold the axes, scaled to unit length; the fourth column carries the translation.
    for (int r = 0; r < 3; ++r) {
        // Column r of the part transform becomes row r of world, because the two matrix types use
        // opposite vector conventions.
        const vec3f axis{t->m[0][r], t->m[1][r], t->m[2][r]};
        const float l = length(axis);
        // An axis of length zero becomes a zero row instead of dividing by zero. Scale is lost in
        // world; occlusion_box takes the original transform and keeps it.
        const float k = l > 0.0f ? 1.0f / l : 0.0f;
        world.m[r][0] = axis.x * k, world.m[r][1] = axis.y * k, world.m[r][2] = axis.z * k, world.m[r][3] = 0;
    }
    world.m[3][0] = t->m[0][3], world.m[3][1] = t->m[1][3], world.m[3][2] = t->m[2][3], world.m[3][3] = 1;
}

void item_buffer::add(render_context& c, uint32_t list, const render_item& it) {
    if (list >= render_context::list_count) return;
    // A full buffer is emptied into the list under one lock, then the new item starts it afresh.
    if (count[list] == capacity) {
        const uint32_t n = count[list];
        count[list] = 0;
        c.list_locks[list].lock();
        // Items beyond max_list_items are dropped silently, here as in flush and append.
        for (uint32_t i = 0; i < n && c.lists[list].size() < render_context::max_list_items; ++i)
            c.lists[list].push_back(items[list][i]);
        c.list_locks[list].unlock();
    }
    items[list][count[list]++] = it;
}

void item_buffer::flush(render_context& c) {
    for (uint32_t l = 0; l < render_context::list_count; ++l) {
        // Lists with nothing buffered cost no lock.
        if (!count[l]) continue;
        c.list_locks[l].lock();
        for (uint32_t i = 0; i < count[l] && c.lists[l].size() < render_context::max_list_items; ++i)
            c.lists[l].push_back(items[l][i]);
        c.list_locks[l].unlock();
        count[l] = 0;
    }
}

// The path without a buffer, with one lock per item. The static walk uses it, and so does the
// camera entity's visit.
void render_context::append(uint32_t list, const render_item& item) {
    if (list >= list_count) return;
    list_locks[list].lock();
    if (lists[list].size() < max_list_items) lists[list].push_back(item);
    list_locks[list].unlock();
}

void render_context::init(uint16_t* count, uint32_t view_kind, const sector* start, const frustum& f,
                          const matrix& vp, const vec4f& eye_sphere, uint32_t fl, uint32_t mask,
                          render_completion* done_call, const scene_setup& s) {
    clear_walk();
    for (u_vector<render_item>& l : lists)
        l.clear();
    out_count = count;
    kind = view_kind;
    start_sector = start;
    view_proj = vp;
    eye = eye_sphere;
    flags = fl;
    kind_mask = mask;
    completion = done_call;
    completion_tries = 0;
    camera_object = nullptr;
    // World space until the lighting code's depth read-back brings a transform of its own.
    occlusion_transform = matrix::identity();
    // Last, because setup may start the traversal at once and that reads the fields set above.
    setup(f, s);
}

void render_context::init_from_camera(uint16_t* count, uint32_t view_kind, spatial_proxy* camera,
                                      const matrix& vp, const vec4f& eye_sphere, uint32_t fl, uint32_t mask,
                                      render_completion* done_call, const scene_setup& s) {
    frustum f;
    frustum::from_matrix(f, vp, 0x01 | 0x02 | 0x04 | 0x08 | 0x10);
    frustum::select_test(f);
    init(count, view_kind, nullptr, f, vp, eye_sphere, fl, mask, done_call, s);
    camera_object = camera;
}

void render_context::setup(const frustum& f, const scene_setup& s) {
    queued = false;
    if (!(flags & (rctx_static_geometry | rctx_objects))) {
        // Never run: nothing waits in vain for it.
        done.store(1, std::memory_order_release);
        return;
    }
    // Cleared before the task is pushed, or a wait could see the done of the previous run.
    done.store(0, std::memory_order_release);
    view = f;
    // Only the address is kept, so the scene_setup must outlive the traversal and any later wait.
    scene = &s;
    level_sectors = s.level_sectors;
    portals = nullptr;
    portal_count = 0;
    discard_size = s.discard_size;
    portal_query_size = s.portal_query_size;
    portal_cutoff_size = s.portal_cutoff_size;
    lod_switch_1 = s.lod_switch_1;
    lod_switch_2 = s.lod_switch_2;
    far_technique_distance = s.far_technique_distance;
    camera_position = s.camera_position;
    lod_scale = kind == view_camera ? 1.0f : 0.33333334f;
    // A synchronous view is only prepared here; its owner calls traverse_task, for example through
    // traverse_from_backend.
    if (flags & rctx_synchronous) return;
    if (s.tasks) {
        queued = true;
        // Reflections go to the head of the queue, ahead of the other views waiting there.
        s.tasks->push(task{&traverse_task, this}, kind == view_reflection ? task_at_head : 0);
        return;
    }
    traverse_task(this);
}

// Works on pool tasks while it waits instead of blocking. It also returns for a view that setup
// marked done without running.
void render_context::wait() {
    taskpool* tasks = scene ? scene->tasks : nullptr;
    help_tasks_while(
        tasks, [&] { return !done.load(std::memory_order_acquire); }, true);
}

void render_context::reset() {
    // The traversal writes all that is released below, so it must have ended first.
    wait();
    for (u_vector<render_item>& l : lists)
        l.free();
    portal_query_count = 0;
    for (sector_bucket& b : buckets)
        b.count = 0;
    for (uint32_t i = 0; i < portal_frustum_count; ++i)
        portal_frustums[i].count = 0;
    portal_frustum_count = 0;
    view.count = 0;
}

bool render_context::refire_completion(uint32_t a, uint32_t b) {
    // Acts only after complete_step gave up, which leaves the count at 4. Setting it to 0 means a
    // second call does nothing until another traversal has used up its tries.
    if (completion_tries < 4 || !completion) return false;
    completion_tries = 0;
    return completion->complete(*this, a, b);
}

void traverse_task(void* arg) {
    render_context& c = *static_cast<render_context*>(arg);
    const scene_setup* s = c.scene;
    if (!s) {
        // Raised even without a scene, so that nobody waits for a traversal that has nothing to
        // walk.
        c.done.store(1, std::memory_order_release);
        return;
    }
    if (c.flags & rctx_synchronous) {
        // Reserves about 22 percent more than the last run filed: a hint of 100 gives 126250 >> 10
        // = 123 places, which saves growing the lists under their locks.
        for (uint32_t i = 0; i < render_context::list_count; ++i)
            if (s->list_hints) c.lists[i].reserve((uint32_t(s->list_hints[i]) * 1250 + 1250) >> 10);
    } else if (c.out_count) {
        c.lists[0].reserve((uint32_t(*c.out_count) * 1250 + 1250) >> 10);
    }
    // The camera entity's sector is refreshed first, so that the portal walk starts where it
    // stands now.
    if (c.camera_object) {
        refresh_sector(c, *c.camera_object);
        const uint16_t id = c.camera_object->sector;
        c.start_sector = id != 0xFFFF && c.level_sectors ? c.level_sectors->sector_by_id(id) : nullptr;
    }
    c.clear_walk();
    if (c.start_sector && c.level_sectors) c.level_sectors->traverse(c.start_sector, c, c.view);

    // Must precede both walks, as their visits put questions to the occlusion test.
    if ((c.flags & rctx_synchronous) && s->occlusion) s->occlusion->prepare(xyz(c.eye));
    // Static geometry goes first because it marks the sectors visible that the object walk asks
    // about.
    if (c.flags & rctx_static_geometry) walk_static_geometry(c);
    if ((c.flags & rctx_objects) && s->props) {
        // Bit 4 with 0x10000 selects the light variant, 0x10000 alone the occlusion variant,
        // neither the plain one. Bit 4 alone runs no query.
        const bool lights = c.kind_mask & 4, occl = c.kind_mask & 0x10000;
        if (lights && occl)
            query_objects(c, variant_lights);
        else if (occl)
            query_objects(c, variant_occlusion);
        else if (!lights)
            query_objects(c, variant_plain);
        if (occl && s->camera_entity && s->source) s->source->add_level_visuals(c, c.camera_position);
    }
    if (c.flags & rctx_synchronous) {
        // Sizes are noted before finish_list removes repeats, since the next run has to reserve
        // room for them as well.
        if (s->list_hints)
            for (uint32_t i = 0; i < render_context::list_count; ++i)
                s->list_hints[i] = uint16_t(c.lists[i].size());
    } else if (c.out_count) {
        *c.out_count = uint16_t(c.lists[0].size());
    }
    // Sorting has to end before complete_step, which hands the lists to the completion and to
    // whoever waits.
    for (u_vector<render_item>& l : c.lists)
        finish_list(l, s->tasks);
    complete_step(&c);
}

void traverse_from_backend(render_context& c) {
    named_lock& lock = render_lock(render_lock_rbackend);
    // The caller must hold this lock. It is free during the walk, so anything it guards may have
    // changed on return and has to be read again.
    lock.unlock();
    traverse_task(&c);
    lock.lock();
}

// Tests one visual against w.current and files it or descends into its children. A mask of 0 skips
// the frustum test.
void walk_visual(render_context& c, visual_walk& w, visual* v, uint32_t mask) {
    if (!v) return;
    if (mask && w.current) {
        if (!w.transform) {
            const aabb4 box{v->box_min, v->box_max};
            const vec4f sphere{v->center.x, v->center.y, v->center.z, v->radius};
            if (frustum::test_sphere_aabb(*w.current, box, sphere, mask) == 0) {
                // walk_through_sector compares this count before and after to learn whether a
                // frustum cut anything off.
                ++w.culled;
                return;
            }
        } else {
            // A placed part is tested by its sphere in world space alone, since its box is in
            // model space.
            const vec3f p = transform_point(v->center, w.world);
            if (w.current->sphere_test &&
                !w.current->sphere_test(*w.current, vec4f{p.x, p.y, p.z, v->radius})) {
                ++w.culled;
                return;
            }
        }
    }
    switch (v->type_code()) {
    case visual_static_part:
    case visual_particle_system:
        collect(c, w, v);
        return;
    case visual_hierarchy:
    case visual_skinned:
    case visual_skinned_alt:
    case visual_hierarchy_lod:
    case visual_skinned_13: {
        const visual* chosen = v;
        // The level is chosen by distance from camera_position in every kind of view, with
        // lod_scale reduced to a third outside the camera view.
        if (v->lod_count()) {
            lod_pass pass;
            pass.camera = xyz(c.camera_position);
            pass.scale = c.lod_scale;
            pass.first_threshold = c.lod_switch_1;
            pass.second_threshold = c.lod_switch_2;
            chosen = select_lod(*v, w.transform ? &w.world : nullptr, pass);
        }
        if (!chosen) return;
        const uint8_t t = chosen->type_code();
        if (t == visual_hierarchy || t == visual_skinned || t == visual_skinned_alt ||
            t == visual_hierarchy_lod || t == visual_skinned_13) {
            const auto* h = static_cast<const hierarchy_model*>(chosen);
            // The children of the chosen level are walked directly, so no second level is chosen
            // for it.
            for (uint32_t i = 0; i < h->child_count(); ++i)
                walk_visual(c, w, h->child(i), mask);
        } else if (chosen != v) {
            // The chosen level is a single visual and takes the walk again to be handled by its
            // own type.
            walk_visual(c, w, const_cast<visual*>(chosen), mask);
        }
        return;
    }
    case visual_skinned_part: {
        const auto* p = static_cast<const skinned_part*>(v);
        // A part tied to one bone vanishes with that bone; a part with several bones is filed
        // whatever their state.
        if (p->bones.size() == 1 && p->owner && !p->owner->bone_shown(p->bones[0])) return;
        collect(c, w, v);
        return;
    }
    case visual_soft:
        if (static_cast<const soft_model*>(v)->has_buffers()) collect(c, w, v);
        return;
    case visual_particle_effect: {
        // What the effect's last update listed; a concurrent update may already replace it.
        u_vector<ref_ptr<visual>> listed;
        static_cast<const particle_effect_visual*>(v)->draw_list(listed);
        // Walked from a local list of references, so the visuals stay alive even if the effect
        // replaces its own list meanwhile.
        for (const ref_ptr<visual>& l : listed)
            walk_visual(c, w, l.get(), mask);
        return;
    }
    default:
        return;
    }
}

void walk_renderable(render_context& c, visual_walk& w, renderable* r) {
    if (!w.current) w.current = &c.view;
    for (; r; r = r->next) {
        w.owner = r;
        w.transform = nullptr;
        // The first renderable without parts ends the whole chain, including those linked behind
        // it.
        if (!r->parts) break;
        for (uint32_t i = 0; i < r->part_count; ++i) {
            w.set_transform(&r->parts[i].transform);
            // Each part starts with all planes again, as one part's test says nothing about the
            // next.
            walk_visual(c, w, r->parts[i].v, full_mask(*w.current));
        }
    }
    w.owner = nullptr;
    w.transform = nullptr;
}

void walk_through_sector(render_context& c, visual_walk& w, const vec4f& sphere, renderable* r,
                         uint32_t sector_id) {
    if (!c.sector_visible(sector_id) || !r || !r->parts) return;
    // Sectors whose ids share their low bits share a bucket, so each pair's sector is still
    // compared below.
    const sector_bucket& b = c.buckets[sector_id & (render_context::bucket_count - 1)];
    for (uint16_t i = 0; i < b.count; ++i) {
        if (b.pairs[i].sector != (sector_id & 0xFF)) continue;
        const frustum& f = c.portal_frustums[b.pairs[i].frustum];
        w.current = &f;
        if (f.sphere_test && !f.sphere_test(f, sphere)) continue;
        const int32_t before = w.culled;
        walk_renderable(c, w, r);
        // A frustum that culled nothing has shown the whole object, so further portals could only
        // repeat it. If one of three parts was culled, the next frustum is tried; parts that pass
        // both are filed twice and left for finish_list to merge.
        if (w.culled == before) break;
    }
    w.owner = nullptr;
    w.transform = nullptr;
}

void collect(render_context& c, visual_walk& w, visual* v) {
    switch (c.kind) {
    case view_camera:
        collect_camera(c, w, v);
        return;
    case view_reflection:
        collect_other(c, w, v, pass_reflected);
        return;
    case view_shadow:
        collect_other(c, w, v, pass_shadow);
        return;
    case view_rsm:
        collect_other(c, w, v, pass_shadow_rsm);
        return;
    // A view of any other kind walks but files nothing.
    default:
        return;
    }
}

namespace {

// Lists long enough that three counting passes over (key, index) pairs beat moving whole items in
// a comparison sort; the passes keep equal metrics in filing order.
constexpr uint32_t radix_from = 256;

// One counting pass over keys [0, n) by the 11 bits at `shift`, stable, from `from` into `to`.
void radix_pass(const uint64_t* from, uint64_t* to, uint32_t n, uint32_t shift) {
    uint32_t count[2048] = {};
    for (uint32_t i = 0; i < n; ++i)
        ++count[(from[i] >> shift) & 2047];
    // Turns counts into start places: counts 3, 0, 2 become 0, 3, 3.
    uint32_t at = 0;
    for (uint32_t& c : count) {
        const uint32_t k = c;
        c = at;
        at += k;
    }
    for (uint32_t i = 0; i < n; ++i)
        to[count[(from[i] >> shift) & 2047]++] = from[i];
}

// Sorts keys [0, n) by their three digits, the top one last, using spare, and gathers their items
// in order into out, dropping neighbouring repeats; answers how many it kept.
uint32_t sort_and_gather(const render_item* items, uint64_t* keys, uint64_t* spare, uint32_t n,
                         render_item* out) {
    // The metric's 32 bits sit in the upper half of the key and are sorted as 11, 11 and 10 bits,
    // lowest first. The lower half is the item's index and is only carried along. An odd number of
    // passes leaves the result in spare.
    radix_pass(keys, spare, n, 32);
    radix_pass(spare, keys, n, 43);
    radix_pass(keys, spare, n, 54);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const render_item& it = items[uint32_t(spare[i])];
        // Only the visual is compared, so of neighbouring items with the same v the first stays,
        // whatever its owner.
        if (kept == 0 || out[kept - 1].v != it.v) out[kept++] = it;
    }
    return kept;
}

// Lists this long leave their lower passes and the gathering to the pool's workers, one range of
// whole top digits each, once the top pass has split them.
constexpr uint32_t parallel_from = 2048;
constexpr uint32_t max_ranges = 8;

// One range's share of the arrays. items is the whole list, because the indices in the keys count
// from its start, while keys, spare and out begin at the range itself.
struct sort_range {
    const render_item* items = nullptr;
    uint64_t* keys = nullptr;
    uint64_t* spare = nullptr;
    render_item* out = nullptr;
    uint32_t n = 0, kept = 0;
    std::atomic<uint32_t>* left = nullptr;
};

void sort_range_task(void* arg) {
    sort_range& r = *static_cast<sort_range*>(arg);
    r.kept = sort_and_gather(r.items, r.keys, r.spare, r.n, r.out);
    // Comes after kept is written, as the waiting thread reads kept once the count is zero.
    r.left->fetch_sub(1, std::memory_order_acq_rel);
}

// Answers false when the work arrays cannot be had. The list is untouched then, and finish_list
// sorts it in place.
bool sort_by_key(u_vector<render_item>& list, taskpool* pool) {
    const uint32_t n = list.size();
    u_vector<uint64_t> keys, spare;
    u_vector<render_item> sorted;
    if (!keys.resize(n) || !spare.resize(n) || !sorted.resize(n)) return false;
    uint32_t top[1024] = {};
    for (uint32_t i = 0; i < n; ++i) {
        // Bit patterns of non-negative floats rise with their values, so complements fall. 2.0
        // gives 0xBFFFFFFF and 1.0 gives 0xC07FFFFF, and the larger metric sorts first.
        uint32_t bits;
        std::memcpy(&bits, &list[i].metric, 4);
        // Largest pattern first: ascending on the complement.
        keys[i] = (uint64_t(~bits) << 32) | i;
        ++top[keys[i] >> 54];
    }
    // Grouped by the top digit first, so that ranges of whole groups sort on their own and their
    // sorted runs follow each other.
    uint32_t start[1025];
    start[0] = 0;
    for (uint32_t d = 0; d < 1024; ++d)
        start[d + 1] = start[d] + top[d];
    // top becomes the write place of each bucket, while start keeps the borders for cutting the
    // ranges.
    for (uint32_t d = 0; d < 1024; ++d)
        top[d] = start[d];
    for (uint32_t i = 0; i < n; ++i)
        spare[top[keys[i] >> 54]++] = keys[i];
    // keys now holds the grouped keys and spare is free as scratch space for the ranges.
    keys.swap(spare);

    uint32_t ranges = 1;
    if (pool && n >= parallel_from) {
        // One range more than there are workers, since this thread sorts one itself: 3 workers
        // make 4 ranges.
        const uint32_t workers = pool->workers() > 0 ? uint32_t(pool->workers()) : 0;
        ranges = workers + 1 < max_ranges ? workers + 1 : max_ranges;
    }
    sort_range r[max_ranges];
    uint32_t used = 0, d = 0;
    for (uint32_t k = 0; k < ranges && d < 1024; ++k) {
        // Whole buckets up to this range's share of the list; the last takes the rest.
        const uint32_t from = start[d];
        // For 4000 items in 4 ranges the goals are 1000, 2000, 3000 and 4000. The product is taken
        // in 64 bits so that it cannot overflow.
        const uint32_t goal = k + 1 == ranges ? n : uint32_t(uint64_t(n) * (k + 1) / ranges);
        // A bucket is never split, or the sorted runs would not follow each other. One that ends
        // past the goal waits for the next range, unless this range is still empty and must take
        // it to make progress.
        while (d < 1024 && (start[d + 1] <= goal || start[d] == from))
            ++d;
        if (k + 1 == ranges) d = 1024;
        const uint32_t to = start[d];
        // Once earlier ranges have used up the buckets nothing is left, and an empty range gets no
        // task.
        if (to == from) continue;
        r[used].items = list.data();
        r[used].keys = keys.data() + from;
        r[used].spare = spare.data() + from;
        r[used].out = sorted.data() + from;
        r[used].n = to - from;
        ++used;
    }
    // Holds the full number before the first push, so that it cannot reach zero while tasks are
    // still being handed out.
    std::atomic<uint32_t> left{used};
    for (uint32_t k = 1; k < used; ++k) {
        r[k].left = &left;
        pool->push(task{&sort_range_task, &r[k]});
    }
    r[0].left = &left;
    sort_range_task(&r[0]);
    // The tasks point into r and left on this stack, so the function may not go on before all have
    // finished. Without a pool the count is already zero here.
    help_tasks_while(pool, [&] { return left.load(std::memory_order_acquire) != 0; });
    // The ranges close up behind each other; a range starting on the visual its forerunner ended
    // with loses that item, as one list would.
    uint32_t out = r[0].kept;
    for (uint32_t k = 1; k < used; ++k) {
        const render_item* first = r[k].out;
        uint32_t m = r[k].kept;
        if (m && out && sorted[out - 1].v == first->v) ++first, --m;
        // The runs shrink as repeats go: if the first range kept 900 of 1000, the second moves
        // from 1000 down to 900. Source and target may overlap, hence memmove.
        if (sorted.data() + out != first)
            std::memmove(static_cast<void*>(sorted.data() + out), first, m * sizeof(render_item));
        out += m;
    }
    sorted.resize(out);
    list.swap(sorted);
    return true;
}

} // namespace

// Sorts by falling metric and drops neighbouring items of the same visual. Short lists, and long
// ones without memory for the radix sort, take the shell sort.
void finish_list(u_vector<render_item>& list, taskpool* pool) {
    const uint32_t n = list.size();
    if (n < 2) return;
    if (n >= radix_from && sort_by_key(list, pool)) return;
    shell_sort(list.data(), n, [](const render_item& a, const render_item& b) {
        // Compares bit patterns as the radix keys do, so both ways agree on the order of different
        // metrics.
        uint32_t x, y;
        std::memcpy(&x, &a.metric, 4);
        std::memcpy(&y, &b.metric, 4);
        return x > y;
    });
    // Packs the kept items towards the front in place; the first one always stays.
    uint32_t out = 1;
    for (uint32_t i = 1; i < n; ++i)
        if (list[i].v != list[out - 1].v) list[out++] = list[i];
    list.resize(out);
}
