// character_physics_params: what an actor class says about its character physics: three boxes
// (centre and half size, relative to the feet) that size the capsule, the crash speeds of a hard
// landing, the controller actor's mass, the air control factor and the force fields its body
// emits. The actor owns the record; its character physics keeps a pointer.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;

enum : uint32_t {
    force_field_is_bone = 1,    // the name is a bone's, else a locator's
    force_field_use_mc_vel = 2, // the field takes the character's velocity
};

struct ph_force_field {
    str_shared bone_name;
    float radius = 0.0f;
    vec3f offset{0, 0, 0};
    float power = 0.0f;
    float vel_coef = 0.0f;
    uint32_t flags = 0;
};

struct character_physics_params {
    vec3f box_center[3] = {};
    vec3f box_size[3] = {};
    float crash_vel_min = 0.0f;
    float crash_vel_max = 0.0f;
    float mass = 0.0f;
    float air_control = 0.0f;
    u_vector<ph_force_field> force_fields;

    // Reads or writes the record by the archive's direction; values as stored, no defaults. False
    // when the archive failed.
    bool io(archive_stream& ar);
};

// The capsule a box gives: radius max(size x, size z), cylinder height 2 size y - 2 radius, at least
// 0.01.
float capsule_radius_for_box(const vec3f& size);
float capsule_height_for_box(const vec3f& size);

// The owner's model as the force fields of a character need it, and the maker of one field (the
// physics world's force-field objects; until they exist a maker may keep the entries it is given).
class character_force_field_maker {
  public:
    virtual ~character_force_field_maker() = default;
    // The index of the named bone (is_bone) or locator in the owner's model, or -1.
    virtual int32_t find(const char* name, bool is_bone) const = 0;
    virtual const char* model_name() const = 0;
    virtual void make(const ph_force_field& entry, int32_t index) = 0;
};
// One field per entry whose bone or locator the model holds; an entry without one logs "!G cannot
// find bone/locator [%s] for mc [%s] forcefield!" and gets none. Answers the fields made.
uint32_t make_character_force_fields(const character_physics_params& params,
                                     character_force_field_maker& maker);
