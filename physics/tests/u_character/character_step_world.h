// A Bullet world for the character's own tests: one scene with its controllers, a safe point that
// runs the activation queue, entities, and a host whose clocks, level and hooks the tests set.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "physics/u_character/cct_manager.h"
#include "physics/u_character/physics_character.h"
#include "physics/world/physics_world.h"
#include "physics/tests/u_character/cct_world.h"

namespace step_test {

// An owner that takes no part in triggers or groups. It says it is no player even when a test
// makes it the level's player, since that role is set by host::player.
struct entity final : physics_owner {
    void on_trigger(physics_owner*, uint32_t) override {}
    bool is_player() const override { return false; }
    uint16_t physics_group() const override { return 0xFFFF; }
    const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
    vec3f at{0, 0, 0};
};

// Answers the character from plain fields that a test sets directly, and records what the
// character asks or queues. Changes take effect at the next query, with no other call needed.
struct host final : character_host {
    // The cast is unchecked, so every owner used with this host must be an entity.
    vec3f owner_position(const physics_owner* o) const override { return static_cast<const entity*>(o)->at; }
    physics_owner* entity_by_id(uint16_t) const override { return nullptr; }
    uint16_t entity_id(const physics_owner*) const override { return 0xFFFF; }
    uint32_t frame() const override { return frame_no; }
    uint32_t game_ms() const override { return ms; }
    bool level_exists() const override { return level; }
    const physics_owner* level_player() const override { return player; }
    bool multiplayer() const override { return mp; }
    bool filter_character_pair(physics_owner* o, physics_owner* other, bool verdict) const override {
        // Asks are recorded in order, whatever the answer. override_pair turns the given verdict
        // round, so a test can see that the host has the last word.
        pair_asks.push_back({o, other});
        return override_pair ? !verdict : verdict;
    }
    void queue_touch(physics_owner* a, physics_owner* b) const override { touches.push_back({a, b}); }
    bool view_position(vec3f& out) const override {
        out = view;
        return has_view;
    }
    bool platform_pose(const physics_owner* p, px::transform& out) const override {
        auto it = poses.find(p);
        // An owner without a pose is not a platform here, and out is left untouched.
        if (it == poses.end()) return false;
        out = it->second;
        return true;
    }
    uint32_t platform_actors(const physics_owner* p, px::rigid_actor** out,
                             uint32_t capacity) const override {
        auto it = actors.find(p);
        if (it == actors.end()) return 0;
        uint32_t n = 0;
        // Actors beyond capacity are dropped, and the result is the number written: three actors
        // with room for two give 2.
        for (px::rigid_actor* a : it->second)
            if (n < capacity) out[n++] = a;
        return n;
    }
    std::map<const physics_owner*, px::transform> poses;
    std::map<const physics_owner*, std::vector<px::rigid_actor*>> actors;
    uint32_t frame_no = 1, ms = 0;
    bool level = false, mp = false, override_pair = false, has_view = false;
    const physics_owner* player = nullptr;
    vec3f view{0, 0, 0};
    // Mutable because the queries that record into these lists are const.
    mutable std::vector<std::pair<physics_owner*, physics_owner*>> pair_asks, touches;
};

// Stands between the characters and the scene: activations wait for safe_point, and jobs wait for
// run_jobs while stepping is set. Pushes and force fields are just recorded. The scene, material
// and manager are borrowed from the fixture.
struct stepping_world final : cnx_world_base {
    px::scene* main_scene() const override { return scene; }
    px::material* shape_default_material() const override { return material; }
    cct_manager* controllers() const override { return manager; }
    // The pointer holds no reference, so the character must live until the next safe_point.
    void queue_activation(character_physics* c) override { queued.push_back(c); }
    // While stepping, the characters' moves wait for run_jobs.
    bool queue_character_job(character_physics* c) override {
        // False tells the caller that the job was not taken.
        if (!stepping) return false;
        movers.push_back(ref_ptr<character_physics>(c));
        return true;
    }
    void run_jobs() {
        std::vector<ref_ptr<character_physics>> taken;
        // Swapping first means that a job queued while these run goes to the next run_jobs and
        // does not change the list being walked. The references in taken keep the characters alive
        // until all have run.
        taken.swap(movers);
        for (auto& c : taken)
            c->run_character_job();
    }
    bool stepping = false;
    std::vector<ref_ptr<character_physics>> movers;
    struct push {
        physics_element* touched;
        vec3f velocity, point;
    };
    void push_body(character_physics*, physics_element* touched, const vec3f& velocity, const vec3f& point,
                   const vec3f&, const vec3f&) override {
        // The push is not applied to a body; the last two vectors are not kept.
        pushes.push_back({touched, velocity, point});
    }
    std::vector<push> pushes;
    bool add_force_field(cnx_force_field* f) override {
        fields.push_back(f);
        return true;
    }
    void remove_force_field(cnx_force_field* f) override { std::erase(fields, f); }
    std::vector<cnx_force_field*> fields;
    void safe_point() {
        std::vector<character_physics*> taken;
        // As in run_jobs, a character queued during the loop waits for the next safe point.
        // Pending states are applied ahead of the manager's calls, so a fresh activation takes
        // part in the same flush and update.
        taken.swap(queued);
        for (character_physics* c : taken)
            c->apply_pending_state();
        manager->flush_controllers();
        manager->update_controllers();
    }
    px::scene* scene = nullptr;
    px::material* material = nullptr;
    cct_manager* manager = nullptr;
    std::vector<character_physics*> queued;
};

class step_world : public cct_test::cct_world {
  protected:
    void SetUp() override {
        // The base makes the scene and the manager, so it has to run before they are copied into
        // world.
        cct_world::SetUp();
        world.scene = scene;
        world.manager = manager;
        // Sizes are half extents and each centre is as high as its half height, which puts the
        // bottom at the feet. The three boxes are 1.8, 1.2 and 0.6 tall.
        params.box_size[0] = {0.3f, 0.9f, 0.3f};
        params.box_center[0] = {0, 0.9f, 0};
        params.box_size[1] = {0.3f, 0.6f, 0.3f};
        params.box_center[1] = {0, 0.6f, 0};
        params.box_size[2] = {0.3f, 0.3f, 0.3f};
        params.box_center[2] = {0, 0.3f, 0};
        params.mass = 80.0f;
        params.crash_vel_min = 5.0f;
        params.crash_vel_max = 15.0f;
        params.air_control = 0.5f;
    }
    void TearDown() override {
        // The characters must go while the scene and manager still exist.
        made.clear();
        cct_world::TearDown();
    }
    // An active character standing at feet.
    cnxph_character* spawn(const vec3f& feet, uint32_t kind = 0, entity* owner = nullptr) {
        entity* e = owner ? owner : &owners.emplace_back();
        // Set before the character is created, because the host reports this as the owner's
        // position.
        e->at = feet;
        cnxph_character* c = cnxph_character::create(kind, e, &world, &hosts);
        // params has to be set before refresh_boxes, and it is a pointer to the fixture's record,
        // so a later change reaches every spawned character.
        c->params = &params;
        c->refresh_boxes();
        // Holds a reference before the activation is queued, since the queue holds none.
        made.push_back(ref_ptr<cnxph_character>(c));
        c->request_activation();
        world.safe_point();
        return c;
    }
    // One walking step of the actor code; the world's safe point follows it.
    void walk(cnxph_character* c, const vec3f& v, float dt, float jump = 0.0f, bool* landed = nullptr,
              float* fall = nullptr, character_hit* hit = nullptr) {
        // The step runs with the old frame number and clock; the safe point after it sees the new
        // ones.
        c->move_velocity_locked(&world, v, jump, dt, 0, landed, fall, hit);
        hosts.frame_no++;
        // Adding 0.5 rounds to the nearest millisecond, so 0.05 gives 50 even if the product falls
        // just short. A step of no time adds 0 but still counts as a frame.
        hosts.ms += uint32_t(dt * 1000.0f + 0.5f);
        world.safe_point();
    }
    void floor(float half = 30.0f) {
        mesh_builder m;
        // The box is centred at -0.5 with half height 0.5, so its top is at y = 0.
        m.box({0, -0.5f, 0}, {half, 0.5f, half});
        add_mesh(m);
    }

    stepping_world world;
    host hosts;
    std::deque<entity> owners;
    character_physics_params params;
    // Declared last and so destroyed first, before the params, owners, host and world that the
    // characters point to.
    std::vector<ref_ptr<cnxph_character>> made;
};

} // namespace step_test
