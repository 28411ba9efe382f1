/*
 * Runs one instance of an animation graph for a skeleton instance and turns it into bone matrices.
 * Activation only states what is wanted; synchronise starts or stops the graph instance to match.
 * Track updates then step the instance, collect events and root motion, and drop the recorded pose
 * program. A pose update records the program again if needed, evaluates it and runs the facial, IK
 * and procedural passes. Both sides meet in the instance storage and the recorder, so a pose shows
 * the state of the last track step.
 */
#include "animation/playback/graph_animator.h"

#include "animation/facial/facial_controller.h"
#include "animation/pose/ik_chain_solve.h"
#include "core/math/matrix.h"

#include "animation/graph/sources/locomotion_state_node.h"

#include <cmath>
#include <new>

#include "animation/graph/sources/motion_source_state.h"
#include "animation/graph/state_node.h"
#include "animation/model/model_resource.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/console/console.h"
#include "core/log/log.h"
#include "core/math/quaternion.h"
#include "core/memory/global_heap.h"

namespace {

// Passes of one update that may run without moving time on while the graph settles.
constexpr uint32_t max_settle_passes = 16;
// At most this much of a gap is replayed.
constexpr uint32_t max_replay_ms = 1100;

// The value the step and cycle motions go back to when a step has nothing to report.
const pose_triple empty_motion{};

// A set of the skeleton's parameter count, every value the float 0.
param_values* default_values(param_values& temp, const skeleton_instance* owner) {
    // The result points at temp itself, so the caller's temp has to live as long as the context
    // that is given it. Without a skeleton the set is empty.
    const skeleton* s = owner ? owner->get_skeleton() : nullptr;
    vs_value zero;
    zero.set_fp32(0.0f);
    temp.resize(s ? s->params().size() : 0u, zero);
    return &temp;
}

// A console without services counts as not paused.
bool console_paused() {
    console_services* cs = console::instance()->services();
    return cs && cs->paused_by_command();
}

} // namespace

void anim_motion_event_list::order_and_reduce() {
    // A list already ordered is left alone, so events added later need the flag cleared to be
    // sorted in.
    if (ordered) return;
    const uint32_t n = events.size();
    // Shell sort by name handle, then time.
    auto before = [](const anim_motion_event& a, const anim_motion_event& b) {
        // Handles do not sort alphabetically, but equal names end up side by side, which is what
        // the duplicate pass below relies on.
        const uint64_t ka = a.name.sort_key(), kb = b.name.sort_key();
        return ka < kb || (ka == kb && a.f[2] < b.f[2]);
    };
    for (uint32_t gap = n / 2; gap > 0; gap /= 2) {
        for (uint32_t i = gap; i < n; ++i) {
            for (uint32_t j = i; j >= gap && before(events[j], events[j - gap]); j -= gap) {
                anim_motion_event t = events[j];
                events[j] = events[j - gap];
                events[j - gap] = t;
            }
        }
    }
    // After an erase i stays, so the next event is compared with the same kept one. For one name
    // at 0.5000, 0.5004 and 0.5012 the second goes, while the third is 0.0012 from the first and
    // stays.
    for (uint32_t i = 1; i < events.size();) {
        if (events[i].name == events[i - 1].name && std::fabs(events[i].f[2] - events[i - 1].f[2]) < 0.001f)
            events.erase(i);
        else
            ++i;
    }
    ordered = true;
}

graph_animator::graph_animator(skeleton_instance* owner) : owner_(owner) {
    // The reference pose comes from the skeleton the owner has at this moment. Without one bones_
    // is 0 and poses fall back on bind_pose.
    build_reference();
}

graph_animator::~graph_animator() {
    // Deactivating only lowers the wish; the synchronise after it stops the instance and frees its
    // scratch block. Both ask the owner for its services, so the owner must still be alive here.
    deactivate();
    synchronise();
    output_count_ = 0;
    recorder_.free();
}

uint32_t graph_animator::now() const {
    skeleton_services* sv = owner_->services();
    return sv ? sv->clock_ms() : 0u;
}

uint32_t graph_animator::frame_ms() const {
    skeleton_services* sv = owner_->services();
    return sv ? sv->frame_ms() : 0u;
}

void graph_animator::build_reference() {
    const skeleton* s = owner_->get_skeleton();
    const uint32_t n = s ? s->bone_count() : 0u;
    // The pose side works on at most 128 bones, the size of the bone masks and of the matrix
    // copies in facial_pass.
    bones_ = n < 128 ? n : 128;
    for (uint32_t b = 0; b < bones_; ++b) {
        const skeleton::bone* bone = s->bone_at(uint16_t(b));
        bone_transform& r = reference_[b];
        r.rotation = {bone->q.x, bone->q.y, bone->q.z, bone->q.w};
        r.translation = {bone->t.x, bone->t.y, bone->t.z, 0.0f};
        r.third = {0.0f, 0.0f, 0.0f, 0.0f};
        // 255 marks a bone without a parent inside the range, such as a root. With at most 128
        // bones it cannot be a real index.
        parents_[b] = bone->parent_id < bones_ ? uint8_t(bone->parent_id) : uint8_t(255);
        // Bones are kept parent first.
        order_[b] = uint8_t(b);
    }
}

void graph_animator::ensure_start_time() {
    // 0xFFFFFFFF stands for a clock that has not started; activate sets it so that the start is
    // taken afresh.
    if (last_time_ != 0xFFFFFFFFu) return;
    skeleton_services* sv = owner_->services();
    // The owner's own stamp comes first. Without one the clock starts a frame back, so the first
    // update covers one frame and not a zero-length step.
    uint32_t stamp = 0;
    if (sv && sv->owner_time_stamp(owner_->owner, stamp))
        last_time_ = stamp;
    else
        last_time_ = now() - frame_ms();
}

