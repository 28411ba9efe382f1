// The force fields a character drags along with its bones and locators: one kind-10 sphere per
// entry of its "ph_force_fields" whose bone or locator the owner's model holds, kept in the
// world's field list while they exist. Each frame the character's job places them at their bones,
// gives them their strength, and switches them off (keeping them) while the character is far from
// the view or out of sight; without advanced physics, or in the mode that has no fields, they go
// and are made again the next frame that wants them.
//
// Threads: run from the character's job under the character's writer lock; the world's list takes
// its own lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "physics/u_character/character_params.h"

class cnx_force_field;
class cnx_world_base;
class physics_owner;

// What the fields ask of a character's owner and of the view; the game answers for every owner.
class bone_field_host {
  public:
    virtual ~bone_field_host() = default;
    // The owner lives and has a model: only then are fields made.
    virtual bool owner_has_model(const physics_owner* owner) const = 0;
    // The named bone (is_bone) or locator of the owner's model, locators numbered after the bones;
    // -1 when it has none.
    virtual int32_t find(const physics_owner* owner, const char* name, bool is_bone) const = 0;
    virtual const char* model_name(const physics_owner* owner) const = 0;
    // The bone's or locator's matrix in the model; false when there is none.
    virtual bool bone_matrix(const physics_owner* owner, uint16_t id, matrix& out) const = 0;
    virtual matrix owner_world(const physics_owner* owner) const = 0;
    // The camera's position; false without a camera.
    virtual bool view_position(vec3f& out) const = 0;
    // The renderer's sphere test against the view.
    virtual bool sphere_visible(const vec3f& centre, float radius) const = 0;
};

// What the character says about this frame.
struct bone_field_frame {
    bool enabled = false;    // the world's advanced physics, and a mode that has fields
    vec3f position{0, 0, 0}; // the controller's
    float view_radius = 0;   // the length of the current box's half extents, plus 1
    float speed = 0;         // of the character
};

// Nearer the view than this (squared) the fields act.
constexpr float bone_fields_near_sq = 225.0f;

class bone_force_fields {
  public:
    explicit bone_force_fields(cnx_world_base* world) : world_(world) {}
    ~bone_force_fields() { remove(); }
    bone_force_fields(const bone_force_fields&) = delete;
    bone_force_fields& operator=(const bone_force_fields&) = delete;

    void update(const character_physics_params& params, const bone_field_frame& frame,
                const bone_field_host& host, const physics_owner* owner);
    // One field per entry whose bone the model holds, switched on; marks the fields made even
    // when none could be.
    void create(const character_physics_params& params, const bone_field_host& host,
                const physics_owner* owner);
    void remove();
    void enable(bool on);

    bool made() const { return made_; }
    uint32_t size() const { return fields_.size(); }
    cnx_force_field* field(uint32_t i) const { return fields_[i].field; }
    uint32_t entry(uint32_t i) const { return fields_[i].entry; }
    uint16_t bone(uint32_t i) const { return fields_[i].bone; }
    // What the last placement gave the field.
    float power(uint32_t i) const { return fields_[i].power; }
    float strength(uint32_t i) const { return fields_[i].strength; }

  private:
    struct record {
        cnx_force_field* field = nullptr;
        uint32_t entry = 0;
        uint16_t bone = 0;
        float power = 0, strength = 0;
    };
    void place(record& r, const ph_force_field& e, const bone_field_frame& frame, const bone_field_host& host,
               const physics_owner* owner);

    cnx_world_base* world_;
    u_vector<record> fields_;
    bool made_ = false;
};
