// The movement step of a character: a desired velocity or target becomes a displacement, moved
// through the controller in unit sub-steps; the environment (ground, falling, jumping, ladder)
// follows from what the moves touched, and a landing turns the fall speed into a hit.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/compression/half.h"
#include "core/console/console_var.h"
#include "core/threading/lock_guard.h"
#include "physics/u_character/cct_manager.h"
#include "physics/u_character/physics_character.h"
#include "physics/world/physics_world.h"
#include "platform/physics_sdk/px_math.h"

CONSOLE_VAR(float, ph_cct_mp_zone_near, 0.28f, 0.0f, 2.0f, cmd_var,
            "characters: how near another player a multiplayer walk starts to steer round");
CONSOLE_VAR(float, ph_cct_mp_zone_adder, 0.2f, 0.0f, 1.0f, cmd_var,
            "characters: extra reach of the multiplayer steering zone");

namespace {

constexpr float gravity = 9.81f;
constexpr float max_walk_step = 0.2f;
constexpr float teleport_length = 10.0f;
constexpr float min_move = 0.000001f;
constexpr uint32_t walk_move_groups = 0xC43;
constexpr uint32_t standing_groups = 0x403;
constexpr float standing_raise = 0.5f;
constexpr float blocking_mass = 100.0f;

// A vector too short to divide by safely gives zero instead of infinities, so callers may pass one
// that has no direction.
vec3f normalized(const vec3f& v) {
    const float l = length(v);
    return l > std::numeric_limits<float>::min() ? v * (1.0f / l) : vec3f{0, 0, 0};
}
px::vec3 px_of(const vec3f& v) {
    return {v.x, v.y, v.z};
}

// An upright capsule: the SDK's capsules lie along x, a quarter turn about z stands them up.
const px::quat standing_capsule{0.0f, 0.0f, 0.70710678f, 0.70710678f};

// Boxes that merely touch count as meeting, so the cheap test never drops a pair the exact one
// would have to look at.
bool bounds_meet(const px::bounds3& b, const px::bounds3& c) {
    return b.minimum.x <= c.maximum.x && b.maximum.x >= c.minimum.x && b.minimum.y <= c.maximum.y &&
           b.maximum.y >= c.minimum.y && b.minimum.z <= c.maximum.z && b.maximum.z >= c.minimum.z;
}

// Light loose bodies give way to a standing character; everything else holds it.
bool blocks_standing(px::rigid_actor& a) {
    px::rigid_dynamic* d = a.as_dynamic();
    if (!d) return true;
    return (d->body_flags() & px::body_kinematic) || d->mass() >= blocking_mass;
}

} // namespace

// ---- ground contact ----------------------------------------------------------------------------

bool too_steep(const vec3f& v) {
    if (dot(v, v) < 0.00001f) return false;
    return v.y / std::max(std::sqrt(v.x * v.x + v.z * v.z), 0.0000001f) < -2.6f;
}

// Maps the fall speed linearly from min to max: with 10 and 20, a fall at 15 gives 0.5. Speeds
// past max go on rising up to the cap of 10, and the negated comparison also turns NaN into 0.
float crash_factor(float fall_speed, float crash_min, float crash_max) {
    if (!(fall_speed >= crash_min + 0.001f)) return 0.0f;
    const float span = crash_max - crash_min;
    // A record with max at or below min turns any landing past min into the strongest hit.
    const float f = span > 0.0f ? (fall_speed - crash_min) / span : 10.0f;
    return std::min(f, 10.0f);
}

// Works in two turns. With held at 0 it averages the gathered normal with the two older samples
// and holds the result; with held at 1 it waits for enough movement, shifts the samples and starts
// gathering again.
void ground_contact::update_normal() {
    if (held) {
        // movement sums squared distances from update_velocity(), so two steps of 0.2 add up to
        // 0.08 and pass the limit, while a character standing still keeps its normal.
        if (movement <= 0.06f) return;
        sample_a = sample_b;
        sample_b = accumulator;
        movement = 0.0f;
        accumulator = {0, 1, 0};
        held = 0;
        return;
    }
    accumulator = normalized(accumulator);
    const vec3f n = sample_a + sample_b + accumulator;
    const float l = length(n);
    normal = l > std::numeric_limits<float>::min() ? n * (1.0f / l) : n;
    // Samples that cancel each other out leave no usable direction, so the ground is taken as
    // level.
    if (l <= 0.001f) normal = {0, 1, 0};
    movement = 0.0f;
    held = 1;
}