anim_context graph_animator::context(param_values* values, bool world) {
    anim_context c;
    c.skeleton_desc = owner_->get_skeleton();
    c.skeleton_res = owner_->model();
    c.model = owner_;
    skeleton_services* sv = owner_->services();
    c.scale = sv ? sv->owner_anim_factor(owner_->owner) : 1.0f;
    c.params = values;
    c.animator = this;
    c.storage = &storage_;
    c.picks = &picks_;
    c.now_ms = now();
    // The pose update may run on a worker: it asks nothing of the owner's transform.
    has_world_ = world && sv && sv->owner_world(owner_->owner, world_);
    // The pointer leads into the world_ member, which the next call of context overwrites. A
    // context is therefore meant for the call at hand and not for keeping.
    c.owner_world = has_world_ ? world_.m : nullptr;
    return c;
}

void graph_animator::free_scratch() {
    // Resizing to 0 is how this code gives the block back. Clearing arena_valid makes the next
    // step build a new one.
    if (storage_.arena) global_heap::instance()->realloc(storage_.arena, 0);
    storage_.arena = nullptr;
    storage_.arena_size = 0;
    storage_.arena_valid = 0;
}

// Brings the instance in line with active_: it starts one when wanted and missing, and stops one
// when present and unwanted. The methods that need an up-to-date instance call it first, so
// activate and deactivate need not touch the graph themselves.
void graph_animator::synchronise(uint32_t start) {
    ensure_start_time();
    const bool exists = storage_.root != nullptr;
    if (active_ == exists) return;
    if (active_) {
        // Active without a graph simply waits: the first synchronise after bind_graph starts the
        // instance.
        if (!graph_) return;
        param_values temp;
        anim_context c = context(params_ ? params_ : default_values(temp, owner_));
        u_vector<str_shared> names;
        // The names are collected during the start and reported once it has returned, so the
        // listener is not called while the graph is still building its instance.
        const bool both = motion_listener_ && named_listener_;
        if (both) c.fired_names = &names;
        graph_->start_instance(&storage_.root, start, c, str_shared());
        if (both)
            for (const str_shared& n : names)
                named_listener_->on_fired_name(n);
        return;
    }
    if (graph_) {
        anim_context c = context(nullptr);
        graph_->stop_instance(&storage_.root, now(), c, true);
    }
    // Cleared here even without a graph, so that root and active_ agree from now on.
    storage_.root = nullptr;
    free_scratch();
}

graph_animator* graph_animator::bind_graph(state_node* graph) {
    // Settles what is still open against the old graph before it is replaced. The new graph's
    // instance is not started here but by the next synchronise.
    synchronise();
    // A new graph cannot read the old one's instance: it goes with the old graph.
    if (graph != graph_ && storage_.root) {
        anim_context c = context(nullptr);
        graph_->stop_instance(&storage_.root, now(), c, true);
        storage_.root = nullptr;
        free_scratch();
    }
    // The picks belong to one graph; binding the same graph again keeps them.
    if (graph != graph_) picks_.entries.clear();
    graph_ = graph;
    // The recorded program and its IK and constrained bones came from the old binding and must not
    // be posed again.
    recorder_.clear();
    graph_ik_.clear();
    graph_constrained_.clear();
    return this;
}

// Forgets the motion of the last step without touching the instance or the clock.
void graph_animator::reset_step() {
    move_absolute_ = false;
    movement_valid_ = false;
    step_motion_ = empty_motion;
    cycle_motion_ = empty_motion;
    ideal_.flags = 0;
    cycle_length_ = 0.0f;
}

void graph_animator::activate() {
    if (active_) return;
    // Run while active_ is still false, so an instance left by an earlier deactivate is stopped
    // now and the activation begins with a new one.
    synchronise();
    move_absolute_ = false;
    movement_valid_ = false;
    active_ = true;
    // The synchronise above has set the clock, so it is unset again: the start time is taken when
    // the new instance starts.
    last_time_ = 0xFFFFFFFFu;
    step_motion_ = empty_motion;
    cycle_motion_ = empty_motion;
    ideal_.flags = 0;
    cycle_length_ = 0.0f;
}

void graph_animator::deactivate() {
    if (!active_) return;
    // An activation still pending is carried out first. The instance outlives this call and is
    // stopped by the next synchronise, which is why reset calls both.
    synchronise();
    active_ = false;
    reset_step();
}

void graph_animator::reset() {
    deactivate();
    synchronise();
}

void graph_animator::restart_clock() {
    // One frame back, so that an update right after this covers a normal frame and not the whole
    // time since the last one.
    last_time_ = now() - frame_ms();
}

void graph_animator::touch_clock() {
    last_time_ = now();
}

