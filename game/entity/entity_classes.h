// The entity base classes above uobject: uobject_effect (sounds, particles, life time), centity
// (the physical entity: health, hits, death, physics shell) and canimated_entity, with the class
// parameter block of centity. Their behaviour arrives with the entity base's Parts; what is here is
// their place in the class tree, the fields the object model and the final layers read, and the
// casts that name them.
#pragma once

#include "core/strings/str_shared.h"
#include "game/entity/uobject.h"
#include "game/object/class_params.h"

class uobject_effect : public uobject {
  public:
    static constexpr const char* class_name = "uobject_effect";
    using base_class = uobject;

    uobject_effect* as_uobject_effect() override { return this; }
    // An effect entity without an entity id lives on this machine only.
    bool is_local() const override { return id == 0xFFFF; }
};

class centity : public uobject_effect {
  public:
    static constexpr const char* class_name = "centity";
    using base_class = uobject_effect;

    centity* as_centity() override { return this; }
    bool is_alive() const override { return health > 0.0f; }
    bool is_dying() const override { return dying_mask != 0; }
    float get_blink_distance() const override { return blink_distance; }
    void set_blink_distance(float d) override { blink_distance = d; }

    float health = 1.0f;
    uint32_t dying_mask = 0;
    float blink_distance = 10.0f;
};

class canimated_entity : public centity {
  public:
    static constexpr const char* class_name = "canimated_entity";
    using base_class = centity;
};

// The physical entity's class parameters: the uobject_params, then the collision values.
struct centity_params : uobject_params {
    str_shared collision_sound;
    str_shared collision_track;
    uint32_t collision_interval = 0;
    float collision_move = 0.0f;
    float attach_threshold = 0.0f;
    float attach_armor = 0.0f;

    static void load_block(centity_params& b, param_reader& r, uint16_t version);
    void save(archive_stream& w) const;
};

// The animated entity's block: the centity_params layout with a loader of its own.
struct canimated_entity_params : centity_params {
    static void load_block(canimated_entity_params& b, param_reader& r, uint16_t version);
};
