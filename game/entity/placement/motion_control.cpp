/*
 * Turns the root motion of an entity's skeleton into the entity's transform and a smoothed
 * velocity. An update takes one of two paths: the absolute root laid on the bind transform, or a
 * per-frame delta laid on the current transform; the result then feeds the velocity and the
 * optional travel log. The bind transform and last position taken in init are what later updates
 * measure against, so init has to run before the first update, and the constructor sees to that.
 * The state is saved and loaded as one value. The file also registers, at static initialisation,
 * the object through which script motion blocks reach entities.
 */
#include "animation/skeleton/skeleton_sequence.h"
#include "game/entity/placement/motion_control.h"

#include <cmath>
#include <cstdio>

#include "animation/pose/pose_triple.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/quaternion.h"
#include "core/threading/spin_lock.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "urender/models/render_model.h"
#include "vs/blocks/action_motion_control.h"

CONSOLE_VAR(int32_t, g_log_root_motion, 0, 0, 1, cmd_var,
            "Entities: log where each entity its root motion moves is, each metre it travels (1) or not (0)");

namespace {

// Null when the owner is gone, has no model or its model has no skeleton instance, so callers need
// a single test for all three.
skeleton_instance* kinematics_of(const weak_ref& owner) {
    uobject* o = owner.get<uobject>();
    return o && o->model ? o->model->get_skeleton() : nullptr;
}

// The quaternion is normalised first because matrix_from_quat is given rotations that may have
// drifted from unit length through blending or accumulation.
matrix rotation_of(const quatf& q, const vec3f& t) {
    matrix m;
    matrix_from_quat(m, pose_normalize_fast(q), t);
    return m;
}

// Compares squared lengths, which saves the roots: a row passes when its length is between about
// 0.995 and 1.005. A uniform scale of 1.1 gives 1.21 and fails.
bool unit_rows(const matrix& m) {
    for (int i = 0; i < 3; ++i) {
        const float l = m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2];
        if (std::fabs(l - 1.0f) > 0.01f) return false;
    }
    return true;
}

// The position in this table is the bit's index in the saved byte and must match the order of the
// flags array in motion_control_state::io. Null entries are bits without a name.
const char* const flag_names[8] = {"flags", "absolute", "xform_set", nullptr,
                                   nullptr, nullptr,    nullptr,     nullptr};

// What the scripts' motion-control blocks call on entities, each under the entity's word.
playing_motion* script_play(const weak_ref& entity, const str_shared& motion, const str_shared& other,
                            const str_shared& bone_part, const delegate& on_end, float accel, float speed,
                            bool looped, bool backwards) {
    ref_ptr<uobject> o = entity.lock<uobject>();
    if (!o) return nullptr;
    // The counted reference is taken before the lock and, being declared first, is released after
    // it, so the object that holds the lock word outlives the scope.
    owner_lock_scope hold(o->owner_thread);
    return o->vs_mcontrol_play(motion, other, bone_part, on_end, accel, speed, looped, backwards);
}

playing_motion* script_pause(const weak_ref& entity, const str_shared& bone_part, const delegate& on_end,
                             float decel) {
    ref_ptr<uobject> o = entity.lock<uobject>();
    if (!o) return nullptr;
    owner_lock_scope hold(o->owner_thread);
    return o->vs_mcontrol_pause(bone_part, on_end, decel);
}

// Does nothing when the entity is gone or has no simple skeleton, as there are then no playing
// motions here that could hold the delegate.
void script_forget(const weak_ref& entity, const delegate& d) {
    ref_ptr<uobject> o = entity.lock<uobject>();
    if (!o) return;
    owner_lock_scope hold(o->owner_thread);
    skeleton_instance* k = o->get_kinematics();
    if (simple_skeleton* s = k ? k->simple() : nullptr) s->forget_delegates(d);
}

uint32_t game_clock() {
    return g_engine.timer.game_ms;
}