// One step in order: advance moves the instance on, update gathers names, callbacks and motion
// events, and extract_root_motion gives the movement. The end goes to advance by reference, so the
// graph can stop short of it, and everything after that works with the end it left. On failure the
// step's motion is cleared.
bool graph_animator::track_step(uint32_t s, uint32_t& e) {
    synchronise(s);
    if (!active_ || !storage_.root || !graph_) return false;
    ++steps_;
    // The state is about to change: the next pose update records again.
    recorder_.clear();
    graph_ik_.clear();
    graph_constrained_.clear();
    param_values temp;
    anim_context c = context(params_ ? params_ : default_values(temp, owner_));
    // Taken before advance, so it is the length asked for even when the graph then stops short.
    c.step_ms = e - s;
    uint8_t* fresh = nullptr;
    uint8_t* cursor = nullptr;
    // A scratch block marked invalid is replaced during this step. The mark is raised before
    // advance, so if the graph clears it on the way, it stays cleared and update_tracks runs
    // another pass.
    if (!storage_.arena_valid) {
        storage_.arena_valid = 1;
        const uint32_t size = storage_.instance_bytes > 0 ? uint32_t(storage_.instance_bytes) : 0u;
        fresh =
            size ? static_cast<uint8_t*>(global_heap::instance()->realloc(nullptr, size, 16, "anim scratch"))
                 : nullptr;
        // Without memory the step still runs; the context just offers no new block.
        if (fresh) {
            cursor = fresh;
            c.new_arena = fresh;
            c.new_arena_cursor = &cursor;
            c.new_arena_end = fresh + size;
        }
    }
    const bool both = motion_listener_ && named_listener_;
    u_vector<anim_timed_event> timed;
    if (both) c.timed_events = &timed;
    uint32_t finished = 0;
    const bool advanced = graph_->advance(&storage_.root, s, e, 0, &finished, c);
    // The old block is freed only after advance, because the records it holds may be read until
    // then. The distance the cursor moved is the size in use, which can be less than was
    // allocated.
    if (fresh) {
        if (storage_.arena) global_heap::instance()->realloc(storage_.arena, 0);
        storage_.arena = fresh;
        storage_.arena_size = uint32_t(cursor - fresh);
    }
    // The block and the timed events were for advance alone; update gets a context without them.
    c.new_arena = nullptr;
    c.new_arena_cursor = nullptr;
    c.new_arena_end = nullptr;
    c.timed_events = nullptr;
    if (!advanced) {
        reset_step();
        return false;
    }
    // Events after the end actually reached are left out. The signed difference copes with a clock
    // that wraps: time 0xFFFFFFFE against end 3 gives -5, so the event is due.
    for (const anim_timed_event& t : timed)
        if (int32_t(t.time - e) <= 0) named_listener_->on_timed_event(t);
    // Collected here and handed out at the end of the step, when the instance and the step's
    // motion are complete.
    u_vector<anim_callback_call> calls;
    u_vector<str_shared> names;
    anim_motion_event_list motions;
    c.callbacks = &calls;
    if (both) c.fired_names = &names;
    motion_event_sink sink;
    if (motion_listener_) {
        c.motion_events = &motions.events;
        c.event_sink = &sink;
    }
    uint32_t done = 0;
    if (!graph_->update(&storage_.root, s, e, c, &done)) {
        reset_step();
        return false;
    }
    c.event_sink = nullptr;
    // The motions' events join the step's list, timed by their game offset in the step, so a
    // preview and the advance after it give one event.
    for (const motion_event_record& r : sink.records) {
        // A negative time marks a record that gives no event.
        if (r.event_time < 0.0f) continue;
        anim_motion_event ev;
        ev.value = r.parameter;
        ev.name = r.name;
        ev.f[0] = r.event_time;
        ev.f[1] = r.phase;
        // The offset in milliseconds becomes seconds, 250 giving 0.25. This is the time
        // order_and_reduce sorts and compares by.
        ev.f[2] = float(r.offset) * 0.001f;
        ev.f[3] = r.fire_time;
        ev.f[4] = float(r.motion_id);
        ev.f[5] = r.lateness;
        motions.events.push_back(ev);
    }
    // Cleared before the graph is asked, so an answer without motion does not leave the values of
    // the step before.
    cycle_motion_ = empty_motion;
    cycle_length_ = 0.0f;
    ideal_.flags = 0;
    bool moved = false, absolute = false;
    pose_triple m;
    if (storage_.root &&
        graph_->extract_root_motion(storage_.root, c, moved, m, &ideal_, absolute, cycle_motion_,
                                    cycle_length_) &&
        moved) {
        // Motion relative to the owner adds up over the steps of one update; an absolute one
        // replaces what was gathered, and so does the first motion after a reset.
        if (movement_valid_ && !absolute) {
            // Chained after what the owner has not consumed yet.
            if (e != s) {
                // A zero-length step covers no time, so its motion is not added a second time.
                pose_triple chained;
                qt_combine(chained.rotation, chained.translation, chained.third, step_motion_.rotation,
                           step_motion_.translation, step_motion_.third, m.rotation, m.translation, m.third);
                step_motion_ = chained;
            }
        } else {
            step_motion_ = m;
            move_absolute_ = absolute;
            movement_valid_ = true;
        }
    }
    // Reduced before the listeners hear of it, so an event found both by the sink and by the graph
    // is told once.
    if (motion_listener_) {
        motions.order_and_reduce();
        for (const anim_motion_event& ev : motions.events) {
            motion_listener_->on_motion_event(ev.value, uint32_t(ev.f[4]));
            if (named_listener_ && !ev.name.is_null()) named_listener_->on_motion_name(ev.name, ev.value);
        }
    }
    if (both)
        for (const str_shared& n : names)
            named_listener_->on_fired_name(n);
    // The callbacks come last, so one that calls back into the animator finds the step finished.
    for (const anim_callback_call& call : calls)
        if (!call.cb.empty()) call.cb.call<void, const str_shared*>(&call.name);
    return true;
}

