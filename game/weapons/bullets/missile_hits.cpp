// The missile part's flight: its launch, the trace of each frame's path and what it does with the
// surfaces the trace meets (pass, strike, stick, pin, bounce, stop), the stuck pose and the hits it
// deals.
#include "game/weapons/bullets/missile_hits.h"

#include <cmath>

#include "animation/skeleton/skeleton.h"
#include "core/compression/half.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/math/matrix_inverse.h"
#include "core/threading/lock_guard.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/entity/entity_services.h"
#include "game/entity/uobject/uobject.h"
#include "game/items/item_params.h"
#include "game/items/item_parts.h"
#include "game/level/game_mtl_library.h"
#include "game/npc/npc_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/bullets/impact_marks.h"
#include "game/world/world_classes.h"
#include "physics/shells/physics_shell.h"
#include "physics/world/hit_desc.h"

// Carries a missile from its launch to the surface that ends its flight. launch_flight sets the
// throw's origin and direction and must come before the first trace; trace then queries the
// segment since last_pos, sorts the hits by distance and hands them in turn to msl_hit_pass, where
// missile_decide picks the handling. Sticking and pinning are only prepared there: their data is
// stored in the missile and finish_stick completes them from a delayed call. Hits go to the entity
// manager through apply_hit, and the strike record tells the caller where the flight met
// something.
vec3f random_dir_in_cone(const vec3f& dir, float angle, uint32_t& state) {
    constexpr float two_pi = 6.28318530718f;
    // The three draws are share, height and turn in that order; swapping them would give another
    // direction for the same state.
    const float k = float(engine_random_step(state)) / 32767.0f * std::tan(angle);
    const float z = float(engine_random_step(state)) / 32767.0f * 2.0f - 1.0f;
    const float phi = float(engine_random_step(state)) / 32767.0f * two_pi;
    const float r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
    const vec3f u{r * std::cos(phi), r * std::sin(phi), z};
    const vec3f d = dir + u * k;
    const float l = length(d);
    // An offset of length one pointing straight back cancels dir, which leaves nothing to
    // normalize; dir is then returned unchanged.
    return l > 1e-12f ? d * (1.0f / l) : dir;
}

matrix make_pose_from_normal(const vec3f& position, const vec3f& normal) {
    const float nl = length(normal);
    const vec3f y = nl > 1e-12f ? normal * (1.0f / nl) : vec3f{0.0f, 1.0f, 0.0f};
    // The helper axis must not be parallel to the normal. For a normal straight up, z is taken: x
    // becomes (1,0,0), z becomes (0,0,1), and the pose is unrotated.
    const vec3f a =
        std::fabs(std::fabs(y.y) - 1.0f) <= 1e-5f ? vec3f{0.0f, 0.0f, 1.0f} : vec3f{0.0f, 1.0f, 0.0f};
    vec3f x = cross(y, a);
    const float xl = length(x);
    x = xl > 1e-12f ? x * (1.0f / xl) : vec3f{1.0f, 0.0f, 0.0f};
    const vec3f z = cross(x, y);
    matrix m = matrix::identity();
    const vec3f rows[4] = {x, y, z, position};
    for (int r = 0; r < 4; ++r) {
        m.m[r][0] = rows[r].x;
        m.m[r][1] = rows[r].y;
        m.m[r][2] = rows[r].z;
    }
    return m;
}

// The order of the tests carries the meaning. A surface that does not take the missile stops it
// before the kind of body is asked, so a soft body is flown through only when its pair sticks or
// the missile sticks into it. A breakable prop is also physical, but it holds the missile because
// that test comes first. With a sticking pair, a dead body gives stick, and the same body alive,
// with a model and physical, gives strike.
missile_hit_kind missile_decide(const missile_hit_facts& f) {
    if (f.on_initiator) return missile_hit_kind::ignore;
    if (f.target && f.on_missile) return missile_hit_kind::ignore;
    if (f.friend_of_initiator) return missile_hit_kind::ignore;
    if (!f.pair_sticks && !f.sticks_into) return missile_hit_kind::stop;
    if (!f.target) return missile_hit_kind::stick;
    if (f.soft_body) return missile_hit_kind::soft_body;
    if (!f.has_skeleton || f.breakable) return missile_hit_kind::stick;
    if (f.physical) return missile_hit_kind::strike;
    return missile_hit_kind::fly_on;
}