// Changes the step d in place. Mode 2 starts or continues a slide along dir; any other mode winds
// down a slide that is still recorded, first blocking moves back up the slope and then letting go.
void ground_contact::slide(uint32_t mode, const vec3f& dir, float dt, vec3f& d, float strength, bool replace,
                           uint32_t now) {
    // Taken before slide_time can change below. The unsigned difference stays right when the
    // millisecond clock wraps round.
    const uint32_t elapsed = now - slide_time;
    if (mode == 2) {
        if (slide_state != slide_sliding) {
            slide_time = now;
            slide_state = slide_sliding;
        }
        slide_dir = dir;
        // dir points downhill, so -dir.y is positive: with dir.y -0.6, dt 0.1 and strength 4.905
        // the factor is about 0.294.
        const vec3f s = dir * (-dir.y * dt * strength);
        // For the first 150 ms the character's own step still counts, limited below; after that
        // the slide takes its place entirely.
        if (replace && now - slide_time >= 150) {
            d = s;
            return;
        }
        // Never further along the slide than one unit, never back up it.
        const vec3f side = normalized(cross(normal, dir));
        // side, across and dir form a frame around the slide. The step is taken apart along it,
        // and just the part along dir is clamped; the other two pass unchanged.
        const vec3f across = cross(side, dir);
        const float along = std::clamp(dot(d, dir), 0.0f, 1.0f);
        d = dir * along + side * dot(d, side) + across * dot(d, across);
        return;
    }
    if (slide_state == slide_none) return;
    // Negative when the step heads back up the slope of the last slide. Walking away from it, or a
    // slide direction that was not steep, ends the slide at once.
    const float with = d.x * slide_dir.x + d.z * slide_dir.z;
    if (!too_steep(slide_dir) || with >= 0.0f) {
        slide_state = slide_none;
        slide_time = now;
        slide_dir = {0, 0, 0};
        return;
    }
    // The first uphill step after a slide starts a block of 1000 ms during which horizontal
    // movement is zeroed; the first such step after that time clears the slide.
    if (slide_state == slide_sliding) {
        slide_state = slide_blocked;
        slide_time = now;
    } else if (elapsed >= 1000) {
        slide_state = slide_none;
        slide_time = now;
        slide_dir = {0, 0, 0};
        return;
    }
    d.x = 0.0f;
    d.z = 0.0f;
}

// Stamps the frame, which keeps probe_ground() from casting a ray again in the same frame. An id
// of -1 becomes the host's default material, or stays -1 without a host.
void cnxph_character::set_ground(int16_t id, const vec3f& point, const vec3f& normal,
                                 const px::material* physics) {
    ground_point_ = point;
    ground_normal_ = normal;
    ground_frame_ = host_ ? int32_t(host_->frame()) : 0;
    if (id == -1 && host_) id = host_->default_material_id();
    ground_material_id_ = id;
    ground_material_ = physics;
}

// Runs from move_displacement() for kind 0 walking on the ground. Picks the reason for a slide
// (landing, slippery ground or steep descent) and lets the contact record alter d.
void cnxph_character::slide_step(float dt, vec3f& d) {
    if (!contact_) return;
    contact_->update_normal();
    bool slippery = false;
    // The element touched last supplies the material flags. Once it has lost its owner the
    // reference is dropped instead of being asked for them.
    if (physics_element* e = last_touched_.get<physics_element>()) {
        if (!e->owner())
            last_touched_.reset();
        else if (host_)
            slippery = (host_->owner_material_flags(e->owner()) & 0x20000u) != 0;
    }
    if (ground_material_ && ground_material_->dynamic_friction() < 0.0000001f) slippery = true;
    // land() sets this flag; reading and clearing it here makes one landing start a slide for one
    // step.
    const bool landed = contact_->landed != 0;
    contact_->landed = 0;
    // velocity_ is still the measured speed of an earlier step here, since this step's is worked
    // out after the move.
    const bool steep = too_steep(velocity_);
    const uint32_t mode = steep || landed || slippery ? 2 : 0;
    vec3f dir{0, 0, 0};
    float strength = 0.5f * gravity;
    bool replace = false;
    if (landed || slippery) {
        const vec3f n = contact_->normal;
        const vec3f down{0, -1, 0};
        // Takes from the downward direction the part that presses into the ground, leaving the way
        // downhill. A normal of (0.707, 0.707, 0) gives (0.707, -0.707, 0).
        dir = normalized(down - n * dot(down, n));
        replace = true;
    } else if (steep) {
        dir = normalized(velocity_);
        strength = gravity;
    }
    contact_->slide(mode, dir, dt, d, strength, replace, host_ ? host_->game_ms() : 0);
}

// False without a contact record as well, so a true result means that a record exists and no slide
// is sliding or blocked.
bool cnxph_character::has_clear_contact() const {
    read_guard g(lock_);
    return contact_ && contact_->slide_state == slide_none;
}

// Does nothing if the ground was already set this frame. The ray starts at the controller's
// centre, so its reach is the box's half height plus a margin, or a fixed 3 for kind 2.
void cnxph_character::probe_ground() {
    const uint32_t frame = host_ ? host_->frame() : 0;
    if (ground_frame_ == int32_t(frame) || !controller_ || !world_) return;
    const vec3f box = (xyz(box_max(cur_box())) - xyz(box_min(cur_box()))) * 0.5f;
    const uint32_t kind = character_kind();
    const float reach = kind == 2 ? 3.0f : box.y + (kind == 0 ? 0.1f : 1.0f);
    const vec3f centre = controller_->get_position();
    ray_hit hit;
    if (world_->ray_query(centre, {0, -1, 0}, reach, 0x60000, 53, owner_, &hit))
        set_ground(-1, {centre.x, centre.y - hit.distance, centre.z}, hit.normal, nullptr);
}