bool graph_animator::update_tracks(uint32_t now_ms) {
    // The clock is not moved on while paused, so the first update afterwards sees the whole gap
    // and replays it up to the limit.
    if (console_paused()) return true;
    ensure_start_time();
    const uint32_t s = last_time_, e = now_ms;
    // Set before the steps run, so a step that fails is not tried again over the same time.
    last_time_ = e;
    bool ok = true;
    // The motion of the previous update ends here; the steps below chain onto an empty one.
    reset_step();
    if (s == e) {
        // Zero-length steps until the graph reports settled.
        for (uint32_t pass = 0; pass < max_settle_passes; ++pass) {
            uint32_t end = e;
            if (!track_step(e, end)) {
                ok = false;
                break;
            }
            // A scratch block still valid after the step means that the graph has settled.
            if (storage_.arena_valid) break;
        }
    } else {
        // With last time 1000 and now 3000 the gap is 2000, so replay starts at 1900 and the first
        // 900 ms are skipped.
        uint32_t t = e - s <= max_replay_ms ? s : e - max_replay_ms;
        uint32_t stalls = 0;
        // A step may end early: from 1900 the graph may stop at 2400, and the next round goes from
        // there to 3000. Once the end is reached, rounds of zero length follow until the scratch
        // block stays valid.
        while (t < e || !storage_.arena_valid) {
            // A graph that neither moves time on nor settles gets a bounded number of passes.
            if (stalls >= max_settle_passes) break;
            uint32_t end = e;
            if (!track_step(t, end)) {
                ok = false;
                break;
            }
            // A pass is a stall when it did not move the time on, or when it began at the end
            // already. Normal steps are not counted, so a long replay is not cut off by the limit.
            if (!(end > t) || !(t < e)) ++stalls;
            t = end;
        }
    }
    return ok && storage_.root;
}

// Advances over a given span instead of up to now. With a span of 100 to 200 and tracks already at
// 150, only 150 to 200 is run; tracks at 50 jump to 100 without playing the time between.
bool graph_animator::update_tracks_to(uint32_t start, uint32_t& end) {
    reset_step();
    ensure_start_time();
    const uint32_t b = last_time_;
    uint32_t s = start;
    if (b >= s) {
        // Nothing is left to advance. The step's motion has been cleared all the same, so the
        // owner does not take it twice.
        if (b >= end) return storage_.root != nullptr;
        s = b;
    }
    const bool ok = track_step(s, end);
    // The end as track_step left it, so the next call goes on from where the graph stopped.
    last_time_ = end;
    return ok && storage_.root;
}

void graph_animator::fill_pose_context(pose_eval_context& ctx) {
    ctx.bones = owner_->get_skeleton();
    // The context points at the animator's own arrays and at the owner's matrices and copies none
    // of them, so it is filled anew for each pose update.
    ctx.parents = parents_;
    ctx.order = order_;
    ctx.reference = reference_;
    ctx.bone_matrices = owner_->bone_matrices();
    ctx.bone_count = bones_;
    const skeleton* s = owner_->get_skeleton();
    ctx.ik_chains = s ? s->ik_chains().data() : nullptr;
    ctx.ik_chain_count = s ? s->ik_chains().size() : 0u;
    uint32_t flags = 0;
    // No IK request is recorded before the IK passes exist, so the IK flag stays clear.
    if (facial_flag) flags |= pose_pass_facial;
    // A pass is asked for only when the skeleton has bones for it, which spares the others a run
    // over empty lists.
    if (s && !s->driven_bones().empty()) flags |= pose_pass_driven;
    if (s && !s->dynamic_bones().empty()) flags |= pose_pass_dynamic;
    if (!constrained_.empty()) flags |= pose_pass_constrained;
    ctx.flags = flags;
    ctx.output = output_;
    ctx.output_count = &output_count_;
}

void graph_animator::bind_pose() {
    // The fallback when no graph pose can be made: every bone of the skeleton gets its rest
    // matrix. It leaves output_ alone.
    const skeleton* s = owner_->get_skeleton();
    matrix* m = owner_->bone_matrices();
    if (!s || !m) return;
    for (uint32_t b = 0; b < s->bone_count(); ++b)
        m[b] = s->bone_at(uint16_t(b))->rest;
}

void graph_animator::update_pose() {
    // The flags are rebuilt from nothing here, so the bits added below, for constrained bones and
    // IK, have to come after this call.
    fill_pose_context(pose_ctx_);
    // The recording hands over the frame's IK targets and constrained bones: before the passes.
    if (record_graph() && !graph_constrained_.empty()) pose_ctx_.flags |= pose_pass_constrained;
    // Needs the targets the recording has just filled in, and must come before the evaluation,
    // which is handed the IK pass through pose_ctx_.
    prepare_ik();
    // facial_pass only appends to the list, so it has to be emptied for each pose.
    faced_count_ = 0;
    evaluate_graph_pose();
    procedural_passes(pose_ctx_.flags);
    if (faced_count_) check_faced_bones();
}

void graph_animator::check_faced_bones() {
    const facial_controller* f = owner_->get_facial_controller();
    if (!f) return;
    // The passes after the face (the IK, driven, constrained and dynamic bones) write model
    // matrices, a dynamic head's its spring's; the local pose keeps the face's answer.
    float worst = 0.0f;
    for (uint32_t i = 0; i < faced_count_; ++i) {
        // A copy of the bone before the face touched it. Applying the face again must give what
        // output_ holds, and the largest difference is reported as the gap.
        faced_bone e = faced_[i];
        f->apply_bone(e.bone, e.rotation, e.translation);
        const quatf& q = output_[e.bone].rotation;
        // q and -q are the same rotation, so the sign is matched first. For (0, 0, 0, 1) against
        // (0, 0, 0, -1) the dot product is -1, s becomes -1 and the difference is 0.
        const float s =
            q.x * e.rotation.x + q.y * e.rotation.y + q.z * e.rotation.z + q.w * e.rotation.w < 0.0f ? -1.0f
                                                                                                     : 1.0f;
        const float d[4] = {q.x - s * e.rotation.x, q.y - s * e.rotation.y, q.z - s * e.rotation.z,
                            q.w - s * e.rotation.w};
        for (float c : d)
            worst = std::fmax(worst, std::fabs(c));
    }
    f->note_record_gap(worst);
}