namespace {

// Segments shorter than this are not traced; they are left to add up in trace.
constexpr float msl_min_trace = 0.1f;
// The wait before finish_stick. It gives the strike's queued hit time to be dealt, since pinning
// depends on whether the body is still alive.
constexpr uint32_t msl_stick_delay_ms = 120;
constexpr float msl_bounce_share = 0.3f;
// The shell's group while it hangs on a holder or is stuck.
constexpr uint32_t msl_held_group = 4;

vec3f msl_unit(const vec3f& v) {
    const float l = length(v);
    return l > 1e-12f ? v * (1.0f / l) : vec3f{0.0f, 0.0f, 1.0f};
}

// Both 0 and all bits set mean that no weapon launched the missile. A launching weapon becomes the
// hit's source class and triples the power factor.
bool msl_launched_by_weapon(uint32_t clsid) {
    return clsid != 0 && clsid != 0xFFFFFFFFu;
}

// The rows of a pose facing along dir: side and up around it, as the launch builds them.
matrix msl_facing(const vec3f& at, const vec3f& dir) {
    vec4f d{dir.x, dir.y, dir.z, 0.0f}, up{}, side{};
    make_basis_from_dir(d, up, side);
    matrix m = matrix::identity();
    const vec3f rows[4] = {{side.x, side.y, side.z}, {up.x, up.y, up.z}, {d.x, d.y, d.z}, at};
    for (int r = 0; r < 4; ++r) {
        m.m[r][0] = rows[r].x;
        m.m[r][1] = rows[r].y;
        m.m[r][2] = rows[r].z;
    }
    return m;
}

// The delayed call carries an untyped pointer, which must be the missile part itself, not its
// owner.
void msl_snap_call(void* part) {
    static_cast<missile_weapon*>(part)->finish_stick();
}

delegate msl_snap_delegate(missile_weapon* part) {
    return delegate(part, function_address(&msl_snap_call));
}

bool msl_is_breakable(uobject& o) {
    return uobject_cast<uobject_static_breakable>(&o) || uobject_cast<breakable_ice>(&o);
}

// These are the bodies that take a strike; a live target with a model that fails this test, and is
// neither soft nor breakable, is flown past.
bool msl_is_physical(uobject& o) {
    return uobject_cast<centity>(&o) || uobject_cast<static_prop>(&o);
}

// The hits of one segment, nearest first; the owner itself and what hangs on it are never among
// them. Room for sixteen is kept from one trace to the next, so that a frame's trace allocates
// nothing in the common case.
struct msl_hit_scratch {
    static constexpr uint32_t kept = 16;
    msl_hit_scratch() { hits.reserve(kept); }
    u_vector<flight_hit> hits;
};

// One list per thread, so a trace must not start another on the same thread: the inner one would
// clear the hits the outer one is walking.
thread_local msl_hit_scratch msl_scratch;

// Insertion sort suits the few hits of one segment. The strict comparison keeps hits at equal
// distance in the order the query gave them.
void msl_sort(u_vector<flight_hit>& v) {
    for (uint32_t i = 1; i < v.size(); ++i)
        for (uint32_t j = i; j > 0 && v[j].distance < v[j - 1].distance; --j) {
            flight_hit t = static_cast<flight_hit&&>(v[j]);
            v[j] = static_cast<flight_hit&&>(v[j - 1]);
            v[j - 1] = static_cast<flight_hit&&>(t);
        }
}

} // namespace

missile_weapon::~missile_weapon() {
    // The default delayed call holds a bare pointer to this part, so it has to leave the queue
    // before the part is gone.
    cancel_timers();
}

void missile_weapon::cancel_timers() {
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(snap_call());
}

delegate missile_weapon::snap_call() const {
    // Both queue_snap and cancel_timers build the call here, so that what is removed matches what
    // was added. Changing owner_snap_call while a call is queued would break that match.
    return owner_snap_call.empty() ? msl_snap_delegate(const_cast<missile_weapon*>(this)) : owner_snap_call;
}