// Takes the write lock because the probe may store new ground values. The outputs are left
// untouched when it returns false.
bool cnxph_character::get_ground(int16_t& material, vec3f& point, vec3f& normal) {
    write_guard g(lock_);
    if (!controller_) return false;
    vec3f view;
    if (!host_ || !host_->view_position(view)) return false;
    const vec3f to = view - position_;
    // Compares squares: 625 is a distance of 25 from the view, beyond which no ground is reported.
    if (dot(to, to) > 625.0f) return false;
    if (character_kind() != 0) probe_ground();
    material = ground_material_id_;
    point = ground_point_;
    normal = ground_normal_;
    return true;
}

// ---- the movement step -------------------------------------------------------------------------

void cnxph_character::capsule_for_box(uint32_t box, float top, float bottom, const vec3f& offset,
                                      px::geometry& g, px::transform& pose) const {
    const vec3f lo = xyz(box_min(box)), hi = xyz(box_max(box));
    const vec3f size = (hi - lo) * 0.5f, mid = (hi + lo) * 0.5f;
    // A box wider than it is tall, or raised too far, shrinks to a sphere instead of getting a
    // negative length.
    const float half = std::max(size.y - size.x + (top - bottom) * 0.5f, 0.0f);
    g = px::geometry::make_capsule(size.x, half);
    pose = {standing_capsule, px_of(mid + position_ + offset + vec3f{0, (top + bottom) * 0.5f, 0})};
}

// Tells whether the capsule of a box, shifted by offset, meets something that would hold it. Takes
// no character lock, because callers such as set_box() and can_stand() already hold it. Without a
// scene nothing overlaps.
bool cnxph_character::overlaps(uint32_t box, float top, float bottom, uint32_t mask,
                               const vec3f& offset) const {
    px::geometry capsule;
    px::transform pose;
    capsule_for_box(box, top, bottom, offset, capsule, pose);
    // On a platform the test goes against the platform's shapes, and the scene below is not
    // searched.
    if (platform_) return platform_overlaps(capsule, pose, mask);
    if (!world_ || !world_->main_scene()) return false;
    const float r = capsule.radius, half = capsule.half_height;
    const px::vec3 c = pose.p;
    const px::bounds3 reach{{c.x - r, c.y - half - r, c.z - r}, {c.x + r, c.y + half + r, c.z + r}};
    px::rigid_actor* own = get_controller_actor();
    px::scene* scene = world_->main_scene();
    px::scene_read_lock g(scene);
    const uint32_t n = scene->actor_count();
    for (uint32_t i = 0; i < n; ++i) {
        px::rigid_actor* a = nullptr;
        // The controller's own actor fills the very space being tested and would otherwise block
        // it every time.
        if (!scene->get_actors(&a, 1, i) || !a || a == own) continue;
        // The bounds and mass checks come first, so the exact test runs for few of the scene's
        // actors.
        if (!bounds_meet(a->world_bounds(), reach) || !blocks_standing(*a)) continue;
        const px::transform at = a->global_pose();
        for (uint32_t k = 0; k < a->shape_count(); ++k) {
            px::shape* s = nullptr;
            if (!a->get_shapes(&s, 1, k) || !s || (s->flags() & px::shape_trigger)) continue;
            // The low five bits of word0 number the shape's group from 0 to 31. With 0x403, group
            // 1 is tested and group 2 is skipped.
            if (!((mask >> (s->simulation_filter().word0 & 0x1F)) & 1u)) continue;
            if (px::overlap_capsule(capsule, pose, s->get_geometry(), at * s->local_pose())) return true;
        }
    }
    return false;
}

// Without a host or a level each character counts as the player, so it still gets the full ground
// and air handling.
bool cnxph_character::walks_as_player() const {
    if (!host_ || !host_->level_exists()) return true;
    return host_->level_player() == owner_;
}

// Must run before position_ changes, or the previous position would equal the new one. Kind 0
// keeps no such record.
void cnxph_character::remember_previous() {
    if (character_kind() == 0) return;
    prev_position_ = position_;
    prev_frame_ = host_ ? host_->frame() : 0;
}

void cnxph_character::read_back_position() {
    if (!controller_) return;
    position_ = controller_->get_position();
    position_.y -= capsule_height_ * 0.5f + capsule_radius_;
}

// Pushes add up here until the next move_displacement() takes the whole sum and clears it.
void cnxph_character::add_push(const vec3f& v) {
    write_guard g(lock_);
    push_accum_ = push_accum_ + v;
}

