// The two interfaces physics declares and the game installs: the services of the running game the
// physics world reads (pause, clocks, time scale, command line, the task pool, the level's player)
// and the owner of a physics object (the entity behind a physics element or a form).
//
// The world takes its services when it is made (cnx_world_create); a world made without them runs
// on quiet_physics_services, which never pauses, reads 1/60 s frames and has no task pool.
#pragma once

#include <cstdint>

#include "core/refs/weak_link.h"

class async_queue;
struct raycast_visual;
class engine_material_source;
class taskpool;
class weak_ref;
struct matrix;
struct vec4f;
struct vec3f;

struct hit_desc;

// A water-zone entity's water, as the trigger reports ask it.
class physics_water_zone {
  public:
    virtual float surface_height() const = 0;

  protected:
    ~physics_water_zone() = default;
};

// The entity behind a physics object, as far as physics asks. Threads: called on the game-update
// thread, from the world's queue drains.
class physics_owner {
  public:
    virtual ~physics_owner() = default;
    // A trigger of this owner's was entered (kind 0) or left (kind 1) by `other`'s shape.
    virtual void on_trigger(physics_owner* other, uint32_t kind) = 0;
    // Whether the entity answers as a player.
    virtual bool is_player() const = 0;
    // The collision group of the entity's physics (0 to 17), or 0xFFFF when it has no shell and
    // takes the default group.
    virtual uint16_t physics_group() const = 0;
    // Non-null when the entity counts as group 0 for the given group and argument.
    virtual const void* in_group_zero(uint16_t group, const void* argument) const = 0;
    // The entity itself, for the reports that name it to the game; empty when unknown.
    virtual weak_ref owner_link() const { return weak_ref(); }
    // The entity's name, for the trigger log.
    virtual const char* owner_name() const { return ""; }
    // The entity's water when it is a water zone; null for every other entity.
    virtual physics_water_zone* water_zone() { return nullptr; }
    // A body entered or left water: the record names the other side as its initiator. The leave
    // answers whether the entity took it.
    virtual void on_hit_enter(const hit_desc& hit) { (void)hit; }
    virtual bool on_hit_leave(const hit_desc& hit) {
        (void)hit;
        return false;
    }
};

class physics_services {
  public:
    virtual ~physics_services() = default;
    // The engine's pause flag: no frame step and no simulation while it is set.
    virtual bool paused() const = 0;
    // The frame's elapsed seconds.
    virtual float frame_seconds() const = 0;
    // The engine's millisecond clock.
    virtual uint32_t engine_ms() const = 0;
    // The engine's frame counter.
    virtual uint32_t frame_counter() const = 0;
    // The product of the game's time-scale factors (1.0 in normal play).
    virtual float time_scale() const = 0;
    // The process command line, words separated by blanks.
    virtual const char* command_line() const = 0;
    // Logical processors of the machine.
    virtual uint32_t logical_processors() const = 0;
    // The engine's task pool; null runs every task on the thread that hands it over.
    virtual taskpool* tasks() const = 0;
    // The running level's player, null without one.
    virtual const physics_owner* level_player() const = 0;

    // What the collision meshes ask of the level and its materials; without a game there is no
    // level.
    virtual bool level_exists() const { return false; }
    // The level's folder ("content\maps\<name>\"); empty before the first level.
    virtual const char* current_level_path() const { return ""; }
    // The level's name; empty for a level without one.
    virtual const char* level_name() const { return ""; }
    // The game's engine materials, which mesh parts name; null without a table.
    virtual engine_material_source* engine_material_lookup() const { return nullptr; }
    // How many materials the level's geometry holds (a part's stored index names one of them).
    virtual uint16_t level_geometry_materials() const { return 0; }
    // The visual model's name and world matrix of a form's owner; false when it is gone or shows
    // no model.
    virtual bool form_owner_model(const weak_ref& owner, char (&model)[260], matrix& world) const {
        (void)owner, (void)model, (void)world;
        return false;
    }
    // The visual model a form's owner shows (names and bones) and its bounding sphere in model
    // space (centre, radius); false when the owner is gone or shows none.
    virtual bool form_owner_visual(const weak_ref& owner, raycast_visual& visual, vec4f& sphere) const {
        (void)owner, (void)visual, (void)sphere;
        return false;
    }
    // The current model-space matrix of a bone of the owner's visual; false without one.
    virtual bool form_owner_bone(const weak_ref& owner, uint16_t bone, matrix& model_space) const {
        (void)owner, (void)bone, (void)model_space;
        return false;
    }
    // The holder of the physics shell a form's owner names; false when it names none.
    virtual bool form_owner_shell_holder(const weak_ref& owner, weak_ref& holder) const {
        (void)owner, (void)holder;
        return false;
    }
    // The engine's state (1 while a map loads, 4 while a saved game loads); 0 without an engine.
    virtual uint32_t engine_state() const { return 0; }
    // The engine's queue of file reads; null reads every file at once.
    virtual async_queue* io_queue() const { return nullptr; }
    // Where the view is this frame (the force fields nearest it push); false without a view.
    virtual bool camera_position(vec3f& out) const {
        (void)out;
        return false;
    }
};

// The services of a world nobody installed any into: a running clock of 1/60 s frames. Tests
// derive from it to answer the few services they exercise.
class quiet_physics_services : public physics_services {
  public:
    bool paused() const override { return false; }
    float frame_seconds() const override { return 1.0f / 60.0f; }
    uint32_t engine_ms() const override { return 0; }
    uint32_t frame_counter() const override { return 0; }
    float time_scale() const override { return 1.0f; }
    const char* command_line() const override { return ""; }
    uint32_t logical_processors() const override { return 4; }
    taskpool* tasks() const override { return nullptr; }
    const physics_owner* level_player() const override { return nullptr; }
};
