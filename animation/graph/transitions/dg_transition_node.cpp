/*
 * Scores the ways to leave one motion at a frame and enter another at a frame, then carries the
 * winner through the transition. While its slot is empty, check_conditions runs choose, which
 * rates candidates with candidate_cost, and stores the winning pair of indices in a new instance;
 * later calls and start_to_end get the candidate back through chosen. The indices point into
 * transes_, which runs parallel to sources_, so changing either list under a live instance changes
 * or voids its choice. The reader and the writer share io_candidate, io_tail and
 * io_instance_state, which keeps their keys alike.
 */
#include "animation/graph/transitions/dg_transition_node.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "animation/graph/destination_block.h"
#include "animation/graph/sources/motion_source_node.h"
#include "animation/graph/node_container.h"
#include "animation/graph/state_node.h"
#include "animation/playback/param_values.h"
#include "animation/model/model_resource.h"
#include "animation/skeleton/skeleton.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/math/matrix.h"
#include "core/values/vs_value.h"

namespace {

// Turns a candidate's frame numbers into motion seconds: frame 12 is 0.4 s. Scoring, waiting and
// seeking must use the same value, or the frame joined would not be the frame scored.
constexpr float frame_seconds = 1.0f / 30.0f;

// The pointer must be the start of a dg_transition_instance. start_to_end passes the address of
// its transition_instance base, so that base has to stay at offset zero.
dg_transition_instance* dg_of(void* p) {
    return static_cast<dg_transition_instance*>(p);
}

// Position ties a name to its field: load_config and save_config both put place_on_map_ in slot 0
// and map_option_ in slot 1. The other six are read and dropped, and written as false.
const char* const list_flags[8] = {"flags0", "bit1", "bit2", "bit3", "bit4", "bit5", "bit6", "bit7"};

matrix matrix_of(const pose_triple& p) {
    matrix m;
    matrix_from_quat(m, p.rotation, vec3f{p.translation.x, p.translation.y, p.translation.z});
    return m;
}

// The angle in radians, normally from row 2. When m[0][1] and m[1][1] are both near zero in a
// rotation, m[2][1] is near 1 or -1, so m[2][0] and m[2][2] vanish too and their atan2 means
// nothing; row 0 supplies the angle then.
float heading(const matrix& m) {
    const float y = std::sqrt(m.m[0][1] * m.m[0][1] + m.m[1][1] * m.m[1][1]);
    if (y <= 1.9073486e-6f) return std::atan2(-m.m[0][2], m.m[0][0]);
    return std::atan2(m.m[2][0], m.m[2][2]);
}

// Translation sits in row 3, which candidate_cost also relies on when it measures the distance to
// the destination.
vec4f point_of(const matrix& m) {
    return vec4f{m.m[3][0], m.m[3][1], m.m[3][2], 0.0f};
}

vec4f moved(const vec4f& p, const matrix& m) {
    const vec3f r = transform_point(vec3f{p.x, p.y, p.z}, m);
    return vec4f{r.x, r.y, r.z, 0.0f};
}

// Null both for a null node and for one that is no motion source, so callers need to test only the
// result.
motion_source_interface* iface_of(anim_node* n) {
    anim_node* ms = n ? n->as_motion_source() : nullptr;
    return ms ? static_cast<motion_source_interface*>(ms->as_motion_source2()) : nullptr;
}

} // namespace

// ---- description ------------------------------------------------------------------------------------

void dg_transition_node::fit_tables() {
    // One index serves both lists, so their lengths must agree. With three sources and two tables
    // the third source gets an empty table and can never be chosen; with one source and two tables
    // the second table goes.
    const uint32_t had = transes_.size();
    transes_.resize(sources_.size());
    for (uint32_t i = had; i < transes_.size(); ++i)
        transes_[i].free();
}

namespace {

// One candidate's keys, for the reader and the writer.
bool io_candidate(archive_stream& ar, trans_candidate& t) {
    io(ar, "distance", t.distance);
    io(ar, "from_frame", t.from_frame);
    io(ar, "to_frame", t.to_frame);
    return !ar.failed();
}

} // namespace