void graph_animator::prepare_ik() {
    skeleton_services* sv = owner_->services();
    const bool ik = sv && sv->ik_enabled(owner_->owner);
    // Lowered for every pose; solve_ik raises it again once a chain reports its error.
    if (sv) sv->set_ik_active(owner_->owner, 0);
    ik_states_.reset();
    if (!ik || (ik_requests_.empty() && graph_ik_.empty())) {
        // Without requests every chain starts over when they return: no lock, no history.
        ik_targets_.reset();
        ik_history_.free();
        return;
    }
    pose_ctx_.flags |= pose_pass_ik;
    // The evaluator gets a plain function and a user pointer, so solve_ik is static and finds its
    // animator through ik_user.
    pose_ctx_.ik_pass = &graph_animator::solve_ik;
    pose_ctx_.ik_user = this;
}

uint32_t graph_animator::planted_feet() const {
    uint32_t n = 0;
    // A chain counts when it holds a valid lock and has a weight that shows; one faded to 0.001 or
    // less does not.
    for (const ik_chain_state& s : ik_targets_)
        if (s.locked && s.lock_valid && s.total_weight > 0.001f) ++n;
    return n;
}

void graph_animator::solve_ik(void* user, pose_eval_context& ctx) {
    graph_animator& g = *static_cast<graph_animator*>(user);
    const skeleton* s = g.owner_->get_skeleton();
    if (!s || !ctx.output || !ctx.parents) return;
    skeleton_services* sv = g.owner_->services();
    const uint32_t now = g.now();
    // The time since the last solve, not the length of the game's frame, so poses that were
    // skipped count too. A clock that went back gives 0 instead of a huge wrapped value.
    const uint32_t frame = now >= g.ik_last_ms_ ? now - g.ik_last_ms_ : 0u;
    g.ik_last_ms_ = now;
    // Lives on this call's stack and is reached by the view's callbacks through its user pointer,
    // so the view must not be kept after the call.
    struct owner_user {
        skeleton_services* sv;
        const weak_ref* owner;
    } ou{sv, &g.owner_->owner};
    ik_owner_view view;
    view.user = &ou;
    if (sv) {
        matrix world = matrix::identity();
        if (sv->owner_world(g.owner_->owner, world)) {
            // The bones' world is the owner's without its scale.
            for (int r = 0; r < 3; ++r) {
                // Each row is divided by its own length: (2, 0, 0) becomes (1, 0, 0), which also
                // removes uneven scale. A row of almost no length stays as it is, to avoid
                // dividing by zero.
                const float l = length(vec3f{world.m[r][0], world.m[r][1], world.m[r][2]});
                if (l > 1e-12f)
                    for (int c = 0; c < 3; ++c)
                        world.m[r][c] /= l;
            }
            view.world = world;
        }
        g.ik_world_ = view.world;
        view.ground = sv->ik_ground_enabled(g.owner_->owner);
        view.network_host = sv->ik_network_host(g.owner_->owner);
        view.ray = [](void* u, const vec3f& from, const vec3f& dir, float range, float& distance,
                      vec3f& normal) {
            const owner_user& o = *static_cast<const owner_user*>(u);
            vec3f hit{};
            if (!o.sv->ik_ground_ray(*o.owner, from, dir, range, hit, normal)) return false;
            // The hit's offset projected on the ray's direction; this is the true distance when
            // dir has unit length.
            distance = dot(hit - from, dir);
            return true;
        };
        view.attach = [](void* u, const str_shared& name, quatf& rotation, vec3f& position) {
            const owner_user& o = *static_cast<const owner_user*>(u);
            return o.sv->ik_attach_target(*o.owner, name, rotation, position);
        };
        view.foot_heights = [](void* u, float low, float high) {
            const owner_user& o = *static_cast<const owner_user*>(u);
            o.sv->ik_foot_heights(*o.owner, low, high);
        };
        view.ground_normal = [](void* u, const vec3f& n) {
            const owner_user& o = *static_cast<const owner_user*>(u);
            o.sv->ik_ground_normal(*o.owner, n);
        };
        // Besides passing the error on, this raises the active flag that prepare_ik lowered.
        view.chain_error = [](void* u, float distance, float weight) {
            const owner_user& o = *static_cast<const owner_user*>(u);
            o.sv->ik_error(*o.owner, distance, weight);
            o.sv->set_ik_active(*o.owner, 1);
        };
    }
    ik_request_buckets buckets;
    buckets.begin(s->ik_chains().size(), int32_t(now), view.network_host);
    // The animator's own requests go in before those of the graph, and both share one set of
    // buckets.
    buckets.distribute(g.ik_requests_.data(), g.ik_requests_.size());
    buckets.distribute(g.graph_ik_.data(), g.graph_ik_.size());
    // Every bone is its own slot; the cache's matrices are in the world.
    bone_matrix_cache cache;
    cache.base = view.world;
    cache.mask = anim_bone_mask::first(ctx.bone_count < 128 ? ctx.bone_count : 128);
    cache.parents = ctx.parents;
    cache.bone_count = ctx.bone_count;
    const void* chains = s->ik_chains().data();
    const uint32_t chain_count = s->ik_chains().size();
    // The four steps share ik_targets_ and depend on their order: the targets are found, fitted to
    // the ground, smoothed over the time since the last solve, and only then solved into the pose.
    ik_chain_targets(g.ik_targets_, buckets, cache, ctx.output, chains, chain_count, view, now, g.frame_ms());
    ik_ground_targets(g.ik_targets_, view);
    ik_smooth_targets(g.ik_history_, g.ik_targets_, frame);
    ik_solve_chains(g.ik_targets_, buckets, cache, ctx.output, chains, chain_count, view, g.ik_states_);
}

