/*
 * Wraps one physics character for an entity that is moved from elsewhere, so that its capsule
 * follows the owner. The factory builds the wrapper and its character, then fills in the boxes the
 * character reads. The first update only requests activation; later ones copy the owner's position
 * across once a controller exists. Release deactivates the character and drops the reference,
 * after which updates do nothing.
 */
#include "physics/u_character/controller_factory.h"

#include <cmath>
#include <new>

#include "physics/u_character/physics_character.h"

namespace {

// Half extents: with the centre raised by 0.9, the fallback box spans 0 to 1.8 in y and so stands
// on the origin.
constexpr vec3f person_size{0.3f, 0.9f, 0.3f};

bool finite(const vec3f& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

entity_character_controller::entity_character_controller(controller_variant variant, physics_owner* owner,
                                                         cnx_world_base* world, const character_host* host)
    : variant_(variant), owner_(owner), world_(world), host_(host) {}

entity_character_controller::~entity_character_controller() {
    release(true);
}

iphysics_character* entity_character_controller::character() const {
    return character_.get();
}

void entity_character_controller::update() {
    if (!character_) return;
    if (!activation_asked_) {
        activation_asked_ = true;
        // The shell meets the characters; the capsule only keeps bodies and links company.
        if (variant_ == controller_variant::with_shell) character_->set_collide_with_characters(false);
        character_->request_activation();
        return;
    }
    // The controller may not exist yet after the request, so updates until then leave the position
    // alone.
    if (character_->has_controller()) character_->set_position_locked(world_, host_->owner_position(owner_));
}

void entity_character_controller::release(bool stop) {
    if (!character_) return;
    // Deactivating before the world made the capsule also drops the queued activation.
    if (stop || character_->has_controller()) character_->deactivate();
    character_ = nullptr;
}

px::rigid_actor* entity_character_controller::controller_actor() const {
    return character_ ? character_->get_controller_actor() : nullptr;
}

entity_character_controller* controller_factory::create(physics_owner* owner, bool with_shell,
                                                        cnx_world_base* world, const character_host* host,
                                                        const vec3f& box_min, const vec3f& box_max) {
    if (!owner || !world || !host) return nullptr;
    entity_character_controller* c = new (std::nothrow) entity_character_controller(
        with_shell ? controller_variant::with_shell : controller_variant::plain, owner, world, host);
    if (!c) return nullptr;
    c->character_ = ref_ptr<cnxph_character>(cnxph_character::create(4, owner, world, host));
    if (!c->character_) {
        delete c;
        return nullptr;
    }
    // One box for all three: an entity neither crouches nor lies down.
    const vec3f size{(box_max.x - box_min.x) * 0.5f, (box_max.y - box_min.y) * 0.5f,
                     (box_max.z - box_min.z) * 0.5f};
    // A flat, inverted or non-finite box falls back to person_size. For example, min (-0.5, 0,
    // -0.5) and max (0.5, 2, 0.5) give half extents (0.5, 1, 0.5) and centre (0, 1, 0).
    const bool usable = finite(box_min) && finite(box_max) && size.x > 0.0f && size.y > 0.0f && size.z > 0.0f;
    const vec3f half = usable ? size : person_size;
    const vec3f centre = usable ? vec3f{(box_min.x + box_max.x) * 0.5f, (box_min.y + box_max.y) * 0.5f,
                                        (box_min.z + box_max.z) * 0.5f}
                                : vec3f{0.0f, person_size.y, 0.0f};
    for (int i = 0; i < 3; ++i) {
        c->params_.box_center[i] = centre;
        c->params_.box_size[i] = half;
    }
    // The character points into the wrapper's own params_, so the wrapper has to outlive that use;
    // the boxes are filled before the refresh.
    c->character_->params = &c->params_;
    c->character_->refresh_boxes();
    return c;
}

// Clears the caller's pointer, so a repeated call returns at once. The destructor's own release
// then finds no character and does nothing.
void controller_factory::release(entity_character_controller*& controller) {
    if (!controller) return;
    controller->release(true);
    delete controller;
    controller = nullptr;
}
