/*
 * Plays a motion chosen by the instance record instead of by the node, reusing the base source's
 * passes. The record's play_motion must be set before init_instance, which looks the motion up,
 * settles speed, looping and last frame from the forced values or the motion, and starts the
 * record. subst_motion_node fills that field itself by resolving its name for the context's object
 * and then hands over to the player. Because the node holds nothing about the motion, each query
 * goes back to the record and the motion's own flags.
 */
#include "animation/graph/sources/motion_player_node.h"

#include <cmath>
#include <new>

#include "animation/data/motion.h"
#include "animation/data/motion_set.h"
#include "animation/model/model_resource.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

namespace {

constexpr float player_frame = 1.0f / 30.0f;

motion_player_state* player_record_of(void* instance) {
    return static_cast<motion_player_state*>(instance);
}

// A looping motion also counts the step from its last frame back to the first; a motion played
// once has one step fewer than frames. With 31 frames, that is 31 steps looped and 30 steps, or 1
// second, played once.
uint32_t player_length_frames(const motion& m) {
    if (m.looped()) return m.frame_count;
    return m.frame_count > 1 ? m.frame_count - 1 : 1u;
}

// The motion's phase marks as fractions of its length.
void player_marks(const motion& m, float& a, float& b) {
    const uint32_t L = player_length_frames(m);
    auto fraction = [&](uint16_t mark) {
        const float f = float(mark) / float(L);
        return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    };
    // A mark of 0 means unset, giving the whole range 0 to 1. Start frame 15 in a length of 60
    // gives 0.25.
    a = m.phase_start_frame ? fraction(m.phase_start_frame) : 0.0f;
    b = m.phase_end_frame ? fraction(m.phase_end_frame) : 1.0f;
}

// The pointer cached in the record wins over play_motion, so code that changes play_motion must
// clear mo first or the old motion is returned.
const motion* record_motion(const motion_player_state& r, const anim_context& ctx) {
    if (r.mo) return r.mo;
    if (r.play_motion == 0xFFFF || !ctx.skeleton_desc) return nullptr;
    return ctx.skeleton_desc->get_motion(r.play_motion);
}

} // namespace

// ---- the player -------------------------------------------------------------------------------------

bool motion_player_node::load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) {
    // Goes straight to anim_node, past the motion source's own fields, because this node has no
    // authored motion, speed or flags to read. save_config must skip the same level, or the two
    // would disagree about the archive's layout.
    return anim_node::load_config(owner, ar, ctx);
}

void motion_player_node::save_config(state_node* owner, archive_stream& ar) const {
    anim_node::save_config(owner, ar);
}

void motion_player_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    // The record is larger than the base source's, so its size and its construction are both
    // overridden; with the base version the forced fields would never get their defaults.
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) motion_player_state() : nullptr;
}

// The comparison with 0.001 also turns away NaN, and isfinite turns away infinity. A forced -1
// with a motion speed of 1.2 gives 1.2; if the motion's speed is 0 as well, the result is 1.
float motion_player_node::record_speed(const motion_player_state& r, const motion& m) {
    if (r.forced_speed >= 0.001f && std::isfinite(r.forced_speed)) return r.forced_speed;
    return m.speed >= 0.001f && std::isfinite(m.speed) ? m.speed : 1.0f;
}