void graph_animator::procedural_passes(uint32_t flags) {
    // Driven bones go first, so the constrained and dynamic bones after them work from their final
    // place.
    if (flags & pose_pass_driven) owner_->run_driven_bones("a graph pose");
    // Followers before the dynamic bones, which may hang on them; aimed bones look at the result.
    if (flags & pose_pass_constrained) {
        owner_->apply_constrained_bones(constrained_.data(), constrained_.size());
        owner_->apply_handed_bones(graph_constrained_.data(), graph_constrained_.size());
    }
    if (flags & pose_pass_dynamic) owner_->run_dynamic_bones("a graph pose");
    if (flags & pose_pass_constrained) {
        // Aiming is split from applying and repeated for both lists, so that a bone aimed at a
        // dynamic one sees where it ended up in this pose.
        owner_->aim_constrained_bones(constrained_.data(), constrained_.size());
        owner_->aim_handed_bones(graph_constrained_.data(), graph_constrained_.size());
    }
}

bool graph_animator::record_graph() {
    // The program is reused until a track step clears it, so update_pose can call this first and
    // evaluate_graph_pose again without recording twice. The IK and constrained lists belong to
    // the same recording and are kept or cleared with it.
    if (!recorder_.empty()) return true;
    graph_ik_.clear();
    graph_constrained_.clear();
    if (!storage_.root || !graph_ || bones_ == 0) return false;
    recorder_.reserve(128);
    const anim_bone_mask all = anim_bone_mask::first(bones_);
    recorder_.record_set_mask(all);
    param_values temp;
    // Recorded without the owner's transform, as this may run on a worker thread.
    anim_context c = context(params_ ? params_ : default_values(temp, owner_), false);
    c.ik_targets = &graph_ik_;
    c.procedural_bones = &graph_constrained_;
    // An overflowed program is kept although the graph reports failure, so that
    // evaluate_graph_pose can run into it and log the overflow. Any other failure clears the
    // recording and the lists that came with it.
    if (!graph_->evaluate_pose(storage_.root, all, c, recorder_) && !recorder_.overflowed()) {
        recorder_.clear();
        graph_ik_.clear();
        graph_constrained_.clear();
        return false;
    }
    return true;
}

void graph_animator::evaluate_graph_pose() {
    // Without a program the bones go to their rest pose instead of keeping the matrices of an
    // older one.
    if (!record_graph()) return bind_pose();
    bool overflow = false;
    if (!evaluate_pose_program(pose_ctx_, recorder_, nullptr, anim_bone_mask{}, &overflow) ||
        output_count_ == 0) {
        // Told once per animator, as the same graph would otherwise fill the log at each pose.
        if (overflow && !overflow_told_) {
            overflow_told_ = true;
            const model_resource* m = owner_->model();
            log_printf("!A pose program of %s overflows", m && m->name.c_str() ? m->name.c_str() : "?");
        }
        return bind_pose();
    }
    // The face changes local poses and composes the matrices again, so it must run before the
    // scale pass works on the result.
    if (pose_ctx_.flags & pose_pass_facial) facial_pass();
    scale_pass(pose_ctx_, output_);
}

void graph_animator::facial_pass() {
    const facial_controller* f = owner_->get_facial_controller();
    if (!f) return;
    // The face's records go onto the animated local pose of the bones its actor drives, and the
    // bones are composed again over them.
    const uint32_t* mask = f->driven_mask();
    const uint32_t n = pose_ctx_.bone_count < 128 ? pose_ctx_.bone_count : 128;
    // The facial locators asked for while the face plays follow the pose as it was before the
    // face's records: their bones' model matrices are kept aside first.
    const bool locators = pose_ctx_.bone_matrices && owner_->facial_locators_marked();
    matrix before[128];
    if (locators)
        for (uint32_t b = 0; b < n; ++b)
            before[b] = pose_ctx_.bone_matrices[b];
    const bool checked = anim_faces_logged();
    // The mask holds 32 bones to a word: bone 37 is bit 5 of word 1.
    for (uint32_t b = 0; b < n; ++b)
        if (mask[b >> 5] & (1u << (b & 31))) {
            // The pose is kept as it was before the face for check_faced_bones, for the first 16
            // driven bones and only while faces are logged.
            if (checked && faced_count_ < 16)
                faced_[faced_count_++] = {uint16_t(b), output_[b].rotation, output_[b].translation};
            f->apply_bone(uint16_t(b), output_[b].rotation, output_[b].translation);
        }
    // Changing a bone's local pose moves its children too, so the matrices are composed again and
    // not just those of the driven bones.
    matrix_pass(pose_ctx_, output_);
    if (locators) {
        owner_->eval_facial_locators(before, n);
        f->note_facial_locators();
    }
}