// No state of its own: the entities answer.
class script_motions final : public vs_motion_control_ops {
  public:
    playing_motion* play(const weak_ref& entity, const str_shared& motion, const str_shared& other,
                         const str_shared& bone_part, const delegate& on_end, float accel, float speed,
                         bool looped, bool backwards) override {
        return script_play(entity, motion, other, bone_part, on_end, accel, speed, looped, backwards);
    }
    playing_motion* pause(const weak_ref& entity, const str_shared& bone_part, const delegate& on_end,
                          float decel) override {
        return script_pause(entity, bone_part, on_end, decel);
    }
    void remove_callbacks(const weak_ref& entity, const delegate& d) override { script_forget(entity, d); }
    uint32_t game_time() override { return game_clock(); }
} g_script_motions;

// Constructing this static object does the registration. It stands after g_script_motions because
// statics in one file are built in order of definition, so the pointer handed out refers to a
// finished object.
struct install {
    install() { vs_set_motion_control_ops(&g_script_motions); }
} g_install;

} // namespace

motion_control::motion_control(uobject* o, bool root, bool abs)
    : motion_control_state{matrix::identity(),    {0.0f, 0.0f, 0.0f},   {0.0f, 0.0f, 0.0f},
                           uint8_t(root ? 1 : 0), uint8_t(abs ? 1 : 0), uint8_t(abs ? 1 : 0)} {
    // The owner must be set before init, which reads the world transform and the skeleton through
    // it.
    owner.set_object(o);
    init();
}

motion_control::~motion_control() {
    // Only root mode changed the skeleton's setting, so only root mode undoes it. If the owner or
    // its model has already gone, the lookup gives null and there is nothing to undo.
    if (root_mode)
        if (skeleton_instance* k = kinematics_of(owner))
            if (simple_skeleton* s = k->simple()) s->set_root_mode(false);
    owner.reset();
}

// A null owner is allowed and binds to the identity, with the last position at the origin.
void motion_control::init() {
    uobject* o = owner.get<uobject>();
    if (root_mode)
        if (skeleton_instance* k = kinematics_of(owner))
            if (simple_skeleton* s = k->simple()) s->set_root_mode(true);
    const matrix w = o ? o->world : matrix::identity();
    if (absolute) {
        // In absolute mode the delta replaces the transform outright, so no bind placement is
        // needed.
        bind_xform = matrix::identity();
    } else {
        bind_xform = w;
        for (int i = 0; i < 3; ++i) {
            // Takes the scale out of the three axis rows and leaves the translation row alone: an
            // axis (0, 2, 0) has length 2 and becomes (0, 1, 0). Without this, root mode would
            // apply the entity's scale a second time, since update multiplies it in itself. A row
            // of zero length stays as copied, which avoids a division by zero.
            const float l = std::sqrt(w.m[i][0] * w.m[i][0] + w.m[i][1] * w.m[i][1] + w.m[i][2] * w.m[i][2]);
            if (l > 0.0f)
                for (int j = 0; j < 3; ++j)
                    bind_xform.m[i][j] = w.m[i][j] / l;
        }
    }
    // Starting from the current position keeps the first velocity sample from including the whole
    // distance from the origin.
    pos_last = {w.m[3][0], w.m[3][1], w.m[3][2]};
    lin_vel = {0.0f, 0.0f, 0.0f};
}

