// The entity manager's physics links: an entity's shell is tied, bone to bone, to another entity's
// shell or movement controller. Bone names are looked up in each entity's skeleton; an empty name,
// or an entity without skeleton, stands for the shell's first body.
#pragma once

#include <cstdint>

#include "game/session/entities/entity_manager.h"

class cphysics_shell;
class skeleton_instance;
class uobject;

class entity_physics_links final : public entity_manager::physics_links {
  public:
    void link(uobject* e, const str_shared& source_bone, uobject* dest, const str_shared& dest_bone,
              float distance) override;
    // The bone of the shell a link names; 0xFFFF when the skeleton has no such bone or the shell
    // no body.
    static uint16_t link_bone(const skeleton_instance* skeleton, const cphysics_shell& shell,
                              const str_shared& name);
};

// The one the game's session installs into its entity manager.
entity_physics_links& entity_physics_links_object();