void graph_animator::evaluate_mask(const uint32_t (&mask)[4], const matrix*, uint32_t, matrix* out) {
    const skeleton* s = owner_->get_skeleton();
    if (!s || !out) return;
    // Locator ids follow the bone ids: with 60 bones, bit 3 is locator 63 and its matrix goes to
    // out[3]. Entries without their bit are left untouched.
    const uint16_t first = s->bone_count();
    for (uint32_t i = 0; i < s->locator_count() && i < 128; ++i)
        if (::bone_mask::test(mask, i)) owner_->static_locator_xform(uint16_t(first + i), out[i]);
}

bool graph_animator::evaluate_locator(uint16_t locator, matrix& out) {
    return owner_->static_locator_xform(locator, out);
}

bool graph_animator::request(const str_shared& name, float value, const delegate& begin0,
                             const delegate& begin1, const delegate& end, uint8_t looped, uint8_t direct) {
    const bool had = storage_.root != nullptr;
    synchronise();
    // An instance that synchronise has just ended refuses the request. An animator that had none
    // goes on, and the graph is then asked with a null root if none was started.
    if (had && !storage_.root) return false;
    if (!graph_) return false;
    param_values temp;
    anim_context c = context(params_ ? params_ : default_values(temp, owner_));
    return graph_->handle_request(storage_.root, c, name, value, begin0, begin1, end, looped, direct);
}

bool graph_animator::query(const str_shared& name) {
    const bool had = storage_.root != nullptr;
    synchronise();
    // The same rule as in request, so a query and the request after it agree on whether there is
    // an instance.
    if (had && !storage_.root) return false;
    if (!graph_) return false;
    param_values temp;
    anim_context c = context(params_ ? params_ : default_values(temp, owner_));
    return graph_->query_request(storage_.root, c, name);
}

// Looks at the instance as it stands: being const it does not synchronise, so an activation still
// pending is answered with false.
bool graph_animator::request_on_way(const str_shared& name) const {
    return graph_ && storage_.root && graph_->carries_request(storage_.root, name);
}

bool graph_animator::query_locomotion(const str_shared& group, loco_tables& out) {
    if (!graph_) return false;
    param_values temp;
    anim_context c = context(params_ ? params_ : default_values(temp, owner_));
    // Set to -1 beforehand, so a graph that finds no link leaves a value that is no index. No
    // running instance is needed for this question.
    out.link_index = -1;
    return graph_->collect_locomotion(group, c, &out.motions, &out.blends, out.link_index);
}

uint32_t graph_animator::query_target(const pose_triple& target, const vec3f& point, uint32_t* horizon) {
    ensure_start_time();
    const uint32_t t = now(), later = last_time_ + 10000u;
    // At most 10 s past the last track update, and never into the past.
    uint32_t h = later > t ? later : t;
    if (horizon) *horizon = h;
    skeleton_services* sv = owner_->services();
    anim_target_record owner_rec;
    // An owner without a place on the map gets 0, with the horizon already written above.
    if (!sv || !sv->ai_map_cell(owner_->owner, owner_rec.map_x, owner_rec.map_y, owner_rec.cell) ||
        owner_rec.cell == -1)
        return 0;
    matrix w = matrix::identity();
    if (sv->owner_world(owner_->owner, w)) {
        quat_from_scaled_matrix(owner_rec.pose.rotation, w.m, 0.1f);
        owner_rec.pose.translation = {w.m[3][0], w.m[3][1], w.m[3][2], 0.0f};
    }
    anim_target_record target_rec;
    target_rec.pose = target;
    target_rec.map_x = 0;
    // The point replaces the translation that came with the target, so only the rest of its pose
    // is used.
    target_rec.pose.translation = {point.x, point.y, point.z, 0.0f};
    if (!graph_) return 0;
    param_values temp;
    anim_context c = context(params_ ? params_ : default_values(temp, owner_));
    const uint32_t r = graph_->query_target(storage_.root, target_rec, owner_rec, last_time_, h, 0, c);
    // Written again because the graph is handed h and may have changed it.
    if (horizon) *horizon = h;
    return r;
}

bool graph_animator::root_motion_for(pose_triple& out, float fraction) {
    // No part of the cycle means no motion, which needs no graph and so succeeds without one too.
    if (fraction < 1e-7f) {
        out = empty_motion;
        return true;
    }
    // The whole cycle was already worked out by the last step, so it is answered from there. A
    // cycle length of 0 means that the step gave none, and the graph is asked instead.
    if (std::fabs(fraction - 1.0f) < 0.001f && cycle_length_ > 1e-7f) {
        out = cycle_motion_;
        return true;
    }
    if (!graph_ || !storage_.root) return false;
    anim_context c = context(params_);
    return graph_->root_transform(storage_.root, c, out, fraction);
}

bool graph_animator::motion_displacement(vec3f& out) {
    pose_triple m;
    if (!root_motion_for(m, 1.0f)) return false;
    out = {m.translation.x, m.translation.y, m.translation.z};
    return true;
}

bool graph_animator::motion_transform(matrix& out) {
    pose_triple m;
    if (!root_motion_for(m, 1.0f)) return false;
    matrix_from_quat(out, m.rotation, {m.translation.x, m.translation.y, m.translation.z});
    return true;
}

bool graph_animator::get_step_motion(pose_triple& out, move_ideal& ideal, uint32_t& absolute) const {
    // The outputs are filled in either case; the return value tells whether they hold a movement.
    out = step_motion_;
    ideal = ideal_;
    absolute = move_absolute_ ? 1u : 0u;
    return movement_valid_;
}