// Holds the write lock for the whole step and picks one of three ways: ladder, free movement or
// walk. The landing outputs are filled in by the walk alone, and then just with apply set.
void cnxph_character::move_velocity(const vec3f& v, float jump, float dt, bool apply, bool* landed,
                                    float* fall, character_hit* hit) {
    write_guard g(lock_);
    if (!controller_) return;
    // No jumping while sliding; characters without a contact record never jump.
    if (jump > 0.0f && (!contact_ || contact_->slide_state != slide_none)) jump = 0.0f;
    if (ladder_ || env() == character_env_ladder) {
        fall_speed_ = 0.0f;
        // A climb is a step too: its velocity is the one the step reports.
        velocity_ = last_velocity_ = v;
        move_displacement(v * dt, character_kind() != 0 ? 0 : walk_move_groups, dt, jump != 0.0f, true);
    } else if (moving_mode_ == 1) {
        // Multiplies by dt twice because move_to() divides its distance by dt * dt; the two cancel
        // out to the distance asked for.
        move_displacement(v * (dt * dt), 0, dt, jump != 0.0f, true);
    } else {
        walk(v, jump, dt, apply, landed, fall, hit);
    }
}

void cnxph_character::walk(const vec3f& v, float jump, float dt, bool apply, bool* landed, float* fall,
                           character_hit* hit) {
    // Looks at the environment the previous step left behind, so a landing is reported one step
    // after the touch. It comes before the dt check, so a step of no time still reports it.
    if (apply) land(landed, fall, hit);
    if (dt <= 0.0f) return;
    // A long frame is cut to 0.2 seconds, which bounds both the gravity added and the distance
    // moved in one step.
    const float step = std::min(dt, max_walk_step);
    vec3f u;
    if (apply) {
        u = walk_velocity(v, jump, step);
        if (host_ && !platform_) host_->adjust_walk_velocity(owner_, u);
    } else {
        // With apply off the value is scaled by step here and again below. For a distance of 1 and
        // dt 0.1, move_to() passes 100, and 100 * 0.1 * 0.1 is 1 again.
        u = v * step;
    }
    const vec3f before = position_;
    move_displacement(u * step, character_kind() != 0 ? 0 : walk_move_groups, step, jump != 0.0f, apply);
    // The walk measures its own speed: the fall speed a landing reads comes from here.
    if (apply) {
        update_velocity(position_, before, step, false);
        last_velocity_ = velocity_;
    }
}

// Returns a velocity, not a distance. A jump needs room for the rise of this step; when blocked it
// falls through to the normal case of the current environment, without gravity added to
// down_speed_.
vec3f cnxph_character::walk_velocity(const vec3f& v, float jump, float dt) {
    if (std::fabs(jump) < 0.0000001f) {
        down_speed_ += gravity * dt;
    } else {
        const vec3f none{0, 0, 0};
        if (!overlaps(cur_box(), jump * dt, standing_raise, standing_groups, none)) {
            down_speed_ = 0.0f;
            return v + vec3f{0, jump, 0};
        }
    }
    switch (env()) {
    case character_env_ground:
        // The downward part presses the character onto the ground. update_env() needs that
        // contact: steps without collided_down count towards falling.
        return {v.x, v.y - down_speed_, v.z};
    case character_env_falling:
    case character_env_jumping: {
        vec3f out;
        air_velocity(v, dt, out);
        return out;
    }
    default:
        return {0, 0, 0};
    }
}

// Steers by acceleration: the wish is scaled by dt and air_control and added to the measured
// velocity, so without params the character keeps its course. Gravity pulls at twice its usual
// value here.
void cnxph_character::air_velocity(const vec3f& v, float dt, vec3f& out) {
    const float control = params ? params->air_control : 0.0f;
    velocity_.x += dt * v.x * control;
    velocity_.z += dt * v.z * control;
    velocity_.y -= dt * gravity * 2.0f;
    // A head hit stops the rise.
    if (velocity_.y > 0.0f &&
        overlaps(cur_box(), velocity_.y * dt, standing_raise, standing_groups, {0, 0, 0}))
        velocity_.y = 0.0f;
    out = velocity_;
}

