/*
 * Pushes and ties physics bodies on behalf of game objects, through actions that run over many
 * updates and through one direct call. Attraction pulls a set of satellites towards a target on
 * every update, link pairs are tied once, and a force action keeps pushing one shell, object or
 * movement controller until its deadline. The actions outlive the call that made them, so they
 * resolve weak references at each use and drop raw pointers in on_removed, which has to run before
 * the next update touches a removed object. The scripted force at the end keeps no state: it wraps
 * the entity in a temporary adapter and applies at once.
 */
#include "game/entity/entity_physics_actions.h"

#include <cmath>

#include "animation/skeleton/skeleton.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "core/memory/global_heap.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/npc/npc_classes.h"
#include "physics/shells/physics_shell.h"
#include "physics/u_character/physics_character.h"
#include "physics/world/force_action.h"
#include "game/session/physics_glue.h"

namespace {

const char* action_text(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

// Linear interpolation without clamping, so callers check the range first. An empty, reversed or
// NaN span gives y1 instead of dividing by it. Example: x 15 between 10 and 20, with y from 100 to
// 50, gives 100 + 0.5 * -50 = 75.
float blend(float x, float x0, float x1, float y0, float y1) {
    const float span = x1 - x0;
    if (!(span > 0.0f)) return y1;
    return y0 + (x - x0) / span * (y1 - y0);
}

vec3f world_position(const uobject* e) {
    return {e->world[3][0], e->world[3][1], e->world[3][2]};
}

// The position of the body at the bone, else of the root body; false without bodies.
bool body_position(cphysics_shell& shell, uint16_t bone, vec3f& out) {
    // The guard covers both pose lookups, so the fallback reads the same shell state as the first
    // try. It is released on return, before the caller adds its force.
    shell_read_guard g(shell.lock());
    matrix m;
    if (!shell.element_pose(bone, m)) {
        if (shell.element_count() == 0 || !shell.element_pose(shell.element(0)->bone_id(), m)) return false;
    }
    out = {m[3][0], m[3][1], m[3][2]};
    return true;
}

} // namespace

// ---- attraction --------------------------------------------------------------------------------------

float attraction_params::distance_power(float distance) const {
    // The ends are separate values, so the power may jump there: exactly min_distance gives
    // near_power, while just above it the blend starts from min_power. Exactly max_distance still
    // gives max_power. With distances 2 to 10 and powers 100 to 20, a distance of 4 gives 80.
    if (distance <= min_distance) return near_power;
    if (distance > max_distance) return far_power;
    return blend(distance, min_distance, max_distance, min_power, max_power);
}

float attraction_params::time_factor(float elapsed) const {
    if (elapsed <= start_time) return early_modif;
    if (elapsed > finish_time) return later_modif;
    return blend(elapsed, start_time, finish_time, start_modif, finish_modif);
}

// The result points from at to to with length k, and a negative k pushes away. For an offset of
// (3, 0, 4) the distance is 5, so k = 10 gives (6, 0, 8).
vec3f attraction_action::pull(const attraction_params& p, float elapsed, const vec3f& at, const vec3f& to) {
    const vec3f d{to.x - at.x, to.y - at.y, to.z - at.z};
    const bool none =
        std::fabs(d.x) < 0.0000001f && std::fabs(d.y) < 0.0000001f && std::fabs(d.z) < 0.0000001f;
    const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
    const float distance = none ? 0.0f : std::sqrt(d2);
    const float k = p.distance_power(distance) * p.time_factor(elapsed);
    // A satellite at the target has no direction to be pulled in: d itself, which is nothing.
    if (!(d2 > 1.1754944e-38f) || distance == 0.0f) return {k * d.x, k * d.y, k * d.z};
    return {k * d.x / distance, k * d.y / distance, k * d.z / distance};
}

attraction_action::attraction_action(const attraction_params* block, const weak_ref& target,
                                     const u_vector<weak_ref>& satellites)
    : block_(block), target_(target), source_(target.get<uobject>()) {
    if (!satellites.empty()) satellites_.assign(&satellites[0], &satellites[0] + satellites.size());
}

// block_ points at own_ inside this same object, so a memberwise copy of the action would still
// read the first object's parameters.
attraction_action::attraction_action(const attraction_params& params, const weak_ref& target,
                                     const weak_ref* satellites, uint32_t count, const void* source)
    : own_(params), block_(&own_), owned_(true), target_(target), source_(source) {
    if (satellites && count) satellites_.assign(satellites, satellites + count);
}

// Nothing here sets block_ again, so clearing it stops the pull for good, though update goes on
// counting time.
void attraction_action::on_removed(const void* object) {
    // Whatever goes, a borrowed block's parameters may go with it; a copy ends with its source only.
    if (!owned_ || object == source_) block_ = nullptr;
}

void attraction_action::update(float seconds) {
    // Time is added before any check, so the time factor moves on even in updates that apply no
    // force.
    elapsed_ += seconds;
    const uobject* target = target_.get<uobject>();
    if (!block_ || !target) return;
    const vec3f to = world_position(target);
    for (uint32_t i = 0; i < satellites_.size(); ++i) {
        uobject* s = satellites_[i].get<uobject>();
        centity* c = uobject_cast<centity>(s);
        cphysics_shell* shell = c ? c->shell : nullptr;
        base_npc* npc = uobject_cast<base_npc>(s);
        iphysics_character* body = npc ? npc->ph_body : nullptr;
        if (!shell && !body) {
            debug_msg("! attraction action for target [%s] can not find physics for satelitte [%s]",
                      action_text(target->name), s ? action_text(s->name) : "");
            continue;
        }
        // 0xFFFF stands for no particular bone. It stays so when the block names no satellite bone
        // or there is no skeleton.
        uint16_t bone = 0xFFFF;
        vec3f at{0.0f, 0.0f, 0.0f};
        if (shell) {
            const skeleton_instance* k = s->get_kinematics();
            const skeleton* sk = k ? k->get_skeleton() : nullptr;
            if (sk && !block_->satellite_bone.is_null()) bone = sk->find_bone(block_->satellite_bone);
            if (!body_position(*shell, bone, at)) continue;
        } else {
            at = body->get_feet_position();
        }
        const vec3f f = pull(*block_, elapsed_, at, to);
        if (g_engine.is_paused()) continue;
        // A satellite with both a shell and a character body is measured at the shell but pushed
        // through the body.
        if (body) {
            // Dividing by the mass turns the force into an acceleration: 600 on a mass of 80 gives
            // 7.5. The check keeps a zero mass out of the division.
            const float m = body->mass();
            if (m > 0.0f) body->push({f.x / m, f.y / m, f.z / m}, 0.0f, 0.0f);
        } else {
            shell->add_force(f, false, bone, nullptr);
        }
    }
}

// ---- link pairs -----------------------------------------------------------------------------------

link_pairs_action::link_pairs_action(const weak_ref& entity, const link_pair_source& source,
                                     entity_manager::physics_links& linker)
    : entity_(entity), source_(&source), linker_(linker) {
    const uint32_t n = source.pair_count();
    // If the reserve fails the list stays empty, and update then finishes without linking
    // anything.
    if (!pairs_.reserve(n)) return;
    for (uint32_t i = 0; i < n; ++i) {
        pair p;
        source.link_pair(i, p.first, p.second);
        pairs_.push_back(static_cast<pair&&>(p));
    }
}

void link_pairs_action::on_removed(const void* object) {
    // The pairs are a copy: only the source's identity goes with it.
    if (object && object == source_) source_ = nullptr;
}

void link_pairs_action::update(float) {
    if (done_) return;
    // Set before the entity check, so a dead entity uses up the single attempt and is not retried.
    done_ = true;
    // The pairs were the entity's to tie: without it they stay apart.
    if (!entity_.is_alive()) return;
    for (uint32_t i = 0; i < pairs_.size(); ++i) {
        uobject* a = pairs_[i].first.get<uobject>();
        uobject* b = pairs_[i].second.get<uobject>();
        // A pair is skipped when either end is gone or both ends are the same object; the
        // remaining pairs are still linked.
        if (a && b && a != b) linker_.link(a, str_shared(), b, str_shared(), -1.0f);
    }
}

// ---- forces ---------------------------------------------------------------------------------------

bool physics_force(cphysics_shell* shell, uint16_t bone, const vec3f& force, uint8_t, uint8_t,
                   const char* owner_name) {
    if (!shell) return false;
    // A named bone must have a physics element, otherwise the force is dropped with a log line.
    // 0xFFFF skips this check.
    if (bone != 0xFFFF && !shell->element_for_bone(bone)) {
        log_printf("!P: Invalid bone id passed to force action! Object: [%s]", owner_name ? owner_name : "");
        return false;
    }
    shell->add_force(force, false, bone, nullptr);
    return true;
}

namespace {
uint32_t due_after(int32_t duration_ms) {
    if (duration_ms == -1) return force_action::no_due;
    // The sum is made in 64 bits so it cannot wrap, then capped one below no_due so a long
    // duration is not mistaken for an endless one. At 5000 ms, a duration of 200 is due at 5200;
    // negative durations other than -1 count as 0.
    const uint64_t due = uint64_t(g_engine.timer.game_ms) + uint64_t(duration_ms < 0 ? 0 : duration_ms);
    return due >= force_action::no_due ? force_action::no_due - 1 : uint32_t(due);
}
} // namespace

force_action::force_action(cphysics_shell* shell, uint16_t bone, const vec3f& force, uint8_t flag_a,
                           uint8_t flag_b, int32_t duration_ms, const void* source)
    : due_(due_after(duration_ms)), shell_(shell), force_(force), flag_a_(flag_a), flag_b_(flag_b),
      bone_(bone), source_(source) {}

// Only the object is held, so its shell is looked up anew at each update and may appear or change
// in between.
force_action::force_action(const weak_ref& object, const vec3f& force, uint8_t flag_a, uint8_t flag_b,
                           int32_t duration_ms, const void* source)
    : due_(due_after(duration_ms)), object_(object), shell_(nullptr), force_(force), flag_a_(flag_a),
      flag_b_(flag_b), bone_(0xFFFF), source_(source) {}

force_action::force_action(movement_controller* controller, const vec3f& force, uint8_t flag_a,
                           uint8_t flag_b, int32_t duration_ms, const void* source)
    : due_(due_after(duration_ms)), shell_(nullptr), controller_(controller), force_(force), flag_a_(flag_a),
      flag_b_(flag_b), bone_(0xFFFF), source_(source) {}

bool force_action::is_finished() {
    // The comparison is strict: an action due at 5200 is still live at 5200 and finished at 5201.
    if (due_ != no_due && g_engine.timer.game_ms > due_) return true;
    // Shell and controller forces end only by the deadline; the rest check below is for object
    // targets.
    if (shell_ || controller_) return false;
    centity* c = uobject_cast<centity>(object_.get<uobject>());
    if (!c) return true;
    // An object at rest has nothing left to be pushed for.
    return !(c->shell && c->shell->awake_count() != 0);
}

void force_action::on_removed(const void* object) {
    if (object == object_.get<uobject>()) object_ = weak_ref();
    // With its pointer cleared, is_finished falls through to the object lookup, and the action
    // ends when that finds no centity.
    if (object == shell_) shell_ = nullptr;
    if (object == controller_) controller_ = nullptr;
}

void force_action::update(float) {
    if (shell_) {
        physics_force(shell_, bone_, force_, flag_a_, flag_b_, nullptr);
        return;
    }
    if (controller_) {
        controller_->add_force(force_);
        return;
    }
    centity* c = uobject_cast<centity>(object_.get<uobject>());
    if (c && c->shell) physics_force(c->shell, 0xFFFF, force_, flag_a_, flag_b_, action_text(c->name));
}

// ---- the scripted force ------------------------------------------------------------------------

namespace {

class entity_force_target final : public force_action_entity {
  public:
    explicit entity_force_target(uobject& e) : e_(e) {}
    const char* name() const override { return action_text(e_.name); }
    bool model_world(matrix& out) const override {
        if (!e_.model) return false;
        e_.get_xform(out);
        return true;
    }
    bool bone_world(uint16_t bone, matrix& out) const override {
        const skeleton_instance* k = e_.get_kinematics();
        const skeleton* s = k ? k->get_skeleton() : nullptr;
        if (!s || bone >= s->bone_count()) return false;
        matrix world;
        e_.get_xform(world);
        // The bone matrix is relative to the entity, so it comes first and the entity transform
        // carries it into the world. Swapping the two would give a wrong pose for a rotated
        // entity.
        out = matrix_mul(k->bone_matrix(bone), world);
        return true;
    }
    void impulse(const vec3f& f, uint8_t mode, uint16_t bone) override { e_.apply_impulse(f, mode, bone); }

  private:
    uobject& e_;
};

} // namespace

void entity_force_action(uobject* entity, uint16_t bone, const vec3f& force, bool local, uint8_t mode) {
    if (!entity) return;
    centity* c = uobject_cast<centity>(entity);
    // The adapter is a local holding a reference to the entity, so it is valid only during this
    // call. An entity that is not a centity passes a null shell but still supplies the adapter.
    entity_force_target target(*entity);
    apply_force_action(game_physics_services(), c ? c->shell : nullptr, target, bone, force, local, mode);
}