bool dg_transition_node::load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) {
    if (!transition_node::load_config(owner, ar, ctx)) return false;
    uint32_t count = 0;
    ar.read_u32(0, "source_cnt", count);
    // A count above the bytes left is refused before it sizes anything, so a damaged record cannot
    // ask for memory out of proportion to its own length.
    if (ar.failed() || count > 0xFFFFu || count > ar.bytes_left(0))
        return anim_load_fail(ctx, "a dg transition's source list is damaged");
    sources_.free();
    if (!sources_.resize(count)) return anim_load_fail(ctx, "no memory for a dg transition's sources");
    // choose skips null targets, so a slot that has not been filled cannot win.
    for (anim_node*& s : sources_)
        s = nullptr;
    bool b[8] = {};
    bool* const outs[8] = {&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]};
    ar.read_bool8(0, list_flags, outs);
    place_on_map_ = b[0] ? 1 : 0;
    map_option_ = b[1] ? 1 : 0;
    transes_.free();
    ref_ptr<archive_array> tables = ar.open_array(0, "source_transes", "table_%04d");
    if (!tables) return anim_load_fail(ctx, "a dg transition has no \"source_transes\"");
    const uint32_t n = tables->count();
    if (n > ar.bytes_left(0) || !transes_.resize(n))
        return anim_load_fail(ctx, "a dg transition's %u candidate tables do not fit its record", n);
    for (uint32_t i = 0; i < n; ++i) {
        archive_stream* rec = tables->next();
        ref_ptr<archive_array> list = rec ? rec->open_array(0, "transes", "trans_%04d") : nullptr;
        if (!list) return anim_load_fail(ctx, "a dg transition's candidate table %u is missing", i);
        const uint32_t m = list->count();
        if (m > rec->bytes_left(0) || !transes_[i].resize(m))
            return anim_load_fail(ctx, "a dg transition's candidate table %u is damaged", i);
        for (uint32_t j = 0; j < m; ++j) {
            archive_stream* c = list->next();
            if (!c) return anim_load_fail(ctx, "candidate %u of a dg transition's table %u is missing", j, i);
            trans_candidate& t = transes_[i][j];
            // A distance that is not finite would break the comparison in choose: minus infinity
            // would beat every ordinary candidate, and NaN compares false and would drop its own
            // silently.
            if (!io_candidate(*c, t) || !std::isfinite(t.distance))
                return anim_load_fail(ctx, "candidate %u of a dg transition's table %u is damaged", j, i);
        }
    }
    // The record states the number of tables apart from the number of sources, so the two are
    // matched only after both are read.
    fit_tables();
    if (!io_tail(ar, ctx.skeleton_desc)) return anim_load_fail(ctx, "a dg transition's record is damaged");
    return true;
}

// A key added here reaches the reader and the writer together. The reader passes its context's
// skeleton, the writer null.
bool dg_transition_node::io_tail(archive_stream& ar, const skeleton* s) {
    io(ar, "max_weight", max_weight_);
    io(ar, "plan_blend_time", plan_blend_time_);
    io(ar, "actual_blend_time", actual_blend_time_);
    io(ar, "time_mul", time_mul_);
    io(ar, "pos_mul", pos_mul_);
    io(ar, "rot_mul", rot_mul_);
    io_param_name(ar, s, "max_distance", max_distance_, max_distance_name_);
    return !ar.failed();
}

void dg_transition_node::save_config(state_node* owner, archive_stream& ar) const {
    transition_node::save_config(owner, ar);
    ar.write_u32(0, "source_cnt", sources_.size());
    const bool b[8] = {place_on_map_ != 0, map_option_ != 0};
    ar.write_bool8(0, list_flags, b);
    if (ref_ptr<archive_array> tables =
            ar.open_inline_array(0, "source_transes", "table_%04d", transes_.size())) {
        for (uint32_t i = 0; i < transes_.size() && tables->next(); ++i) {
            char key[24];
            // Table 3 becomes "table_0003", the pattern load_config opens the array with. The
            // buffer is reused for the candidate keys below, so the section must be written before
            // the inner loop starts.
            std::snprintf(key, sizeof key, "table_%04u", i);
            ar.write_section(0, key);
            const u_vector<trans_candidate>& list = transes_[i];
            if (ref_ptr<archive_array> arr = ar.open_inline_array(0, "transes", "trans_%04d", list.size())) {
                for (uint32_t j = 0; j < list.size() && arr->next(); ++j) {
                    std::snprintf(key, sizeof key, "trans_%04u", j);
                    ar.write_section(0, key);
                    // The shared helper takes a mutable reference because the reader fills the
                    // candidate through it; hence the cast.
                    io_candidate(ar, const_cast<trans_candidate&>(list[j]));
                }
            }
        }
    }
    const_cast<dg_transition_node*>(this)->io_tail(ar, nullptr);
}