// Works on a copy, so xform is untouched when no transform could be made. The velocity and last
// position also stay as they were in that case.
bool motion_control::update(uint32_t elapsed_ms, matrix& xform, const vec3f& scale) {
    // The mark is cleared on every call, even one that produces nothing.
    xform_set = 0;
    matrix next = xform;
    bool made;
    if (root_mode) {
        made = root_step(next);
        // Scale the rotation rows before the bind transform so a scaled entity keeps its size.
        if (made && !unit_rows(xform)) {
            // The scale is applied only if the incoming transform has rows that are not of unit
            // length; next itself comes from a quaternion and has none.
            const float s[3] = {scale.x, scale.y, scale.z};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    next.m[i][j] *= s[i];
        }
        // The root is on the left, so it is expressed within the bind placement: a root moved one
        // unit along its x ends up one unit along the bind transform's x axis.
        if (made) next = matrix_mul(next, bind_xform);
    } else {
        made = delta_step(next);
    }
    if (!made) return false;
    // Has to come before xform is overwritten, because the log measures the step between the old
    // and the new transform.
    if (g_log_root_motion.get()) log_travel(xform, next);
    xform = next;
    if (elapsed_ms != 0) {
        // Converts distance per update to distance per second. A move of 0.1 in 20 ms gives k = 50
        // and a sample of 5.
        const float k = 1000.0f / float(elapsed_ms);
        const vec3f v{(xform.m[3][0] - pos_last.x) * k, (xform.m[3][1] - pos_last.y) * k,
                      (xform.m[3][2] - pos_last.z) * k};
        // Moves four fifths of the way to the new sample, which damps jitter from uneven frames:
        // from rest, samples of 5 give 4, then 4.8. As pos_last changes only in this branch, a
        // move made with zero elapsed time is counted in the next timed sample.
        lin_vel = {lin_vel.x + (v.x - lin_vel.x) * 0.8f, lin_vel.y + (v.y - lin_vel.y) * 0.8f,
                   lin_vel.z + (v.z - lin_vel.z) * 0.8f};
        pos_last = {xform.m[3][0], xform.m[3][1], xform.m[3][2]};
    }
    return true;
}

void motion_control::log_travel(const matrix& from, const matrix& to) {
    const float dx = to.m[3][0] - from.m[3][0], dy = to.m[3][1] - from.m[3][1],
                dz = to.m[3][2] - from.m[3][2];
    const float step = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A transform taken whole (absolute mode) is a jump, not a walk.
    if (std::isfinite(step) && !absolute) travelled_ += step;
    // The initial -1 lets the first call through. If that call logs at 0.4, the next line comes
    // once the total reaches 1.4. In absolute mode the total never grows, so only the first call
    // logs.
    if (logged_at_ >= 0.0f && travelled_ < logged_at_ + 1.0f) return;
    logged_at_ = travelled_;
    const uobject* o = owner.get<uobject>();
    const char* name = o && o->name.c_str() ? o->name.c_str() : "";
    skeleton_instance* k = kinematics_of(owner);
    const simple_skeleton* s = k ? k->simple() : nullptr;
    const move_ideal* d = s ? s->move_record() : nullptr;
    if (d && (d->flags & move_flag_initialised))
        log_printf("* [anim] %s: root motion at %.3f %.3f %.3f, %.2f m travelled, target %.3f %.3f %.3f, "
                   "progress %.3f",
                   name, to.m[3][0], to.m[3][1], to.m[3][2], travelled_, d->pos_target.x, d->pos_target.y,
                   d->pos_target.z, d->progress);
    else
        log_printf("* [anim] %s: root motion at %.3f %.3f %.3f, %.2f m travelled", name, to.m[3][0],
                   to.m[3][1], to.m[3][2], travelled_);
    if (s) {
        const simple_skeleton::pose_pass_report p = s->last_pose_pass();
        // 0xFFFF means the last pass had no heaviest motion, and looking up a name for it is
        // avoided.
        const str_shared top =
            p.heaviest != 0xFFFF ? k->get_skeleton()->motion_name(p.heaviest) : str_shared();
        log_printf("* [anim] %s: posed %u times, last by %u blends, heaviest [%s], %s", name, p.passes,
                   p.blends, top.c_str() ? top.c_str() : "", p.direct ? "composed directly" : "bone by bone");
    }
}