// Carries out one step and needs the write lock held. The order is push and slide, then steering
// round others, then the controller move, then reading the position back; the environment follows
// last because it needs the collision flags.
void cnxph_character::move_displacement(vec3f d, uint32_t mask, float dt, bool jumping, bool update) {
    if (!controller_) return; // its level's physics went first
    push_prev_ = push_accum_;
    const vec3f push = push_accum_;
    // Cleared even when the step below does not use the push, so a push never waits for a later
    // walk.
    push_accum_ = {0, 0, 0};
    if (jumping)
        move_time_ = dt;
    else if (!platform_ || update)
        move_time_ += dt;
    const bool ground_walk = env() == character_env_ground && !jumping;
    // Ladder climbs, free movement and characters that are not the level's player get neither
    // slide nor push.
    const bool exempt =
        ladder_ || moving_mode_ == 1 || (host_ && host_->level_exists() && !walks_as_player());
    if (ground_walk && !exempt) {
        if (character_kind() == 0) slide_step(dt, d);
        d = d + push * dt;
    }
    // Recorded after slide and push but before steering. update_velocity() clamps the measured
    // move to this request.
    move_request_ = d;
    vec3f up{0, 1, 0};
    const float h = std::sqrt(velocity_.x * velocity_.x + velocity_.z * velocity_.z);
    // Shortens the up vector the more the motion is vertical: a horizontal speed of 3 with a
    // vertical speed of 1 gives a length of 0.75.
    if (h > 0.001f) up = {0, h / (std::fabs(velocity_.y) + h), 0};
    uint32_t flags = 0;
    if (walks_as_player() && host_ && host_->multiplayer()) avoid_characters(d, flags);
    auto move_controller = [&](const vec3f& by) {
        const float l = length(by);
        // A step longer than 10 is a relocation: it is set directly, without collision and without
        // flags.
        if (l > teleport_length) {
            controller_->set_position(controller_->get_position() + by);
            return;
        }
        // Splits longer moves into parts of at most one unit: a length of 2.5 becomes three parts
        // of about 0.83. The flags of all parts are merged, so a touch in an early part is not
        // lost.
        const uint32_t n = l > 1.0f ? uint32_t(std::ceil(l)) : 1u;
        const vec3f part = by * (1.0f / float(n));
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t f = 0;
            controller_->move(part, mask, min_move, f, 1.0f, &up);
            flags |= f;
        }
    };
    if (platform_) {
        // Carried with the object, and walking against its copied shapes rather than the scene.
        vec3f carry, own;
        platform_move(move_request_, flags, mask, carry, own);
        // The move mode is switched to free for the carried move and restored right after, so the
        // character's own mode survives the ride.
        const uint32_t mode = controller_->get_move_mode();
        controller_->set_move_mode(cct_move_free);
        move_controller(carry + own);
        controller_->set_move_mode(mode);
        // Keeps just the character's own part; the speed measured later leaves out the ride of the
        // platform.
        platform_delta_ = own;
        remember_previous();
        read_back_position();
        platform_local_position();
        if (update) update_env(flags, dt, jumping);
        return;
    }
    move_controller(d);
    remember_previous();
    read_back_position();
    if (update) update_env(flags, dt, jumping);
}

// Bends the horizontal step round other kind 0 characters. The first hit turns the step along the
// obstacle, and a second one stops it horizontally; d.y is never changed.
void cnxph_character::avoid_characters(vec3f& d, uint32_t& flags) const {
    const float s = std::sqrt(d.x * d.x + d.z * d.z);
    if (s < 0.0000001f || !world_ || !world_->controllers() || !controller_) return;
    const vec3f lo = xyz(box_min(cur_box())), hi = xyz(box_max(cur_box()));
    const vec3f size = (hi - lo) * 0.5f, mid = (hi + lo) * 0.5f;
    // Capsules here lie along x, as the sweep query takes them without a turn.
    const px::geometry mine = px::geometry::make_capsule(size.x, std::fabs(size.y - size.x));
    const px::transform my_pose{px::quat{}, px_of(mid + position_)};
    // Together with the other's radius this gives the range for the closer look: with the default
    // settings and two radii of 0.35 it is 0.28 + 0.2 + 0.35 + 0.35 = 1.18.
    const float near = ph_cct_mp_zone_near, zone = near + ph_cct_mp_zone_adder + size.x;
    const vec3f dir{-d.x / s, 0.0f, -d.z / s};
    cct_manager* m = world_->controllers();
    NxController* const* list = m->controller_list();
    bool hit_once = false;
    for (uint32_t i = 0; i < m->controller_count(); ++i) {
        NxController* c = list[i];
        if (c == controller_) continue;
        px::shape* first = nullptr;
        if (!c->get_actor() || !c->get_actor()->get_shapes(&first, 1) || !first || !first->user_data)
            continue;
        auto* e = static_cast<physics_element*>(first->user_data);
        auto* other = static_cast<const cnxph_character*>(e->character());
        if (!other || other->character_kind() != 0) continue;
        const vec3f olo = xyz(other->box_min(other->cur_box())), ohi = xyz(other->box_max(other->cur_box()));
        const vec3f osize = (ohi - olo) * 0.5f, omid = (ohi + olo) * 0.5f;
        if (length(c->get_position() - controller_->get_position()) >= osize.x + zone) continue;
        const px::geometry theirs = px::geometry::make_capsule(osize.x, std::fabs(osize.y - osize.x));
        // Both capsules stand on their feet: the box centre is measured from there, not from the
        // controller's centre (that would lift the other capsule by its own half height).
        const px::transform their_pose{px::quat{}, px_of(omid + other->position_)};
        px::sweep_hit hit;
        if (!px::sweep_capsule(px_of(dir), near + s, mine, my_pose, theirs, their_pose, &hit)) continue;
        flags |= 5;
        if (hit_once) {
            d.x = d.z = 0.0f;
            return;
        }
        hit_once = true;
        const vec3f n{hit.normal.x, hit.normal.y, hit.normal.z};
        vec3f hd{d.x, 0.0f, d.z};
        // The share of the step that goes into the obstacle, 1 when head on. The step loses its
        // part along the normal and keeps 1 - c_in of its length: a step of 0.1 with 0.6 leaves
        // 0.04. A negative share keeps the full length.
        const float c_in = -dot(hd * (1.0f / s), n);
        hd = normalized(hd - n * dot(hd, n)) * (s * (1.0f - std::max(0.0f, c_in)));
        d.x = hd.x;
        d.z = hd.z;
    }
}