bool motion_player_node::init_instance(void* instance, uint32_t time, const anim_context& ctx,
                                       const str_shared&) {
    motion_player_state* r = player_record_of(instance);
    // The checks come before any write, so a failed start leaves the record as it was.
    if (!r || r->play_motion == 0xFFFF || !ctx.skeleton_desc) return false;
    const motion* m = ctx.skeleton_desc->get_motion(r->play_motion);
    if (!m) return false;
    const float speed = record_speed(*r, *m) * ctx.scale;
    const bool looped = r->forced_looping ? r->forced_looping == 1 : m->looped();
    const uint32_t L = player_length_frames(*m);
    float end = float(L) * player_frame;
    // The cap depends on the motion's own loop flag, not on the forced looping. For a motion of 31
    // frames played once, a forced last frame of 45 is cut to 30 and ends at 1 second; a looping
    // motion takes the number as given.
    if (r->forced_last_frame)
        end = float(m->looped() ? r->forced_last_frame
                                : (r->forced_last_frame < L ? r->forced_last_frame : L)) *
              player_frame;
    float a = 0.0f, b = 1.0f;
    player_marks(*m, a, b);
    r->motion_id = r->play_motion;
    r->start(m, (m->flags & motion_flag_root) != 0, (m->flags & motion_flag_absolute) != 0, looped, false,
             speed, 0.0f, end, a, b, time);
    return true;
}

// One sequence of keys serves both directions, so reader and writer cannot drift apart; a new
// field has to be added here in the same place for both.
bool motion_player_node::io_instance_state(void** slot, state_node*, archive_stream& ar, uint16_t,
                                           const anim_context& ctx) {
    if (!io_instance_common(slot, ar, ctx)) return false;
    const bool writing = ar.is_writer();
    motion_player_state* r = player_record_of(*slot);
    if (!r) return writing && !ar.failed();
    if (writing)
        r->save(ar, ctx.now_ms);
    else if (!r->load(ar, ctx.now_ms))
        return false;
    io(ar, "force_speed", r->forced_speed);
    // A speed that is not finite falls back to the value that means the motion's own speed.
    if (!writing && !std::isfinite(r->forced_speed)) r->forced_speed = -1.0f;
    io(ar, "force_last_frame", r->forced_last_frame);
    const skeleton* sk = ctx.skeleton_desc;
    // The motion travels by name, since its id is looked up in the skeleton at hand and need not
    // be the same when the state is read back.
    str_shared name =
        writing && sk && r->play_motion != 0xFFFF ? sk->motion_name(r->play_motion) : str_shared("");
    io(ar, "animation", io_tagged(archive_string_kind::animation_str, name));
    if (!writing) {
        // A motion the skeleton lacks is no motion: the record stays, and plays nothing.
        const uint16_t id = sk && !name.empty() ? sk->find_motion(name) : uint16_t(0xFFFF);
        r->play_motion = id >= 0xFFFF ? uint16_t(0xFFFF) : id;
        r->motion_id = r->play_motion;
    }
    io(ar, "force_looped", r->forced_looping);
    if (!writing) {
        // Cleared first because record_motion would otherwise return the pointer it already finds
        // in the record.
        r->mo = nullptr;
        r->mo = record_motion(*r, ctx);
    }
    return !ar.failed();
}

bool motion_player_node::load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                             const anim_context& ctx) {
    return io_instance_state(slot, owner, ar, tag, ctx);
}

void motion_player_node::save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                             const anim_context& ctx) {
    // The address of the local parameter serves as the slot; writing needs only to read the
    // instance through it.
    io_instance_state(&instance, owner, ar, 0, ctx);
}

bool motion_player_node::get_cycle_duration(void* instance, const anim_context& ctx, float& seconds) {
    motion_player_state* r = player_record_of(instance);
    const motion* m = r ? record_motion(*r, ctx) : nullptr;
    if (!m) return false;
    const float s = record_speed(*r, *m) * ctx.scale;
    // A context scale of zero or less would give no usable duration, so the query fails instead of
    // dividing. A total of 2 seconds at speed 1.25 and scale 2 gives 0.8.
    if (!(s > 0.0f)) return false;
    seconds = r->total_time_f / s;
    return true;
}

bool motion_player_node::is_looped(void* instance, const anim_context& ctx, bool& looped) {
    motion_player_state* r = player_record_of(instance);
    const motion* m = r ? record_motion(*r, ctx) : nullptr;
    if (!m) return false;
    looped = r->forced_looping ? r->forced_looping == 1 : m->looped();
    return true;
}

