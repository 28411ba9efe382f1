// Riding objects that move on their own: the character copies the object's collision shapes into
// the object's frame, is carried with the object every step, and walks against the copies placed at
// the object's current pose (the scene's own copy of a moving object lags a step behind).
#include <algorithm>
#include <cmath>

#include "physics/u_character/physics_character.h"
#include "physics/world/physics_world.h"
#include "physics/world/forms/shape_desc.h"
#include "platform/physics_sdk/px_math.h"

namespace {

// Holds the character's write lock for a scope, so the early returns of attach_platform and
// detach_platform release it too.
struct ride_write_hold {
    explicit ride_write_hold(character_lock& l) : l_(l) { l_.lock_write(); }
    ~ride_write_hold() { l_.unlock_write(); }
    character_lock& l_;
};

// The gap kept to a platform's shapes: a sweep looks this far past the move and stops this far
// short of a hit.
constexpr float ride_margin = 0.1f;
constexpr float ride_tiny = 0.0000001f;
constexpr int ride_passes = 4;

px::vec3 ride_px(const vec3f& v) {
    return {v.x, v.y, v.z};
}
vec3f ride_v(const px::vec3& v) {
    return {v.x, v.y, v.z};
}
// The inverse is the conjugate rotation with the negated translation turned by it. A world pose
// multiplied by it on the left becomes relative to the platform, which is how the copied shapes
// are stored.
px::transform inverse_of(const px::transform& t) {
    const px::quat q = px::conjugate(t.q);
    const px::vec3 p = px::rotate(q, t.p);
    return {q, {-p.x, -p.y, -p.z}};
}
vec3f ride_normalized(const vec3f& v) {
    const float l = length(v);
    return l > 1e-30f ? v * (1.0f / l) : vec3f{0, 0, 0};
}
bool copied_kind(px::geometry_type t) {
    return t == px::geometry_type::sphere || t == px::geometry_type::box || t == px::geometry_type::capsule ||
           t == px::geometry_type::convex_mesh;
}

} // namespace

bool cnxph_character::platform_frame(px::transform& out) const {
    return platform_ && host_ && host_->platform_pose(platform_, out);
}

void cnxph_character::copy_platform_shapes(px::rigid_actor* actor, const px::transform& inverse) {
    if (!actor) return;
    px::scene_read_lock g(actor->get_scene());
    const uint32_t n = actor->shape_count();
    if (!platform_shapes_.reserve(platform_shapes_.size() + n)) return;
    for (uint32_t i = 0; i < n; ++i) {
        px::shape* s = nullptr;
        if (!actor->get_shapes(&s, 1, i) || !s) continue;
        // Triangle meshes, planes and height fields are the scene's to collide with.
        if (!copied_kind(s->get_geometry_type())) continue;
        platform_shape c;
        c.geometry = s->get_geometry();
        c.pose = inverse * shape_world_pose(*s);
        // Five bits keep the group within 0 to 31, so the mask shifts that use it stay inside 32
        // bits.
        c.group = uint16_t(s->simulation_filter().word0 & 0x1F);
        platform_shapes_.push_back(c);
    }
}

// Notes where the character stands, in world space and in the platform's frame. platform_move sets
// the two against the platform's newer pose to find the carry. Without a frame the local offset is
// zero.
void cnxph_character::platform_local_position() {
    platform_origin_ = position_;
    px::transform frame;
    if (!platform_frame(frame)) {
        platform_local_ = {0, 0, 0};
        return;
    }
    platform_local_ = ride_v(px::rotate_inv(frame.q, ride_px(position_ - ride_v(frame.p))));
}

// Null or empty parts leave the present attachment as it is. The first part supplies the frame,
// and the shapes of every part are stored relative to that one frame.
void cnxph_character::attach_platform(physics_owner* const* parts, uint32_t count) {
    ride_write_hold g(lock_);
    if (!parts || count == 0 || !parts[0]) return;
    if (controller_) controller_->set_move_mode(cct_move_no_stepping);
    platform_ = parts[0];
    platform_shapes_.clear();
    px::transform frame;
    if (platform_frame(frame)) {
        const px::transform inverse = inverse_of(frame);
        for (uint32_t i = 0; i < count; ++i) {
            px::rigid_actor* actors[16];
            const uint32_t n = host_->platform_actors(parts[i], actors, 16);
            // The clamp keeps the loop inside the array even when a larger count is answered; a
            // part's actors past the sixteenth add no shapes.
            for (uint32_t k = 0; k < std::min(n, 16u); ++k)
                copy_platform_shapes(actors[k], inverse);
        }
    }
    platform_delta_ = {0, 0, 0};
    platform_local_position();
    if (contact_) contact_->reset();
}

void cnxph_character::detach_platform() {
    ride_write_hold g(lock_);
    platform_ = nullptr;
    platform_delta_ = {0, 0, 0};
    if (!controller_) return;
    controller_->set_move_mode(cct_move_walk);
    platform_shapes_.free();
    platform_local_ = platform_origin_ = {0, 0, 0};
}

