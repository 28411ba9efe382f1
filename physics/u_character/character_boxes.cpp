// Boxes, ladders and repositioning of a character: which of its three boxes it stands in (and
// whether there is headroom to change), the ladder it climbs, and the two-phase move onto its
// owner that ends by freeing it from whatever it was put into.
#include <cmath>

#include "core/math/engine_random.h"
#include "physics/u_character/physics_character.h"
#include "physics/world/physics_world.h"

namespace {

// Each bit stands for one collision group: 0x403 has bits 0, 1 and 10 set, so overlaps() passes
// over shapes of the other groups.
constexpr uint32_t headroom_groups = 0x403;
constexpr float feet_raise = 0.5f;
constexpr float stand_up_headroom = 0.05f;
constexpr int unstick_tries = 5;

struct box_write_hold {
    explicit box_write_hold(character_lock& l) : l_(l) { l_.lock_write(); }
    ~box_write_hold() { l_.unlock_write(); }
    character_lock& l_;
};
struct box_read_hold {
    explicit box_read_hold(const character_lock& l) : l_(l) { l_.lock_read(); }
    ~box_read_hold() { l_.unlock_read(); }
    const character_lock& l_;
};

// In [-0.25, 0.25].
float unstick_offset() {
    return float(engine_random_step()) / 32767.0f * 0.5f - 0.25f;
}

} // namespace

// Takes the centre of the controller, not the feet. remember_previous() has to run before
// read_back_position() overwrites position_, and the platform delta is cleared so that
// update_velocity() does not report the jump as walking.
void cnxph_character::set_controller_position(const vec3f& centre) {
    if (!controller_) return;
    controller_->set_position(centre);
    remember_previous();
    read_back_position();
    if (platform_) platform_delta_ = {0, 0, 0};
}

// The inverse of read_back_position(): with height 1.2 and radius 0.3 the centre goes 0.9 above
// the feet. position_ is set even when there is no controller.
void cnxph_character::teleport(const vec3f& feet) {
    position_ = feet;
    if (!controller_) return;
    controller_->set_position({feet.x, feet.y + capsule_height_ * 0.5f + capsule_radius_, feet.z});
}

// Returns false for a box above 2 or when the headroom test fails. Without a controller it returns
// true and leaves the box as it was; force skips the test.
bool cnxph_character::set_box(uint32_t box, bool force) {
    box_write_hold g(lock_);
    if (box > 2) return false;
    if (!controller_) return true;
    if (!force) {
        const vec3f none{0, 0, 0};
        // Selecting the current box again still tests it, so a character that is already wedged in
        // gets false.
        if (box == cur_box()) {
            if (overlaps(box, 0.0f, feet_raise, headroom_groups, none)) return false;
        } else if (box == 0 && cur_box() == 1 && !(host_ && host_->owner_on_platform(owner_))) {
            // Going from box 1 up to box 0 asks for 0.05 of spare room above the taller box. Other
            // changes, such as 0 to 1, are made without a test.
            if (overlaps(0, stand_up_headroom, feet_raise, headroom_groups, none)) return false;
        }
    }
    select_box(box);
    return true;
}

bool cnxph_character::can_stand() const {
    box_read_hold g(lock_);
    return !overlaps(0, 0.0f, feet_raise, headroom_groups, {0, 0, 0});
}

// Free movement is set together with the environment, because move_velocity() and update_env()
// both give the ladder priority over walking.
void cnxph_character::attach_ladder(physics_owner* ladder) {
    box_write_hold g(lock_);
    ladder_ = ladder;
    if (env() != character_env_ladder) set_nibble(8, character_env_ladder);
    if (controller_) {
        moving_mode_ = 1;
        controller_->set_move_mode(cct_move_free);
    }
    if (contact_) contact_->reset();
}

void cnxph_character::detach_ladder() {
    box_write_hold g(lock_);
    ladder_ = nullptr;
    if (env() != character_env_ground) {
        set_nibble(8, character_env_ground);
        air_time_ = 0.0f;
    }
    if (controller_) {
        moving_mode_ = 0;
        controller_->set_move_mode(character_kind() != 0 ? cct_move_free : cct_move_walk);
    }
    // Speeds gathered before or during the climb must not count as a fall once the character walks
    // again.
    fall_speed_ = down_speed_ = air_time_ = 0.0f;
    move_request_ = {0, 0, 0};
}