// Starts the flight and returns its velocity, which an owner without a physics shell has to step
// on by itself. The spread is applied first, so the inherited motion, the speed and the stored
// direction all follow the spread direction and not the one passed in.
vec3f missile_weapon::launch_flight(const vec3f& from, const vec3f& dir, const vec3f& right, float speed,
                                    const vec3f& spin, uobject* holder) {
    vec3f d = msl_unit(dir);
    if (params && params->fire_dispersion > 0.0f) {
        // The spread draws on the engine's shared sequence, as the game's other spreads do.
        uint32_t state = engine_random_state();
        d = random_dir_in_cone(d, params->fire_dispersion, state);
        engine_random_seed(state);
    }
    throw_pos = last_pos = from;
    throw_dir = d;
    throw_right = right;
    // The holder's own motion along the throw goes with it.
    vec3f inherited{0.0f, 0.0f, 0.0f};
    if (holder && params) {
        uobject* root = holder->root_parent();
        vec3f v{0.0f, 0.0f, 0.0f};
        (root ? root : holder)->get_velocity(v);
        // Only the part of the holder's motion along the throw counts, with its sign: at a
        // coefficient of 0.5, running forward at 4 adds 2, backing away at 4 takes 2 off, and a
        // pure sidestep adds nothing.
        inherited = d * (dot(v, d) * params->throw_parent_vel_coef);
    }
    // The first positive speed wins: the missile's own fly_speed, then the caller's, then the one
    // in the params. Without any of them only the inherited motion is left.
    const float s = fly_speed > 0.0f ? fly_speed : speed > 0.0f ? speed : params ? params->msl_speed : 0.0f;
    const vec3f velocity = inherited + d * s;
    if (cphysics_shell* shell = owner ? owner->get_physics_shell() : nullptr) {
        shell->set_filter_group(get_collision_group());
        shell->set_linear_velocity(velocity);
        shell->set_angular_velocity(spin);
    }
    flying = 1;
    direction = d;
    stuck = 0;
    contact = 1;
    stuck_in.reset();
    // finish_stick looks at the pin target first, so one left from an earlier throw would send a
    // missile stuck in a wall down the pinning path.
    pin_target.reset();
    return velocity;
}

// Works out how deep the missile sits from how far it flew: flown covers the launch to the start
// of the last segment, hit_dist the rest up to the surface. The pose faces along dir and is placed
// from origin by base_offset, depth and hit_dist together.
matrix missile_weapon::stuck_pose(float flown, float base_offset, const vec3f& origin, const vec3f& dir,
                                  float hit_dist, const vec3f& normal) const {
    (void)normal;
    const float reach = params ? params->msl_fire_distance : 0.0f;
    // Without a reach the missile counts as being at the far end, which gives the shallowest
    // depth.
    float t = reach > 0.0f ? (flown + hit_dist) / reach : 1.0f;
    t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    const float pen = params ? params->penetrate_depth : 0.0f;
    // Deeper at close range: at the far end of the reach only three tenths of the depth.
    const float depth = pen - (pen - 0.3f * pen) * t;
    matrix m = msl_facing(origin + dir * (base_offset + depth + hit_dist), dir);
    m.m[3][1] -= hit_dist * (params ? params->fly_damp : 0.0f) * 0.008f;
    return m;
}

// Builds the hit and passes it to the entity manager. The target's state must not be read right
// afterwards as if the damage were done, which is why finish_stick asks later whether it lives.
void missile_weapon::apply_hit(uobject& target, const vec3f* position, const vec3f& normal,
                               float power_factor, float impulse_factor, uint16_t bone) {
    const hit_desc h = make_hit(position, normal, power_factor, impulse_factor, bone);
    ++hits_dealt;
    uobject::notify_manager(&target, h);
}

hit_desc missile_weapon::make_hit(const vec3f* position, const vec3f& normal, float power_factor,
                                  float impulse_factor, uint16_t bone) const {
    hit_desc h;
    h.initiator = thrower;
    const inventory_item* item = uobject_cast<inventory_item>(owner);
    const uint32_t own_class = item && item->params ? item->params->class_id : 0xFFFFFFFFu;
    h.source_class = msl_launched_by_weapon(weapon_clsid) ? weapon_clsid : own_class;
    // The params' power and impulse hold unless the hit is marked as coming from a shot; then, or
    // without params, the base values set on the missile are used.
    const bool own = params && !hit_from_shot;
    const float power = own ? params->msl_power : base_power;
    const float impulse = own ? params->msl_impulse : base_impulse;
    h.power = power_factor * power;
    h.impulse = impulse_factor * impulse * hit_coef;
    // A missile with no throw direction falls back on its current one, since a zero vector has no
    // direction to pack.
    const vec3f along = dot(throw_dir, throw_dir) > 1e-12f ? throw_dir : direction;
    h.direction = normal16_pack(along.x, along.y, along.z);
    const vec3f at = position ? *position : vec3f{0.0f, 0.0f, 0.0f};
    h.point[0] = at.x, h.point[1] = at.y, h.point[2] = at.z;
    h.direction2 = normal16_pack(normal.x, normal.y, normal.z);
    h.bone = bone;
    h.material = params ? params->material : uint16_t(0xFFFF);
    h.type = hit_type;
    h.flags |= 1u;
    return h;
}

