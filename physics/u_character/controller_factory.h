// controller_factory: the character controller of an entity whose class asks for one (the entity's
// "uses a controller" flag) rather than walking on its own: a kind-4 character, a capsule sized from
// the entity's box, that stands where the entity stands so that characters and bodies meet it, and
// that links and forces reach as the entity's movement controller.
//
// Two variants: the plain one, for an entity without a shell, whose capsule collides with
// characters; and the one for an entity whose shell simulates, whose capsule leaves the characters
// to the shell (a second body there would push them twice).
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "physics/shells/shell_owner.h"
#include "physics/u_character/character_params.h"

class character_host;
class cnx_world_base;
class cnxph_character;
class iphysics_character;
class physics_owner;

enum class controller_variant : uint8_t {
    plain = 0,
    with_shell = 1,
};

class entity_character_controller final : public movement_controller {
  public:
    ~entity_character_controller() override;
    entity_character_controller(const entity_character_controller&) = delete;
    entity_character_controller& operator=(const entity_character_controller&) = delete;

    // The first update asks the world for the capsule (made at its next safe point); every later
    // one puts the capsule at the entity's feet, through the world's character jobs while its
    // simulator steps.
    void update();
    // The capsule goes back to the world and the character lets go of the entity; stop also drops
    // an activation still queued. The controller answers as released afterwards; released twice
    // does nothing.
    void release(bool stop);
    bool released() const { return character_.get() == nullptr; }

    // A character's capsule is kinematic: forces do not move it.
    px::rigid_actor* controller_actor() const override;
    controller_variant variant() const { return variant_; }
    iphysics_character* character() const;
    const character_physics_params& params() const { return params_; }

  private:
    friend class controller_factory;
    entity_character_controller(controller_variant variant, physics_owner* owner, cnx_world_base* world,
                                const character_host* host);

    controller_variant variant_;
    physics_owner* owner_;
    cnx_world_base* world_;
    const character_host* host_;
    ref_ptr<cnxph_character> character_;
    character_physics_params params_;
    bool activation_asked_ = false;
};

class controller_factory {
  public:
    // The controller of owner, sized from its local box (box_min to box_max about its feet; an
    // empty or non-finite box takes a person's box of 0.6 x 1.8 x 0.6). Null without a world, an
    // owner or a host (nothing to collide in or to stand on), or when memory runs out.
    static entity_character_controller* create(physics_owner* owner, bool with_shell, cnx_world_base* world,
                                               const character_host* host, const vec3f& box_min,
                                               const vec3f& box_max);
    // Releases (with stop) and deletes the controller; the pointer is null afterwards.
    static void release(entity_character_controller*& controller);
};