// Decides the environment from the collision flags of the step. The ladder comes first, then the
// cases that are simply treated as ground; the rest can jump, fall and land.
void cnxph_character::update_env(uint32_t flags, float dt, bool jumping) {
    auto set_env = [&](uint32_t e) {
        if (e == env()) return;
        set_nibble(8, e);
        if (e == character_env_ground) air_time_ = 0.0f;
    };
    if (ladder_) {
        set_env(character_env_ladder);
        return;
    }
    // These cases return before the old environment is stored, so they do not produce the change
    // from air to ground that land() looks for.
    if ((host_ && host_->owner_on_platform(owner_)) || moving_mode_ == 1 || !walks_as_player() ||
        character_kind() != 0) {
        set_env(character_env_ground);
        return;
    }
    const bool below = (flags & collided_down) != 0;
    uint32_t e = jumping ? uint32_t(character_env_jumping) : env();
    if (jumping || env() != character_env_ground) {
        if (below) {
            e = character_env_ground;
            air_time_ = 0.0f;
        } else {
            air_time_ += dt;
        }
    } else {
        if (below) {
            air_time_ = 0.0f;
        } else {
            // Losing the ground for a moment, as on a step or a bump, is not yet a fall. The wait
            // is 0.5 seconds at dt 0.02, but ten steps, a full second, at dt 0.1.
            if (air_time_ >= std::max(10.0f * dt, 0.5f)) e = character_env_falling;
            air_time_ += dt;
        }
    }
    // The old value has to be stored before set_env() replaces it; land() compares the two on the
    // next step.
    set_nibble(12, env());
    set_env(e);
    if (contact_ && env() != character_env_ground && !platform_) contact_->reset();
}

// Derives the speed from what was really covered between two positions. Callers have moved the
// character already, and with a dt near zero the old velocity stays unless zero_if_idle is set.
void cnxph_character::update_velocity(const vec3f& now, const vec3f& before, float dt, bool zero_if_idle) {
    if (dt < 0.0000001f) {
        if (zero_if_idle) velocity_ = {0, 0, 0};
        return;
    }
    vec3f moved = now - before;
    if (platform_) {
        moved = platform_delta_;
        platform_delta_ = {0, 0, 0};
    } else if (controller_ && controller_->get_move_mode() != cct_move_free) {
        // What the step asked for bounds what it is said to have moved (a step up is no leap).
        const vec3f r{std::fabs(move_request_.x), std::fabs(move_request_.y), std::fabs(move_request_.z)};
        // Clamped axis by axis: if the step asked for 0.004 downwards and the controller climbed
        // 0.3 over a ledge, the rise counts as 0.004.
        moved = {std::clamp(moved.x, -r.x, r.x), std::clamp(moved.y, -r.y, r.y),
                 std::clamp(moved.z, -r.z, r.z)};
    }
    // Adds the squared length, which is the measure ground_contact::update_normal() waits on.
    if (contact_ && !platform_) contact_->movement += dot(moved, moved);
    velocity_ = moved * (1.0f / dt);
    if (env() == character_env_ladder) {
        fall_speed_ = down_speed_ = 0.0f;
        return;
    }
    const float down = -velocity_.y;
    // fall_speed_ keeps the peak until a landing or a reset, while down_speed_ follows the latest
    // step: speeds of 8, 12 and 3 leave 12 and 3.
    fall_speed_ = std::max({0.0f, fall_speed_, down});
    down_speed_ = std::max(down, 0.0f);
}

// A landing is a change from falling or jumping to the ground between two steps. fall is written
// on a landing alone, so the caller's value otherwise stays.
void cnxph_character::land(bool* landed_out, float* fall_out, character_hit* hit) {
    const bool airborne = old_env() == character_env_falling || old_env() == character_env_jumping;
    const bool landed = env() == character_env_ground && airborne;
    if (landed_out) *landed_out = landed;
    if (!landed) {
        // While still in the air the peak is kept for the landing to come; on the ground or a
        // ladder it is dropped.
        if (env() != character_env_falling && env() != character_env_jumping) fall_speed_ = 0.0f;
        return;
    }
    if (contact_ && !platform_) contact_->landed = 1;
    if (fall_out) *fall_out = fall_speed_;
    const float crash =
        params ? crash_factor(fall_speed_, params->crash_vel_min, params->crash_vel_max) : 0.0f;
    fall_speed_ = 0.0f;
    // Each landing is heard once: the next step sees old_env on the ground.
    set_nibble(12, character_env_ground);
    // Light landings are reported as landed but leave the hit record untouched.
    if (crash < 0.1f || !hit) return;
    hit->power = crash;
    hit->dir = hit->dir_local = normal16_pack(0.0f, 1.0f, 0.0f);
    hit->bone = 0xFFFF;
    hit->material = 0xFFFF;
    hit->type = character_hit_fall;
}