bool graph_animator::root_path_points(vec4f* points) {
    if (!graph_ || !storage_.root) return false;
    anim_context c = context(params_);
    return graph_->root_path_points(storage_.root, c, points);
}

bool graph_animator::phase_range(float& start, float& end) {
    if (!graph_ || !storage_.root) return false;
    anim_context c = context(params_);
    return graph_->marker_range(storage_.root, c, start, end);
}

bool graph_animator::current_phase(float& fraction) {
    if (!graph_ || !storage_.root) return false;
    anim_context c = context(params_);
    return graph_->phase(storage_.root, c, fraction);
}

namespace {

// A rotation or translation behind its "_valid" flag; read only when the flag is set.
void io_valid_q(archive_stream& ar, const char* key, const char* valid_key, quatf& q) {
    bool valid = true;
    io(ar, valid_key, valid);
    vec4f v{q.x, q.y, q.z, q.w};
    // Writing stores the flag as true and the value after it. Reading with a false flag, or from a
    // failed archive, keeps what q had.
    if (ar.is_writer() || valid) {
        io(ar, key, v);
        if (!ar.is_writer() && !ar.failed()) q = {v.x, v.y, v.z, v.w};
    }
}

void io_valid_t(archive_stream& ar, const char* key, const char* valid_key, vec4f& t) {
    bool valid = true;
    io(ar, valid_key, valid);
    vec3f v{t.x, t.y, t.z};
    if (ar.is_writer() || valid) {
        io(ar, key, v);
        // Three components are stored, so w keeps its present value.
        if (!ar.is_writer() && !ar.failed()) t = {v.x, v.y, v.z, t.w};
    }
}

} // namespace

void graph_animator::save_state(archive_stream& ar) {
    // Settles a pending start or stop first, so that has_data describes the instance the animator
    // really wants.
    synchronise();
    const uint32_t t = now();
    uint32_t last = last_time_;
    io(ar, "_update_tracks_last_time", io_time_age(last, t));
    io_valid_q(ar, "Q", "Q_valid", step_motion_.rotation);
    io_valid_t(ar, "T", "T_valid", step_motion_.translation);
    // The cycle motion uses the same keys as the step motion above; only the order tells them
    // apart, and load_state has to keep to it.
    io_valid_q(ar, "Q", "Q_valid", cycle_motion_.rotation);
    io_valid_t(ar, "T", "T_valid", cycle_motion_.translation);
    move_ideal::write(ar, ideal_, t);
    bool absolute = move_absolute_, valid = movement_valid_;
    io(ar, "_move_absolute", absolute);
    io(ar, "_movement_valid", valid);
    float cycle = cycle_length_;
    io(ar, "_cycle_length", cycle);
    bool has_data = storage_.root != nullptr && graph_;
    io(ar, "has_data", has_data);
    if (has_data) {
        // Filled by hand and not through context, so saving does not ask the owner for its
        // transform or its parameters.
        anim_context c;
        c.skeleton_desc = owner_->get_skeleton();
        c.skeleton_res = owner_->model();
        c.storage = &storage_;
        c.now_ms = t;
        graph_->save_instance_state(storage_.root, nullptr, ar, c);
    }
}

bool graph_animator::load_state(archive_stream& ar, uint16_t version) {
    // The present instance is stopped before anything is read, so a load that fails leaves the
    // animator inactive and not half on its old state.
    deactivate();
    synchronise();
    const uint32_t t = now();
    uint32_t last = 0xFFFFFFFFu;
    if (!io(ar, "_update_tracks_last_time", io_time_age(last, t))) return false;
    last_time_ = last;
    io_valid_q(ar, "Q", "Q_valid", step_motion_.rotation);
    io_valid_t(ar, "T", "T_valid", step_motion_.translation);
    io_valid_q(ar, "Q", "Q_valid", cycle_motion_.rotation);
    io_valid_t(ar, "T", "T_valid", cycle_motion_.translation);
    if (ar.failed() || !move_ideal::read(ar, ideal_, t)) return false;
    // Read into locals and taken over only after the check below, so a damaged archive does not
    // leave a mix of old and new flags.
    bool absolute = false, valid = false, has_data = false;
    float cycle = 0.0f;
    io(ar, "_move_absolute", absolute);
    io(ar, "_movement_valid", valid);
    io(ar, "_cycle_length", cycle);
    io(ar, "has_data", has_data);
    if (ar.failed()) return false;
    move_absolute_ = absolute;
    movement_valid_ = valid;
    // An infinite or undefined length becomes 0, which root_motion_for takes as no stored cycle.
    cycle_length_ = std::isfinite(cycle) ? cycle : 0.0f;
    if (!has_data) return true;
    if (!graph_) {
        ar.fail("an animation graph state without a graph");
        return false;
    }
    param_values temp;
    anim_context c = context(params_ ? params_ : default_values(temp, owner_));
    // One time for the whole load, so the graph measures from the same moment as the clock read
    // above.
    c.now_ms = t;
    const bool ok = graph_->load_instance_state(&storage_.root, nullptr, ar, version, c);
    if (!ok || !storage_.root) {
        // The graph may have failed halfway, so its root is dropped and the scratch block with it.
        // active_ is still false and agrees with that.
        storage_.root = nullptr;
        free_scratch();
        return false;
    }
    // The loaded records live on the heap: the next step packs them into a scratch block.
    storage_.arena_valid = 0;
    // Set directly, because activate would unset the clock and clear the motions that were just
    // loaded.
    active_ = true;
    recorder_.clear();
    graph_ik_.clear();
    graph_constrained_.clear();
    return !ar.failed();
}