// Completes what the trace prepared. With a pin target it moves the dead body's bone toward the
// surface behind it; otherwise it sets the missile's own pose from the values stick_to_surface
// stored. The lock on the target keeps the body in existence while its shell is used.
void missile_weapon::finish_stick() {
    ref_ptr<uobject> pinned = pin_target.lock<uobject>();
    base_npc* actor = pinned ? uobject_cast<base_npc>(pinned.get()) : nullptr;
    if (actor) {
        // Only dead bodies are pinned: by now the strike's queued hit has been dealt, and a body it
        // left living shook the missile off where it was.
        if (actor->is_alive()) {
            pin_target.reset();
            return;
        }
        cphysics_shell* shell = actor->get_physics_shell();
        if (!shell) return;
        matrix pose;
        if (!shell->element_pose(pin_bone, pose)) {
            log_printf("!G: cannot find physics element for 'missile_weapon'! Object: [%s]",
                       owner && owner->name.c_str() ? owner->name.c_str() : "");
            return;
        }
        // The joint is kept in pin_joint even when it is null, so the field tells the outcome of
        // the latest attempt.
        cnxph_fixed_joint* joint = shell->create_elem_mover(pin_bone);
        pin_joint = joint;
        if (!joint) return;
        // pin_distance runs from the struck point to the surface, and the bone stops 0.25 short of
        // it: a wall 0.75 behind the body moves the bone by 0.5.
        const vec3f move = throw_dir * (pin_distance - 0.25f);
        pose.m[3][0] += move.x, pose.m[3][1] += move.y, pose.m[3][2] += move.z;
        shell->move_elem_mover(joint, pose);
        ++stick_snaps;
        return;
    }
    if (!owner) return;
    owner->set_transform(
        stuck_pose(stick_flown, stuck_offset, stick_origin, stick_dir, stick_hit_dist, stick_normal), 0);
    stuck = 1;
    ++stick_snaps;
}

namespace {

// One hit's handling, in the order of the decision; true when the flight ends at it.
struct msl_hit_pass {
    // These members refer to the missile and to the locals of the running trace, so a pass must
    // not outlive that call. The methods are const, yet they change the missile and the strike
    // record through the references.
    missile_weapon& m;
    bullet_ray_source& rays;
    const vec3f& origin;
    const vec3f& dir;
    float flown;
    missile_strike_record& out;

    // Null when either material is unset. A null pair never sticks by itself, makes no sound and
    // leaves no mark, so such a surface normally just stops the flight.
    const game_mtl_pair* pair_of(const flight_hit& h) const {
        bool is_object = false;
        const uint16_t struck = rays.surface_material(h, is_object);
        const uint16_t own = m.params ? m.params->material : uint16_t(0xFFFF);
        return own == 0xFFFF || struck == 0xFFFF ? nullptr : g_game_mtl_library.pair(own, struck);
    }

    void play_collision(const game_mtl_pair* pair, const vec3f& at) const {
        if (!pair || !m.owner || !pair->effect.sound.item.is_alive()) return;
        // adopt takes over the reference that create returns, so the anchor is released when this
        // scope ends.
        ref_ptr<sound_anchor> anchor = ref_ptr<sound_anchor>::adopt(sound_anchor::create(
            m.thrower.get<uobject>(), at, nullptr, 0, 5000, "missile_weapon::play_collision_sound"));
        play_world_sound(pair->effect, at, 1.0f, anchor.get());
    }