// Turns a target into a velocity that covers the distance in one step. Characters of other kinds
// than 0 are displaced directly, without walking or landing.
void cnxph_character::move_to(const vec3f& target, float dt, bool* landed, float* fall, character_hit* hit) {
    vec3f start;
    {
        write_guard g(lock_);
        remember_previous();
        // Old fall and step values are cleared, except for a character in the air on a platform,
        // whose fall goes on.
        if (!platform_ || env() == character_env_ground) {
            fall_speed_ = down_speed_ = air_time_ = 0.0f;
            move_request_ = {0, 0, 0};
        }
        if (std::fabs(dt) < 0.0000001f || !controller_) return;
        const vec3f delta = target - position_;
        if (character_kind() != 0) {
            start = position_;
            move_displacement(delta, 0, dt, false, false);
            // Measures towards the requested target, not the place reached, so a blocked character
            // still reports the speed it was asked for.
            update_velocity(target, start, dt, false);
            return;
        }
        // Must match move_velocity(), which multiplies by dt once on a ladder and twice otherwise.
        const float divisor = ladder_ || env() == character_env_ladder ? dt : dt * dt;
        start = delta * (1.0f / divisor);
    }
    // Outside the block above, because move_velocity() takes the same write lock itself.
    move_velocity(start, 0.0f, dt, false, landed, fall, hit);
}

// Goes to a and then on to b under one lock. Kind 0 covers the first leg in free movement and the
// second one walking, and just the second leg updates the environment.
void cnxph_character::move_via(const vec3f& a, const vec3f& b, float dt) {
    write_guard g(lock_);
    const vec3f before = position_;
    if (!controller_) {
        position_ = b;
        if (dt > 0.0f) last_velocity_ = (b - before) * (1.0f / dt);
        return;
    }
    if (character_kind() != 0) {
        move_displacement(a - position_, 0, 0.0f, false, false);
        move_displacement(b - position_, 0, 0.0f, false, true);
    } else {
        moving_mode_ = 1;
        controller_->set_move_mode(cct_move_free);
        move_displacement(a - position_, 0, 0.0f, false, false);
        moving_mode_ = 0;
        controller_->set_move_mode(cct_move_walk);
        // position_ is read afresh, so the second leg still aims at b if the first one ended short
        // of a.
        move_displacement(b - position_, walk_move_groups, dt, false, true);
    }
    // A path step is a completed step too: the bodies it meets are pushed by its speed.
    if (dt > 0.0f) {
        update_velocity(position_, before, dt, false);
        last_velocity_ = velocity_;
    }
}

// ---- the locked entry points -------------------------------------------------------------------

bool iphysics_character::keep_for_job(cnx_world_base* world, const character_move_request& r) {
    if (!world) return false;
    lock_guard<spin_lock> g(moves_lock_);
    // The first move since the last job tells the world; the rest join it.
    if (moves_.empty() && !world->queue_character_job(this)) return false;
    character_move_request* kept = moves_.push_back(r);
    if (kept && r.kind == character_move_request::place) {
        // The serial tells placements apart, and the feet are stored before the flag is raised so
        // that a reader who sees the flag finds them.
        kept->serial = ++placement_serial_;
        placement_feet_ = r.a;
        placement_waits_.store(true, std::memory_order_release);
    }
    return true;
}

// The first look is made without the lock, which keeps the usual case cheap. The second is needed
// because the job may finish the placement while this thread waits for the lock.
bool iphysics_character::pending_placement(vec3f& feet) const {
    if (!placement_waits_.load(std::memory_order_acquire)) return false;
    lock_guard<spin_lock> g(moves_lock_);
    if (!placement_waits_.load(std::memory_order_relaxed)) return false;
    feet = placement_feet_;
    return true;
}

void iphysics_character::placement_done(uint32_t serial) {
    lock_guard<spin_lock> g(moves_lock_);
    // A later placement kept meanwhile still waits for its own job.
    if (serial == placement_serial_) placement_waits_.store(false, std::memory_order_release);
}

// Hands out the results of jobs that already ran and then resets them, so each landing is
// delivered once. fall_speed and hit are written only if there was such an event.
void iphysics_character::take_outcome(bool* landed, float* fall_speed, character_hit* hit) {
    lock_guard<spin_lock> g(moves_lock_);
    if (landed) *landed = outcome_.landed;
    if (fall_speed && outcome_.landed) *fall_speed = outcome_.fall_speed;
    if (hit && outcome_.hit.type == character_hit_fall) *hit = outcome_.hit;
    outcome_ = character_move_outcome();
}