// The skeleton's absolute root as a matrix (before scale and bind); the identity without one.
bool motion_control::root_step(matrix& xform) {
    // Starts from the identity so that an entity without a simple skeleton simply rests at its
    // bind transform. This is why the step has no failing case.
    quatf q{0.0f, 0.0f, 0.0f, 1.0f};
    vec3f t{0.0f, 0.0f, 0.0f};
    if (skeleton_instance* k = kinematics_of(owner))
        if (simple_skeleton* s = k->simple()) s->root_transform(q, t);
    xform = rotation_of(q, t);
    return true;
}

// False means that there is no skeleton to ask or that one of those asked had no motion to give;
// update then leaves the entity where it is.
bool motion_control::delta_step(matrix& xform) {
    skeleton_instance* k = kinematics_of(owner);
    simple_skeleton* simple = k ? k->simple() : nullptr;
    skeleton_sequence* adv = k ? k->skeleton_adv() : nullptr;
    if (!simple && !adv) return false;
    // Both skeletons write into the same q and t, so the order of the calls below decides whose
    // answer is used.
    quatf q{0.0f, 0.0f, 0.0f, 1.0f};
    vec3f t{0.0f, 0.0f, 0.0f};
    uint32_t flags = 0;
    // The skeleton_adv answers into the same place, so its delta wins. Without one the controller's
    // own step ("movement_update") also refreshes its move record.
    if (simple && !adv) {
        vec4f t4;
        if (!simple->update_root_mover(q, t4)) return false;
        t = {t4.x, t4.y, t4.z};
    } else if (simple && !simple->root_delta(q, t, flags)) {
        return false;
    }
    if (adv && !adv->root_delta(q, t, flags)) return false;
    const matrix delta = rotation_of(q, t);
    // With the delta on the left, its translation is along the entity's own axes: a step forward
    // follows wherever the entity faces. In absolute mode the old transform plays no part.
    xform = absolute ? delta : matrix_mul(delta, xform);
    // Alignment to the ground (flag bits 0 and 1) belongs to the level; none of our skeletons
    // asks for it yet.
    return true;
}

bool motion_control_state::io(archive_stream& ar) {
    // Writing packs these values; reading overwrites them. The five unused entries are written as
    // false and ignored when read.
    bool flags[8] = {root_mode != 0, absolute != 0, xform_set != 0, false, false, false, false, false};
    ::io(ar, "bind_xform", bind_xform);
    ::io(ar, "pos_last", pos_last);
    ::io(ar, "lin_vel", lin_vel);
    io_bool8(ar, 0, flag_names, flags);
    if (!ar.is_writer()) {
        root_mode = flags[0] ? 1 : 0;
        absolute = flags[1] ? 1 : 0;
        xform_set = flags[2] ? 1 : 0;
    }
    return !ar.failed();
}

bool motion_control::load(archive_stream& ar) {
    // Everything is read into a local value first, so each early return leaves the record
    // unchanged.
    motion_control_state in;
    if (!in.io(ar)) return false;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(in.bind_xform.m[r][c])) return false;
    // Adding the components tests all three at once, since an infinity or NaN in any of them makes
    // the sum non-finite.
    if (!std::isfinite(in.pos_last.x + in.pos_last.y + in.pos_last.z) ||
        !std::isfinite(in.lin_vel.x + in.lin_vel.y + in.lin_vel.z))
        return false;
    // Assigns the base part only; the owner and the travel counters keep their values.
    static_cast<motion_control_state&>(*this) = in;
    return true;
}

void motion_control::save(archive_stream& ar) const {
    // io takes a non-const value because it serves both directions, so a const record has to hand
    // it a copy.
    motion_control_state out = *this;
    out.io(ar);
    if (g_log_root_motion.get())
        if (const uobject* o = owner.get<uobject>())
            log_printf("* [anim] %s: root motion saved at %.3f %.3f %.3f",
                       o->name.c_str() ? o->name.c_str() : "", o->world.m[3][0], o->world.m[3][1],
                       o->world.m[3][2]);
}