void dg_transition_node::copy_from(const dg_transition_node& o) {
    transition_node::copy_from(o);
    // Targets are copied as pointers, so both nodes name the same target nodes, while the
    // candidate tables are duplicated.
    sources_.assign(o.sources_.begin(), o.sources_.end());
    transes_.free();
    if (transes_.resize(o.transes_.size()))
        for (uint32_t i = 0; i < o.transes_.size(); ++i)
            transes_[i].assign(o.transes_[i].begin(), o.transes_[i].end());
    place_on_map_ = o.place_on_map_;
    map_option_ = o.map_option_;
    max_weight_ = o.max_weight_;
    plan_blend_time_ = o.plan_blend_time_;
    actual_blend_time_ = o.actual_blend_time_;
    time_mul_ = o.time_mul_;
    pos_mul_ = o.pos_mul_;
    rot_mul_ = o.rot_mul_;
    max_distance_ = o.max_distance_;
    max_distance_name_ = o.max_distance_name_;
}

// ---- instances --------------------------------------------------------------------------------------

void dg_transition_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) dg_transition_instance() : nullptr;
}

const trans_candidate* dg_transition_node::chosen(void* instance) const {
    if (!instance) return nullptr;
    const dg_transition_instance* d = dg_of(instance);
    // The source index is tested first because the second test indexes with it. An instance
    // without a choice holds 0xFFFFFFFF in both and fails at the first test.
    if (d->source_idx >= transes_.size() || d->trans_idx >= transes_[d->source_idx].size()) return nullptr;
    return &transes_[d->source_idx][d->trans_idx];
}

bool dg_transition_node::io_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                           const anim_context& ctx) {
    if (!slot) return false;
    const bool writing = ar.is_writer();
    // The inherited part goes first in both directions, since the two indices follow it in the
    // record.
    if (writing)
        multi_source_transition_node::save_instance_state(*slot, owner, ar, ctx);
    else if (!multi_source_transition_node::load_instance_state(slot, owner, ar, tag, ctx))
        return false;
    dg_transition_instance* d = *slot ? dg_of(*slot) : nullptr;
    uint32_t source = d ? d->source_idx : 0xFFFFFFFFu, trans = d ? d->trans_idx : 0xFFFFFFFFu;
    io(ar, "source_idx", source);
    io(ar, "trans_idx", trans);
    if (ar.failed()) return false;
    if (writing) return true;
    d->source_idx = source;
    d->trans_idx = trans;
    // A choice is a candidate of this node's tables, and of the target it names; anything else is
    // another graph's state.
    if (d->source_idx == 0xFFFFFFFFu && d->trans_idx == 0xFFFFFFFFu && !d->outer_to) return true;
    // chosen has checked the index against transes_, and the equal lengths make it valid for
    // sources_ too.
    return chosen(d) && sources_[d->source_idx] == d->outer_to;
}

bool dg_transition_node::load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                             const anim_context& ctx) {
    return io_instance_state(slot, owner, ar, tag, ctx);
}

void dg_transition_node::save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                             const anim_context& ctx) {
    io_instance_state(&instance, owner, ar, 0, ctx);
}

bool dg_transition_node::advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                                 const anim_context& ctx) {
    if (!slot || !*slot) return false;
    // relocate is given the slot itself, so it runs before the inherited pass, which then works on
    // what the slot holds afterwards.
    relocate(slot, ctx);
    return transition_node::advance(slot, from, to, mode, finished, ctx);
}

// A test aid: each dg transition tells the join it takes as it takes it.
CONSOLE_VAR(int32_t, anim_log_joins, 0, 0, 1, cmd_var, "dg transitions: log the join each one takes (1)");

namespace {

// check_conditions calls this only when it makes a choice, so a join is logged once per instance
// and not on every pass.
void tell_join(anim_node* from, anim_node* to, const trans_candidate& c, float cost,
               const anim_context& ctx) {
    if (!anim_log_joins.get()) return;
    const skeleton* s = ctx.skeleton_desc;
    auto name_of = [s](anim_node* n) {
        auto* iface = n ? static_cast<motion_source_interface*>(n->as_motion_source2()) : nullptr;
        const str_shared name = s && iface ? s->motion_name(iface->motion_id()) : str_shared();
        return name.c_str() ? name.c_str() : "?";
    };
    const model_resource* m = ctx.skeleton_res;
    log_printf("* [anim] dg transition of %s joins [%s] at its frame %u from [%s] at its frame %u, cost %.3f",
               m && m->name.c_str() ? m->name.c_str() : "?", name_of(to), unsigned(c.to_frame), name_of(from),
               unsigned(c.from_frame), double(cost));
}

} // namespace