    void place_mark(const game_mtl_pair* pair, const vec3f& at, const vec3f& normal, const weak_ref& on,
                    uint16_t bone) const {
        // Static, so the marks of all missiles advance one sequence; a local starting at 1 would
        // begin it anew for each mark.
        static uint32_t marks_random = 1;
        if (!pair || pair->marks.frame_count == 0) return;
        mark_set::place(pair->marks, at, normal, m.params ? m.params->wallmark_size : 1.0f, on, bone,
                        marks_random);
    }

    // Without a delayed call queue the stick is finished at once, inside this call. Callers must
    // therefore store everything finish_stick reads before they come here.
    void queue_snap() const {
        if (delayed_call_queue* q = delayed_call_queue::instance())
            q->add(m.snap_call(), g_engine.timer.game_ms + msl_stick_delay_ms);
        else
            m.finish_stick();
    }

    // Handles the level, dead bodies and the live ones that simply hold the missile. The flight
    // ends in any case, so the result is always true; whether the missile really stays is told by
    // out.stuck.
    bool stick_to_surface(const game_mtl_pair* pair, const flight_hit& h, const vec3f& at) const {
        place_mark(pair, at, h.normal, weak_ref(), 0xFFFF);
        // A missile that cannot attach still leaves its mark and ends its flight here, but
        // out.stuck keeps the false that process wrote.
        if (!m.params || !m.params->can_attach) return true;
        if (cphysics_shell* shell = m.owner ? m.owner->get_physics_shell() : nullptr)
            shell->set_filter_group(msl_held_group);
        m.stick_flown = flown;
        m.stick_hit_dist = h.distance;
        m.stick_origin = origin;
        m.stick_dir = dir;
        m.stick_normal = h.normal;
        queue_snap();
        out.stuck = true;
        return true;
    }

    // The surface behind a struck body, within the pin reach: the level or a breakable.
    bool find_pin_surface(uobject& actor, uint16_t bone, float x, const u_vector<flight_hit>& hits,
                          uint32_t index) const {
        // The hits are sorted, so the search starts just behind the struck body and may give up at
        // the first hit beyond the reach. With a reach of 1.0 and the body at 4.0, a live
        // character at 4.5 is skipped and a wall at 4.8 gives a pin distance of 0.8.
        const float reach = m.params ? m.params->pin_reach : 1.0f;
        for (uint32_t j = index + 1; j < hits.size(); ++j) {
            const float dj = hits[j].distance - x;
            if (dj > reach) return false;
            ref_ptr<uobject> o = hits[j].object.lock<uobject>();
            // The level has no object and a dead one counts like the level; only live bodies that
            // are not breakable are passed over.
            if (o && o->is_alive() && !msl_is_breakable(*o)) continue;
            m.pin_bone = bone;
            m.pin_target = actor.get_self_ref();
            m.pin_distance = dj;
            queue_snap();
            return true;
        }
        return false;
    }