// Places each stored shape at the platform's current pose and stops at the first overlap; shapes
// whose group bit is missing from the mask are passed over.
bool cnxph_character::platform_overlaps(const px::geometry& capsule, const px::transform& pose,
                                        uint32_t mask) const {
    px::transform frame;
    if (!platform_frame(frame)) return false;
    for (const platform_shape& s : platform_shapes_) {
        if (!((mask >> s.group) & 1u)) continue;
        if (px::overlap_capsule(capsule, pose, s.geometry, frame * s.pose)) return true;
    }
    return false;
}

// Splits a step into carry, what the platform's motion adds, and own, what remains of the request
// after the platform's shapes have blocked it. A pending reposition takes its carry from the
// owner's position instead. Without a frame the request passes unchanged.
void cnxph_character::platform_move(const vec3f& request, uint32_t& flags, uint32_t mask, vec3f& carry,
                                    vec3f& own) {
    px::transform frame;
    const bool framed = platform_frame(frame);
    if ((flags_.load(std::memory_order_acquire) & character_reposition_pending) && host_) {
        carry = host_->owner_position(owner_) - position_;
    } else if (framed) {
        // The stored offset is overwritten with its world-space form, so platform_local_position
        // has to run before the next carry is taken. A platform gone from x 10 to 10.5 with the
        // character at local x 1 and origin 11 gives 10.5 + 1 - 11 = 0.5.
        platform_local_ = ride_v(px::rotate(frame.q, ride_px(platform_local_)));
        carry = ride_v(frame.p) + platform_local_ - platform_origin_;
    } else {
        carry = {0, 0, 0};
    }
    if (!framed) {
        own = request;
        return;
    }
    // The vertical part goes first, and the sideways part starts from where it ended.
    const vec3f out1 = platform_sweep({0, request.y, 0}, flags, mask, carry, frame);
    const vec3f out2 = platform_sweep({request.x, 0, request.z}, flags, mask, carry + out1, frame);
    own = out1 + out2;
}

// Sweeps d from start against the platform's shapes and returns the motion allowed, without start
// in it. A vertical move stops at its first hit; a sideways one may slide on, for four passes at
// most.
vec3f cnxph_character::platform_sweep(vec3f d, uint32_t& flags, uint32_t mask, const vec3f& start,
                                      const px::transform& frame) {
    vec3f out{0, 0, 0};
    const bool vertical = std::fabs(d.y) >= ride_tiny;
    const uint32_t hit_flag = vertical ? collided_down : collided_sides;
    for (int pass = 0; pass < ride_passes; ++pass) {
        const float b = length(d);
        if (b < ride_tiny) break;
        const vec3f dir = d * (1.0f / b);
        px::geometry capsule;
        px::transform pose;
        capsule_for_box(cur_box(), 0.0f, vertical ? 0.0f : 0.5f, start + out, capsule, pose);
        float best = b + ride_margin;
        bool hit = false, done = false;
        vec3f normal{0, 0, 0};
        for (const platform_shape& s : platform_shapes_) {
            if (!((mask >> s.group) & 1u)) continue;
            const px::transform at = frame * s.pose;
            if (px::overlap_capsule(capsule, pose, s.geometry, at)) {
                // Already inside: pushed out along the move, or the move is cancelled.
                done = true;
                // The full move plus the margin is tried first, then the margin alone; the first
                // that frees the capsule from this shape is taken and ends the sweep.
                for (const float offset : {b + ride_margin, ride_margin}) {
                    px::transform moved = pose;
                    moved.p = ride_px(ride_v(pose.p) + dir * offset);
                    if (!px::overlap_capsule(capsule, moved, s.geometry, at)) {
                        out = out + dir * offset;
                        return out;
                    }
                }
                flags |= hit_flag;
                return out;
            }
            px::sweep_hit h;
            if (px::sweep_capsule(ride_px(dir), best, capsule, pose, s.geometry, at, &h) &&
                h.distance < best) {
                flags |= hit_flag;
                hit = true;
                best = h.distance;
                // Sphere obstacles answer their normal the other way round.
                const vec3f n = ride_v(h.normal);
                normal = ride_normalized(s.geometry.type == px::geometry_type::sphere ? n * -1.0f : n);
                if (h.distance < ride_tiny) break;
            }
        }
        if (done) break;
        if (!hit) {
            out = out + dir * b;
            break;
        }
        // A move of 0.5 with a hit at 0.3 advances 0.2 and leaves 0.3 for the slide; a hit nearer
        // than the margin advances nothing.
        const float h = std::max(best - ride_margin, 0.0f);
        out = out + dir * h;
        if (vertical) break;
        const float left = b - h;
        // The slide shrinks as the hit gets more head-on: straight into a wall k is 0 and the move
        // ends, while at 45 degrees k is about 0.29, so 0.3 left becomes about 0.09.
        const float k = 1.0f - std::max(0.0f, -dot(dir, normal));
        vec3f along = dir - normal * dot(dir, normal);
        if (left <= 0.0f || k <= ride_tiny || length(along) < ride_tiny) break;
        d = ride_normalized(along) * (left * k);
        // A slide may lead down but not up, so sideways motion does not climb a tilted shape.
        if (d.y >= 0.0f) d.y = 0.0f;
    }
    return out;
}