uint32_t iphysics_character::queued_moves() const {
    lock_guard<spin_lock> g(moves_lock_);
    return moves_.size();
}

// Carries out one request and adds its result to out, which is shared by a batch: a move without a
// landing leaves an earlier one in place.
void iphysics_character::run_move(const character_move_request& r, character_move_outcome& out) {
    bool landed = false;
    float fall = 0.0f;
    character_hit hit;
    switch (r.kind) {
    case character_move_request::velocity:
        move_velocity(r.a, r.jump, r.dt, true, &landed, &fall, &hit);
        break;
    case character_move_request::target: {
        // A target is dropped while riding or when the feet are within 0.001 of it on each axis,
        // so standing still costs no controller move.
        if (riding()) return;
        const vec3f at = controller_feet();
        if (std::fabs(r.a.x - at.x) < 0.001f && std::fabs(r.a.y - at.y) < 0.001f &&
            std::fabs(r.a.z - at.z) < 0.001f)
            return;
        move_to(r.a, r.dt, &landed, &fall, &hit);
        break;
    }
    case character_move_request::via:
        move_via(r.a, r.b, r.dt);
        return;
    case character_move_request::place:
        set_feet_position(r.a);
        // Reported after the feet are set, so pending_placement() keeps giving the new place until
        // the controller is there.
        placement_done(r.serial);
        return;
    case character_move_request::bone_fields:
        update_bone_force_fields();
        return;
    }
    if (landed) {
        out.landed = true;
        out.fall_speed = fall;
    }
    if (hit.type == character_hit_fall) out.hit = hit;
}

// Takes the whole list in one swap and runs it without moves_lock_. Other threads can queue moves
// meanwhile, and placement_done() takes that lock itself.
void iphysics_character::run_character_job() {
    u_vector<character_move_request> batch;
    {
        lock_guard<spin_lock> g(moves_lock_);
        batch.swap(moves_);
    }
    character_move_outcome out;
    for (const character_move_request& r : batch)
        run_move(r, out);
    lock_guard<spin_lock> g(moves_lock_);
    // The vector's storage comes back for the next frame's moves unless new ones came meanwhile.
    if (moves_.empty()) {
        batch.clear();
        moves_.swap(batch);
    }
    // Merged instead of assigned, so a landing that nobody has collected yet is not wiped out by a
    // batch without one.
    if (out.landed) {
        outcome_.landed = true;
        outcome_.fall_speed = out.fall_speed;
    }
    if (out.hit.type == character_hit_fall) outcome_.hit = out.hit;
}

void iphysics_character::move_velocity_locked(cnx_world_base* world, const vec3f& velocity, float jump,
                                              float dt, int unused, bool* landed, float* fall_speed,
                                              character_hit* hit) {
    (void)unused;
    character_move_request r;
    r.kind = character_move_request::velocity;
    r.a = velocity;
    r.jump = jump;
    r.dt = dt;
    // When the move is queued, the results handed back come from jobs that ran earlier, not from
    // this move. Otherwise the move runs at once and fills them in itself.
    if (keep_for_job(world, r)) {
        take_outcome(landed, fall_speed, hit);
        return;
    }
    move_velocity(velocity, jump, dt, true, landed, fall_speed, hit);
}

void iphysics_character::move_to_locked(cnx_world_base* world, const vec3f& target, float dt, bool* landed,
                                        float* fall_speed, character_hit* hit) {
    character_move_request r;
    r.kind = character_move_request::target;
    r.a = target;
    r.dt = dt;
    if (keep_for_job(world, r)) {
        take_outcome(landed, fall_speed, hit);
        return;
    }
    character_move_outcome out;
    // Goes through run_move() so that the riding and distance checks apply to a direct move as
    // well.
    run_move(r, out);
    if (landed) *landed = out.landed;
    if (fall_speed && out.landed) *fall_speed = out.fall_speed;
    if (hit && out.hit.type == character_hit_fall) *hit = out.hit;
}

void iphysics_character::move_via_locked(cnx_world_base* world, const vec3f& a, const vec3f& b, float dt) {
    character_move_request r;
    r.kind = character_move_request::via;
    r.a = a;
    r.b = b;
    r.dt = dt;
    // Returns no result in either case; a via move reports no landing.
    if (!keep_for_job(world, r)) move_via(a, b, dt);
}

void iphysics_character::set_position_locked(cnx_world_base* world, const vec3f& feet) {
    character_move_request r;
    r.kind = character_move_request::place;
    r.a = feet;
    // A direct placement needs no serial or flag, since the feet are already set when this
    // returns.
    if (!keep_for_job(world, r)) set_feet_position(feet);
}

void iphysics_character::follow_bones_locked(cnx_world_base* world) {
    character_move_request r;
    r.kind = character_move_request::bone_fields;
    if (!keep_for_job(world, r)) update_bone_force_fields();
}