    // Strikes a live physical body in a fixed order: hang the missile on the bone, look for a
    // surface to pin to, deal the hit, leave the mark, then hold or bounce. The pin search must
    // precede the hit because its answer changes the impulse.
    void strike(uobject& target, const game_mtl_pair* pair, const flight_hit& h, const vec3f& at,
                const u_vector<flight_hit>& hits, uint32_t index) const {
        base_npc* actor = uobject_cast<base_npc>(&target);
        // Elements outside the range of a bone number become 0xFFFF, which stands for no bone.
        const uint16_t bone = h.element >= 0 && h.element < 0xFFFF ? uint16_t(h.element) : uint16_t(0xFFFF);
        const bool attach = m.params && m.params->can_attach;
        skeleton_instance* k = target.get_kinematics();
        // Hung on the struck bone where it went in; a character would take whatever hangs on it
        // into its inventory, so one keeps the missile only as the strike's target.
        if (attach && g_entity_manager && !uobject_cast<human>(&target)) {
            // Bone to object to world, in row-vector order. A body without a skeleton instance
            // uses its own placement as the frame.
            const matrix bone_world = matrix_mul(k ? k->bone_matrix(bone) : matrix::identity(), target.world);
            matrix inv;
            if (matrix_inverse(inv, bone_world)) {
                // The world pose times the inverse of the bone's world matrix gives the missile's
                // place relative to the bone, so it follows the bone as that moves.
                const matrix rel =
                    matrix_mul(m.stuck_pose(flown, m.stuck_offset, origin, dir, h.distance, h.normal), inv);
                // The attachment takes the transposed layout, in which the translation is the last
                // column: rel.m[3][0] lands in at43.m[0][3].
                matrix_43T at43;
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 4; ++c)
                        at43.m[r][c] = rel.m[c][r];
                const skeleton* s = k ? k->get_skeleton() : nullptr;
                const skeleton::bone* b = s ? s->bone_at(bone) : nullptr;
                // The attachment goes by bone name, so without a skeleton, or with a bone it does
                // not have, nothing is hung.
                if (b && m.owner) g_entity_manager->queue_attach_ref(m.owner, target.id, b->name, at43);
            }
        }
        if (attach) m.stuck_in = target.get_self_ref();
        const bool pinned = actor && m.pins_actors && find_pin_surface(target, bone, h.distance, hits, index);
        const float power = m.hit_coef * (msl_launched_by_weapon(m.weapon_clsid) ? 3.0f : 1.0f);
        // A coefficient of zero or less counts as one, which keeps the division below defined.
        const float fade =
            m.params && m.params->fade_impulse_coef > 0.0f ? m.params->fade_impulse_coef : 1.0f;
        // A pinned body gets the reciprocal of the fade coefficient in place of the full impulse
        // factor: with a coefficient of 4 that is 0.25, while the power factor stays as it was.
        m.apply_hit(target, nullptr, h.normal, power, pinned ? 1.0f / fade : power, bone);
        out.hit = true;
        // The wound's mark, in the struck bone's frame.
        matrix inv_world;
        vec3f local = at, n = h.normal;
        // World to object first, then object to bone. A soft entity keeps the world position, and
        // without a usable bone the mark stays in the object's frame.
        if (!uobject_cast<soft_entity>(&target) && matrix_inverse(inv_world, target.world)) {
            local = transform_point(at, inv_world);
            n = transform_dir(h.normal, inv_world);
            matrix inv_bone;
            if (k && bone != 0xFFFF && matrix_inverse(inv_bone, k->bone_matrix(bone))) {
                local = transform_point(local, inv_bone);
                n = msl_unit(transform_dir(n, inv_bone));
            }
        }
        place_mark(pair, local, n, target.get_self_ref(), bone);
        // Whether the body is pinned waits for the snap, when the queued hit has been dealt.
        if (attach) {
            if (cphysics_shell* shell = m.owner ? m.owner->get_physics_shell() : nullptr)
                shell->set_filter_group(msl_held_group);
            out.stuck = true;
        } else if (actor && !m.no_actor_bounce) {
            cphysics_shell* shell = m.owner ? m.owner->get_physics_shell() : nullptr;
            // The shell's velocity comes first; an owner that steps by itself lends its own
            // through own_velocity for the length of the trace.
            vec3f v = shell            ? shell->linear_velocity()
                      : m.own_velocity ? *m.own_velocity
                                       : vec3f{0.0f, 0.0f, 0.0f};
            const float speed = length(v);
            if (speed > 0.01f) {
                // Mirrored at the surface, at three tenths of the speed.
                const vec3f nn = msl_unit(h.normal);
                // Flying at (0,0,10) into a surface with normal (0,0,-1), the mirrored velocity is
                // (0,0,-10), and three tenths of its speed leave (0,0,-3).
                v = msl_unit(v - nn * (2.0f * dot(v, nn))) * (msl_bounce_share * speed);
                if (shell) shell->set_linear_velocity(v);
                if (m.own_velocity) *m.own_velocity = v;
            }
        }
    }

