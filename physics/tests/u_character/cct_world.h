// A small Bullet world for the controller's tests: one scene, a callback that makes the controllers'
// actors and records what they report, and helpers for boxes and static triangle meshes built in
// memory (floor, walls, steps, ledges, ramps).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "physics/u_character/cct_manager.h"
#include "physics/u_character/controller.h"
#include "physics/world/physics_element.h"
#include "platform/physics_sdk/px_math.h"
#include "testing/px_callbacks.h"

namespace cct_test {

// Answers for every controller of one manager.
struct recording_callback : cct_callback {
    void on_shape_hit(const cct_shape_hit& h) override { shape_hits.push_back(h); }
    void on_controller_hit(NxController* a, NxController* b) override { controller_hits.push_back({a, b}); }
    NxController* get_other_controller(px::shape* shape, px::rigid_actor* actor) override {
        (void)shape;
        for (NxController* c : all)
            if (actor && c->get_actor() == actor) return c;
        return nullptr;
    }
    NxController* get_own_controller() override { return own; }
    bool filter_pair(NxController* other, uint32_t) override { return other != refused; }
    void push_from_shape(px::shape* s) override { pushed.push_back(s); }
    px::rigid_actor* create_actor(px::scene& scene, const px_actor_desc& d, const char* name) override {
        ++created;
        return refuse_actors ? nullptr : create_physx_actor(scene, d, name);
    }
    void release_actor(px::rigid_actor** a) override {
        ++released;
        if (*a) (*a)->release();
        *a = nullptr;
    }
    std::vector<cct_shape_hit> shape_hits;
    std::vector<std::pair<NxController*, NxController*>> controller_hits;
    std::vector<px::shape*> pushed;
    std::vector<NxController*> all;
    NxController* own = nullptr;
    NxController* refused = nullptr;
    int created = 0, released = 0;
    bool refuse_actors = false;
};

// Every shape here carries group 1; moves select groups with bit 1.
constexpr uint32_t all_groups = 0xFFFFFFFFu;

class cct_world : public ::testing::Test {
  protected:
    void SetUp() override {
        f = px::create_foundation(px::sdk_version, alloc, errors);
        sdk = px::create_physics(px::sdk_version, *f, {}, false, nullptr);
        mat = sdk->create_material(0.5f, 0.5f, 0.0f);
        px::scene_desc d(sdk->tolerances());
        d.gravity = {0, -9.8f, 0};
        scene = sdk->create_scene(d);
        manager = new cct_manager(scene);
    }
    void TearDown() override {
        release_manager(manager);
        scene->release();
        for (px::triangle_mesh* m : meshes)
            m->release();
        sdk->release();
        f->release();
    }

    // A walking controller of radius r and cylinder height h with its centre at p, flushed in.
    Controller* make(const vec3f& p, float r = 0.3f, float h = 1.2f, uint32_t mode = cct_move_walk) {
        cct_desc d;
        d.position = p;
        d.radius = r;
        d.height = h;
        d.contact_offset = 0.025f;
        d.step_offset = 0.5f;
        d.callback = &cb;
        d.move_mode = mode;
        auto* c = static_cast<Controller*>(manager->create_controller(scene, d, true));
        cb.all.push_back(c);
        manager->flush_controllers();
        return c;
    }

    px::shape* shape(const px::geometry& g, uint8_t flags = px::shape_simulation | px::shape_scene_query) {
        px::shape* s = sdk->create_shape(g, &mat, 1, true, flags);
        px::filter_data fd;
        fd.word0 = 1;
        s->set_simulation_filter(fd);
        return s;
    }
    px::rigid_actor* add_static(px::shape* s, const vec3f& at) {
        px_actor_desc d;
        d.kind = 0;
        d.pose.p = {at.x, at.y, at.z};
        d.shapes = &s;
        d.shape_count = 1;
        return create_physx_actor(*scene, d, "static");
    }
    px::rigid_actor* add_body(px::shape* s, const vec3f& at, float mass, bool kinematic) {
        px_actor_desc d;
        d.kind = 1;
        d.pose.p = {at.x, at.y, at.z};
        d.mass = mass;
        d.body_flags = kinematic ? px::body_kinematic : 0;
        d.actor_flags = px::actor_disable_gravity;
        d.shapes = &s;
        d.shape_count = 1;
        return create_physx_actor(*scene, d, "body");
    }

    // Boxes (centre, half size) as one static triangle mesh; ramps as (foot x, top x, rise) along x.
    struct mesh_builder {
        std::vector<px::vec3> v;
        std::vector<uint16_t> idx;
        void quad(const px::vec3& a, const px::vec3& b, const px::vec3& c, const px::vec3& d) {
            const uint16_t n = uint16_t(v.size());
            v.insert(v.end(), {a, b, c, d});
            idx.insert(idx.end(), {n, uint16_t(n + 1), uint16_t(n + 2), n, uint16_t(n + 2), uint16_t(n + 3)});
        }
        void box(const px::vec3& c, const px::vec3& e) {
            auto p = [&](float sx, float sy, float sz) {
                return px::vec3{c.x + sx * e.x, c.y + sy * e.y, c.z + sz * e.z};
            };
            quad(p(-1, 1, -1), p(-1, 1, 1), p(1, 1, 1), p(1, 1, -1));     // top, facing up
            quad(p(-1, -1, -1), p(1, -1, -1), p(1, -1, 1), p(-1, -1, 1)); // bottom
            quad(p(-1, -1, -1), p(-1, -1, 1), p(-1, 1, 1), p(-1, 1, -1)); // -x
            quad(p(1, -1, -1), p(1, 1, -1), p(1, 1, 1), p(1, -1, 1));     // +x
            quad(p(-1, -1, -1), p(-1, 1, -1), p(1, 1, -1), p(1, -1, -1)); // -z
            quad(p(-1, -1, 1), p(1, -1, 1), p(1, 1, 1), p(-1, 1, 1));     // +z
        }
        // A plane rising along x from (x0, y0) to (x1, y1), z from zc - w to zc + w, facing up
        // when x1 < x0.
        void ramp(float x0, float y0, float x1, float y1, float zc, float w) {
            quad({x0, y0, zc - w}, {x1, y1, zc - w}, {x1, y1, zc + w}, {x0, y0, zc + w});
        }
    };
    px::rigid_actor* add_mesh(const mesh_builder& m, const vec3f& at = {0, 0, 0}) {
        const size_t size = px::cook_triangle_mesh(m.v.data(), uint32_t(m.v.size()), m.idx.data(),
                                                   uint32_t(m.idx.size() / 3), nullptr, 0);
        std::vector<uint8_t> bytes(size);
        px::cook_triangle_mesh(m.v.data(), uint32_t(m.v.size()), m.idx.data(), uint32_t(m.idx.size() / 3),
                               bytes.data(), size);
        px::triangle_mesh* tm = sdk->create_triangle_mesh(bytes.data(), size);
        meshes.push_back(tm);
        return add_static(shape(px::geometry::make_triangle_mesh(tm)), at);
    }
    // One step of the world: what the physics step does before it simulates.
    void step() {
        manager->flush_controllers();
        manager->update_controllers();
    }
    // The feet of a capsule of radius r and height h centred at c.
    static float foot(const Controller& c) {
        return c.get_position().y - c.get_radius() - c.get_height() * 0.5f;
    }

    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errors;
    px::foundation* f = nullptr;
    px::physics* sdk = nullptr;
    px::material* mat = nullptr;
    px::scene* scene = nullptr;
    cct_manager* manager = nullptr;
    recording_callback cb;
    std::vector<px::triangle_mesh*> meshes;
};

} // namespace cct_test