// ---- the choice -------------------------------------------------------------------------------------

float dg_transition_node::candidate_cost(const trans_candidate& c, anim_node* s, bool has_dest,
                                         const matrix& dest, bool heading_test, float limit, void* from_iface,
                                         void* from_instance, float t_cur, float best,
                                         const anim_context& ctx) const {
    // A later entry frame costs more. With to_frame 15, time_mul_ 2 and distance 0.25, T is 0.5 s
    // and the cost starts at 1.25.
    const float T = float(c.to_frame) * frame_seconds;
    float cost = T * time_mul_ + c.distance;
    // The terms added later do not lower the cost while the multipliers are not negative, so a
    // candidate that has already lost skips the costly motion and map queries. An equal cost loses
    // as well, which keeps the first one met.
    if (!(cost < best)) return no_cost;
    // Without a destination neither the travel limit nor the map is consulted.
    if (!has_dest) return cost;
    auto* fi = static_cast<motion_source_interface*>(from_iface);
    motion_source_interface* si = iface_of(s);
    if (!si) return no_cost;
    pose_triple A, B;
    // A is the root motion still to be played before the join, from the current time to
    // from_frame; the default pose stands in when it cannot be had.
    if (!fi->root_displacement(from_instance, ctx, A, t_cur, float(c.from_frame) * frame_seconds))
        A = pose_triple{};
    const float travel = std::sqrt(A.translation.x * A.translation.x + A.translation.y * A.translation.y +
                                   A.translation.z * A.translation.z);
    if (travel > limit) return no_cost;
    float length = 0.0f;
    // B is the target's root motion from its entry to the end of its cycle. The end is never put
    // before T, so an entry frame past the cycle gives an empty span and not a backward one.
    if (!s->get_cycle_duration(nullptr, ctx, length) ||
        !si->root_displacement(nullptr, ctx, B, T, length > T ? length : T))
        B = pose_triple{};
    matrix E = matrix::identity();
    if (ctx.owner_world)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                E.m[r][k] = ctx.owner_world[r][k];
    // The left factor acts first: AE is where the object stands at the join, and P is where the
    // target's motion then leaves it.
    const matrix AE = matrix_mul(matrix_of(A), E);
    const matrix P = matrix_mul(matrix_of(B), AE);
    if (place_on_map_) {
        skeleton_services* sv = ctx.model ? ctx.model->services() : anim_skeleton_services();
        const weak_ref none;
        const weak_ref& owner = ctx.model ? ctx.model->owner : none;
        const bool option = map_option_ != 0;
        ai_map_location at;
        const vec4f first = point_of(AE);
        // The walk starts at the join, not at the object's present place, and a start the map
        // cannot locate rejects the candidate.
        if (!sv || !sv->ai_map_locate(owner, first, option, at)) return no_cost;
        vec4f pts[4];
        const uint32_t n = si->root_path_points_from(nullptr, ctx, pts, T) ? 4u : 0u;
        bool traced = false;
        for (uint32_t k = 0; k < n; ++k) {
            const vec4f p = moved(pts[k], AE);
            // Points within 0.001 of the start on all three axes are skipped, so a motion that
            // stays in place asks for no trace.
            if (std::fabs(p.x - first.x) <= 0.001f && std::fabs(p.y - first.y) <= 0.001f &&
                std::fabs(p.z - first.z) <= 0.001f)
                continue;
            ai_map_location next;
            if (!sv->ai_map_trace(owner, at, p, option, next)) return no_cost;
            at = next;
            traced = true;
        }
        ai_map_location end;
        // When the motion offers no path points, a single straight trace to the end position takes
        // their place.
        if (!traced && !n && !sv->ai_map_trace(owner, at, point_of(P), option, end)) return no_cost;
    }
    const float dx = dest.m[3][0] - P.m[3][0], dy = dest.m[3][1] - P.m[3][1], dz = dest.m[3][2] - P.m[3][2];
    // Ending 2 units from the destination with pos_mul_ 5 adds 10 to the cost.
    cost += std::sqrt(dx * dx + dy * dy + dz * dz) * pos_mul_;
    if (heading_test) cost += std::fabs(heading(dest) - heading(P)) * rot_mul_;
    return cost;
}