    // True when the flight ends at hit i.
    bool process(const u_vector<flight_hit>& hits, uint32_t i) const {
        const flight_hit& h = hits[i];
        ref_ptr<uobject> target = h.object.lock<uobject>();
        uobject* by = m.thrower.get<uobject>();
        missile_hit_facts f;
        f.on_initiator = target && target.get() == by;
        // A dead object is kept apart from a live one from here on: it counts as a surface in the
        // facts below, yet it can still be the thrower or a friend and be passed through.
        const bool alive = target && target->is_alive();
        f.target = alive;
        f.on_missile = alive && target->as_missile() != nullptr;
        const game_mtl_pair* pair = pair_of(h);
        f.friend_of_initiator = target && by && target->dispatch_to_owners(by, false);
        f.pair_sticks = pair && pair->sticks != 0;
        f.sticks_into = alive && m.sticks_in_lamps && uobject_cast<lamp>(target.get());
        f.soft_body = alive && uobject_cast<soft_entity>(target.get());
        // A rigid model is a body of one bone: it gives no skeleton instance, but takes a strike
        // on its root as an animated one does on a bone.
        f.has_skeleton = alive && (target->get_kinematics() != nullptr || target->model.get() != nullptr);
        f.breakable = alive && msl_is_breakable(*target);
        f.physical = alive && msl_is_physical(*target);
        const missile_hit_kind kind = missile_decide(f);
        // Leaves before the sound and the record, so an ignored hit has no trace in either.
        if (kind == missile_hit_kind::ignore) return false;
        const vec3f at = origin + dir * h.distance;
        play_collision(pair, at);
        // The record is rewritten for every hit that is not ignored, including those flown
        // through. After a false result it may therefore describe a body the missile has already
        // passed.
        out.point = at;
        out.dir = dir;
        out.normal = h.normal;
        out.in = alive ? target->get_self_ref() : weak_ref();
        out.bone = h.element >= 0 && h.element < 0xFFFF ? uint16_t(h.element) : uint16_t(0xFFFF);
        out.stuck = false;
        out.hit = false;
        const float factor = m.hit_coef * (msl_launched_by_weapon(m.weapon_clsid) ? 3.0f : 1.0f);
        switch (kind) {
        case missile_hit_kind::stop:
            return true;
        case missile_hit_kind::stick:
            return stick_to_surface(pair, h, at);
        case missile_hit_kind::soft_body:
            // A soft body is hit at the point itself and without a bone, and the loop in trace
            // goes on to the next hit.
            m.apply_hit(*target, &at, h.normal, factor, factor, 0xFFFF);
            return false;
        case missile_hit_kind::strike:
            strike(*target, pair, h, at, hits, i);
            return true;
        default:
            return false;
        }
    }
};

} // namespace

bool missile_weapon::trace(const vec3f& to, missile_strike_record& struck) {
    return trace(to, struck, default_bullet_rays());
}

// Looks at the path from last_pos to the given point and returns true when a strike ended the
// flight. False does not mean that the missile is still flying: running past the reach also stops
// it.
bool missile_weapon::trace(const vec3f& to, missile_strike_record& struck, bullet_ray_source& rays) {
    if (owner && owner->is_dying()) return false;
    const vec3f step = to - last_pos;
    const float d = length(step);
    // last_pos stays where it is, so short moves add up instead of being lost: with steps of 0.04,
    // the third call traces 0.12 at once. The limit also keeps the division below away from zero.
    if (d < msl_min_trace) return false;
    const vec3f dir = step * (1.0f / d);
    // Past its reach the flight ends where it is; that frame's path is not looked at.
    if (params && params->msl_fire_distance > 0.0f && length(to - throw_pos) > params->msl_fire_distance) {
        stop_flight();
        return false;
    }
    lock_guard<named_lock> guard(lock);
    u_vector<flight_hit>& hits = msl_scratch.hits;
    hits.clear();
    rays.query(last_pos, dir, d, true, thrower, hits);
    // Never itself nor what hangs on it.
    for (uint32_t i = hits.size(); i-- > 0;) {
        const uobject* o = hits[i].object.get<uobject>();
        // Walking from the back makes erasing harmless to the index: the hits that move down have
        // been checked already.
        if (o && owner && (o == owner || const_cast<uobject*>(o)->root_parent() == owner)) hits.erase(i);
    }
    msl_sort(hits);
    // The straight distance from the throw to the start of this segment; stuck_pose adds the hit's
    // own distance to it.
    const float flown = length(throw_pos - last_pos);
    const vec3f origin = last_pos;
    msl_hit_pass pass{*this, rays, origin, dir, flown, struck};
    for (uint32_t i = 0; i < hits.size(); ++i)
        if (pass.process(hits, i)) {
            // Emptied before leaving so that the thread's list keeps no references to objects
            // between traces.
            hits.clear();
            stop_flight();
            contact = 2;
            return true;
        }
    hits.clear();
    // Moved on only after a segment that ended nothing, so the next one starts exactly where this
    // one stopped and no part of the path is skipped.
    last_pos = to;
    return false;
}
