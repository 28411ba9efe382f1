// The physics actions: a force on a bone ("actions/p-force"), a force field ("actions/force_field",
// its parameter block read by the physics' own reader), an attraction towards "satellite" entities,
// the collision group, block breaking, kinematic mode, both at once ("actions/set physics props",
// 255 leaves a property as it is) and a physical link between two entities ("actions/link").
//
// Each hands its targets the entity's physics command (the entity decides what its physics does
// with it) and ends, but for the attraction (no "finish") and a force field of another kind (no end).
// Game thread only.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "physics/forces/force_field_description.h"
#include "vs/blocks/actions/flow_actions.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/vs_script_target.h"

class action_p_force final : public action {
  public:
    action_p_force() : action(true) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_p_force& o);
    template <class F> void fields(F& f);
    // Each target takes the block's force, then the block ends; deactivation withdraws every
    // force on the target's body, also other blocks'.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    // The force the block asks its targets for.
    script_force_request request() const;

    float min_amount = 0.0f;
    float max_amount = 0.0f;
    str_shared bone;
    vec3f dir{0, 0, 0};
    float max_influence_dst = 50.0f;
    // "flags0": the first holds bit 1, the second bit 0, the third bit 2.
    uint8_t flags[3] = {0, 0, 0};
};

// The description is held by value, so a clone owns a copy of its volumes.
class alignas(16) action_force_field final : public action {
  public:
    action_force_field() : action(false) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_force_field& o);
    void activate_target(const weak_ref& entity) override;
    template <class F> void fields(F& f) {
        f.value(field.params);
        f.value(field.volumes);
    }

    force_field_description field;
};

class action_attraction final : public action {
  public:
    enum : uint32_t { value_count = 12 };
    action_attraction();
    ~action_attraction() override { satellite.reset(); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_attraction& o);
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    // What the targets are handed: the values and bone, with the block as the source.
    script_attraction_request request() const;
    template <class F> void fields(F& f);

    // The satellites behind "satellite", counted and fetched as a walk reaches them.
    uint32_t satellite_count();
    weak_ref satellite_at(uint32_t index);

    // min/max distance, min/max/near/far power, start/finish time, start/finish/early/later modif.
    float values[value_count];
    pin_output satellite;
    str_shared satellite_bone;
};

class action_collision_group final : public action {
  public:
    action_collision_group() : action(true) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_collision_group& o);
    void activate_target(const weak_ref& entity) override;
    template <class F> void fields(F& f) { f.prop("collisions_group", collisions_group); }

    uint8_t collisions_group = 0;
};

// "actions/block breaking" and "actions/kinematic": one byte stored as "bool"; both answer the
// flag query.
class action_block_breaking final : public action {
  public:
    action_block_breaking() : action(false) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_block_breaking& o);
    void activate_target(const weak_ref& entity) override;
    uint32_t query() override { return 1; }
    template <class F> void fields(F& f) { f.prop("block_breacking", block_breacking, io_bool_byte); }

    uint8_t block_breacking = 1;
};

class action_kinematic final : public action {
  public:
    action_kinematic() : action(false) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_kinematic& o);
    void activate_target(const weak_ref& entity) override;
    uint32_t query() override { return 1; }
    template <class F> void fields(F& f) { f.prop("kinematic", kinematic, io_bool_byte); }

    uint8_t kinematic = 1;
};

class action_set_physics_props final : public action {
  public:
    action_set_physics_props() : action(false) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_set_physics_props& o);
    void activate_target(const weak_ref& entity) override;
    template <class F> void fields(F& f) {
        f.prop("kinematic", kinematic);
        f.prop("breakable", breakable);
    }

    uint8_t kinematic = 255;
    uint8_t breakable = 255;
};

class action_link final : public action {
  public:
    action_link() : action(true) {}
    ~action_link() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_link& o);
    template <class F> void fields(F& f) {
        f.prop("destination_bone", destination_bone, io_bone_text);
        f.prop("source_bone", source_bone, io_bone_text);
        f.value(pref_dist);
        f.pin(destination);
        f.pin(source);
    }

    pin_output destination;
    pin_output source;
    str_shared destination_bone;
    str_shared source_bone;
    // -1: no preferred distance (the link keeps the one it finds).
    float pref_dist = -1.0f;

  private:
    void io_props(archive_stream& ar);
};