bool dg_transition_node::choose(anim_node* from, void* from_instance, float t_cur, const anim_context& ctx,
                                uint32_t& source, uint32_t& candidate, float& cost) const {
    motion_source_interface* fi = iface_of(from);
    // Only a record playing a motion can be left at one of its frames.
    if (!fi || !from_instance || fi->motion_id() == 0xFFFF) return false;
    float limit = no_cost;
    if (max_distance_ != 0xFFFF && ctx.params && max_distance_ < ctx.params->size()) {
        const vs_value& v = (*ctx.params)[max_distance_];
        // The half unit is slack: a parameter of 3 admits up to 3.5 units of travel before the
        // join. An unset index, one past the parameters or a value that is not a float leaves the
        // travel unlimited.
        if (v.type == vs_value::type_fp32) limit = v.as_fp32() + 0.5f;
    }
    float best = no_cost;
    bool found = false;
    for (uint32_t i = 0; i < sources_.size() && i < transes_.size(); ++i) {
        anim_node* s = sources_[i];
        if (!s) continue;
        bool has_dest = false, heading_test = false;
        matrix dest = matrix::identity();
        if (auto* block = static_cast<const destination_block*>(s->as_param_motion());
            block && block->has_targets()) {
            bool has_pos = false, has_rot = false;
            matrix m;
            // A destination without a position counts as none, even if it has a rotation; the
            // rotation only decides whether heading is scored.
            if (block->destination(ctx, *anim_service_frames(ctx), m, has_pos, has_rot) && has_pos) {
                has_dest = true;
                heading_test = has_rot;
                dest = m;
            }
        }
        const u_vector<trans_candidate>& list = transes_[i];
        for (uint32_t j = 0; j < list.size(); ++j) {
            const float c = candidate_cost(list[j], s, has_dest, dest, heading_test, limit, fi, from_instance,
                                           t_cur, best, ctx);
            // A rejected candidate returns no_cost, which is never below best, so it cannot win
            // even when nothing has been found yet. The outputs source and candidate stay
            // untouched if none wins.
            if (c < best) {
                best = c;
                source = i;
                candidate = j;
                found = true;
            }
        }
    }
    cost = best;
    return found;
}

bool dg_transition_node::check_conditions(void** slot, bool planning, uint32_t now, uint32_t deadline,
                                          uint32_t& out_time, const uint32_t* ended, anim_node* from,
                                          void* from_instance, anim_node* to, const anim_context& ctx) {
    if (!transition_node::check_conditions(slot, planning, now, deadline, out_time, ended, from,
                                           from_instance, to, ctx))
        return false;
    float t_cur = 0.0f;
    if (transes_.empty() || !from || !from->current_time(from_instance, ctx, t_cur)) return false;
    if (!slot) return false;
    // The choice is made only for an empty slot. Later passes keep it even if costs have shifted,
    // so the frame being waited for does not move.
    if (!*slot) {
        uint32_t si = 0, ti = 0;
        float cost = 0.0f;
        if (!choose(from, from_instance, t_cur, ctx, si, ti, cost)) return false;
        create_instance(slot, ctx);
        if (!*slot) return false;
        dg_transition_instance* d = dg_of(*slot);
        d->source_idx = si;
        d->trans_idx = ti;
        d->outer_to = sources_[si];
        tell_join(from, sources_[si], transes_[si][ti], cost, ctx);
    }
    const trans_candidate* c = chosen(*slot);
    if (!c) return false;
    // The inherited check's time is kept as the earliest moment for the join, and out_time is set
    // to the deadline before the query for when from reaches from_frame.
    const uint32_t planned = out_time;
    out_time = deadline;
    if (!from->time_to_position(from_instance, float(c->from_frame) * frame_seconds, planned, out_time))
        return false;
    // Planning accepts a join that lies ahead and reports its time; a real pass succeeds only when
    // that time is exactly now.
    return planning || out_time == now;
}

bool dg_transition_node::start_to_end(transition_instance& i, anim_node* to, void** to_slot, uint32_t time,
                                      const anim_context& ctx, const str_shared& start_request) {
    compute_weights(i, ctx);
    if (*to_slot)
        to->init_instance(*to_slot, time, ctx, start_request);
    else
        to->start_instance(to_slot, time, ctx, start_request);
    const trans_candidate* c = chosen(&i);
    if (!*to_slot || !c) return false;
    // Starting the target does not place it at the join, so the seek must come after. With
    // to_frame 15 it enters at 0.5 s.
    return to->seek(*to_slot, ctx, float(c->to_frame) * frame_seconds);
}

bool dg_transition_node::stop_from_end(transition_instance& i, anim_node* from, void** from_slot,
                                       uint32_t time, const anim_context& ctx, bool silent) {
    compute_weights(i, ctx);
    from->stop_instance(from_slot, time, ctx, silent);
    return true;
}