bool motion_player_node::is_delta(void* instance, const anim_context& ctx, bool& delta) {
    motion_player_state* r = player_record_of(instance);
    const motion* m = r ? record_motion(*r, ctx) : nullptr;
    // Without a motion the answer is still given, and is true, the same as is_delta_static gives.
    delta = m ? (m->flags & motion_flag_delta) != 0 : true;
    return true;
}

// The base's pose passes ask through this hook. Answering from the motion's flags lets one shared
// node play a delta motion in one record and a full one in another.
bool motion_player_node::track_delta(const motion_source_state& t) const {
    return t.mo && (t.mo->flags & motion_flag_delta) != 0;
}

bool motion_player_node::track_root_wanted(const motion_source_state& t) const {
    return t.mo && (t.mo->flags & motion_flag_root) != 0;
}

// ---- the substitute -----------------------------------------------------------------------------------

bool subst_motion_node::load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) {
    if (!anim_node::load_config(owner, ar, ctx)) return false;
    return io_name(ar);
}

bool subst_motion_node::io_name(archive_stream& ar) {
    // No name is written as an empty one.
    str_shared empty("");
    // When reading, the reference is bound to name_ itself, so io fills the member directly; only
    // a writer may be given the local empty string.
    str_shared& name = ar.is_writer() && name_.empty() ? empty : name_;
    io(ar, "animation", io_tagged(archive_string_kind::animation_str, name));
    return !ar.failed();
}

void subst_motion_node::save_config(state_node* owner, archive_stream& ar) const {
    anim_node::save_config(owner, ar);
    // io_name is not const because reading assigns the name; here the archive is a writer.
    const_cast<subst_motion_node*>(this)->io_name(ar);
}

uint16_t subst_motion_node::resolve(const anim_context& ctx) const {
    const skeleton* s = ctx.skeleton_desc;
    if (!s || !s->has_motion_set() || name_.empty()) return 0xFFFF;
    str_shared name = name_;
    if (ctx.skeleton_res)
        for (const motion_alias& a : ctx.skeleton_res->motion_aliases)
            if (a.motion == name) {
                name = a.alias;
                // One replacement only: with the pairs walk to limp and limp to crawl, walk
                // becomes limp and is not looked up again. From here on the original name is gone,
                // so a missing alias does not fall back to it.
                break;
            }
    const uint16_t id = s->motions()->find(name);
    if (id != 0xFFFF) return id;
    const uint16_t picked = s->pick_motion(name);
    return picked >= 0xFFFF ? uint16_t(0xFFFF) : picked;
}

void subst_motion_node::prefetch(const anim_context& ctx) {
    const uint16_t id = resolve(ctx);
    if (id != 0xFFFF && ctx.manager && ctx.skeleton_desc) ctx.manager->request_motion(ctx.skeleton_desc, id);
}

void subst_motion_node::add_data_size(const anim_context& ctx, uint32_t& bytes) {
    const uint16_t id = resolve(ctx);
    if (id == 0xFFFF || !ctx.skeleton_desc) return;
    // Sizes are rounded up to 16 bytes, so 100 counts as 112.
    if (const motion* m = ctx.skeleton_desc->get_motion(id)) bytes += (m->data_size + 15u) & ~15u;
}

bool subst_motion_node::init_instance(void* instance, uint32_t time, const anim_context& ctx,
                                      const str_shared& start_request) {
    motion_player_state* r = player_record_of(instance);
    if (!r) return false;
    // Each start wipes what an earlier use left in the record. play_motion and the cleared mo must
    // be in place before the base call, which starts from them and fails on 0xFFFF.
    r->forced_speed = -1.0f;
    r->forced_last_frame = 0;
    r->play_motion = resolve(ctx);
    r->forced_looping = 0;
    r->mo = nullptr;
    return motion_player_node::init_instance(instance, time, ctx, start_request);
}