// Takes no lock; request_reposition() calls it with the write lock held. Kind 0 is left in free
// movement until apply_reposition() puts it back to walking.
void cnxph_character::reset_env() {
    if (character_kind() == 0) {
        if (env() != character_env_ladder && env() != character_env_ground) {
            set_nibble(8, character_env_ground);
            air_time_ = 0.0f;
        }
        if (controller_) {
            moving_mode_ = 1;
            controller_->set_move_mode(cct_move_free);
        }
    } else if (env() != character_env_ground) {
        set_nibble(8, character_env_ground);
        air_time_ = 0.0f;
    }
}

// First phase: marks the move as pending and puts the character at its owner's place. On a
// platform the position is left alone.
void cnxph_character::request_reposition() {
    box_write_hold g(lock_);
    flags_.fetch_or(character_reposition_pending, std::memory_order_acq_rel);
    if (!platform_) {
        const vec3f at = host_ ? host_->owner_position(owner_) : position_;
        if (controller_) {
            teleport(at);
        } else {
            remember_previous();
            position_ = at;
        }
    }
    reset_env();
}

void cnxph_character::apply_reposition() {
    box_write_hold g(lock_);
    // Clears the bit and reads its old value in one atomic step, so a single request leads to at
    // most one unstick().
    if (flags_.fetch_and(~character_reposition_pending, std::memory_order_acq_rel) &
        character_reposition_pending) {
        if (controller_ && !platform_) unstick();
    }
    fall_speed_ = down_speed_ = air_time_ = 0.0f;
    move_request_ = {0, 0, 0};
    if (character_kind() == 0) {
        moving_mode_ = 0;
        if (controller_) controller_->set_move_mode(cct_move_walk);
    }
}

// Needs the write lock held by the caller. Tries up to five random sideways offsets of at most
// 0.25 on each axis and takes the first one that is free.
void cnxph_character::unstick() {
    const vec3f none{0, 0, 0};
    if (!overlaps(cur_box(), 0.0f, 0.0f, headroom_groups, none)) return;
    vec3f offset{0, 0, 0};
    bool found = false;
    for (int i = 0; i < unstick_tries && !found; ++i) {
        // x is drawn before z, which fixes the order in which the random sequence is used up.
        const float x = unstick_offset();
        const vec3f o{x, 0.0f, unstick_offset()};
        if (!overlaps(cur_box(), 0.0f, 0.0f, headroom_groups, o)) {
            offset = o;
            found = true;
        }
    }
    if (!found) offset = overlaps(cur_box(), 0.0f, 0.0f, headroom_groups, none) ? none : vec3f{0, 0.5f, 0};
    const vec3f to = position_ + offset;
    if (controller_) {
        teleport(to);
    } else {
        remember_previous();
        position_ = to;
    }
}

// Tests the ray against the controller's own capsule, not the scene. Leaves distance untouched
// when it returns false, as it does for a direction of nearly zero length.
bool cnxph_character::raycast_capsule(const vec3f& origin, const vec3f& direction, float max_distance,
                                      float& distance) const {
    box_read_hold g(lock_);
    if (!controller_ ||
        direction.x * direction.x + direction.y * direction.y + direction.z * direction.z < 0.0000001f)
        return false;
    const vec3f c = controller_->get_position();
    // The SDK's capsule lies along x; this quarter turn about z stands it upright.
    const px::transform pose{{0.0f, 0.0f, 0.70710678f, 0.70710678f}, {c.x, c.y, c.z}};
    const px::geometry capsule =
        px::geometry::make_capsule(controller_->get_radius(), controller_->get_height() * 0.5f);
    px::raycast_hit hit;
    if (!px::raycast({origin.x, origin.y, origin.z}, {direction.x, direction.y, direction.z}, capsule, pose,
                     max_distance, 0, &hit))
        return false;
    distance = hit.distance < 0.0f ? 0.0f : hit.distance;
    return true;
}
