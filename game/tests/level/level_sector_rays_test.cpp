// The camera's sector in the demo yard, found through its packed collision over real Bullet: the
// faces' engine materials carry the sectors, and the portal walk from the sector found reaches the
// other room only through the doorway.
#include "testing/packed_tree_files.h"
#include "core/files/memory_reader.h"
#include "core/math/matrix.h"
#include "core/vfs/vfs.h"
#include "game/level/game_mtl_library.h"
#include "game/level/entity_render_source.h"
#include "game/level/level_sector_rays.h"
#include "physics/world/forms/collision_mesh.h"
#include "physics/world/physics_services.h"
#include "physics/world/physics_world.h"
#include "testing/content_root_scope.h"
#include "urender/models/visual.h"
#include "urender/scene/render_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

// The trailing separator matters: SetUp appends file names straight onto this prefix.
const char yard_folder[] = "content\\maps\\demo\\yard\\";

struct yard_services final : quiet_physics_services {
    uint32_t logical_processors() const override { return 2; }
    bool level_exists() const override { return true; }
    const char* current_level_path() const override { return yard_folder; }
    const char* level_name() const override { return "demo\\yard"; }
    engine_material_source* engine_material_lookup() const override { return materials; }
    // Null until SetUp points it at the fixture's table, which must happen before the world is
    // built from these services.
    engine_material_source* materials = nullptr;
};

// For row vectors, so the view matrix comes first in the product. Clip w is the view-space z, and
// depth runs from 0 at the near plane to 1 at the far one: z = 0.1 gives 0, z = 100 gives 100 /
// 100.
matrix view_projection(const vec3f& eye, const vec3f& dir) {
    matrix v;
    matrix::build_view(v, eye, dir, vec3f{0, 1, 0});
    // The half angle is 0.5 radians, so the vertical field of view is 1 radian; ys is about 1.83,
    // and dividing by the aspect gives xs about 1.03.
    const float n = 0.1f, f = 100.0f, ys = 1.0f / std::tan(0.5f), xs = ys / (16.0f / 9.0f);
    matrix p{};
    p.m[0][0] = xs;
    p.m[1][1] = ys;
    p.m[2][2] = f / (f - n);
    p.m[2][3] = 1;
    p.m[3][2] = -n * f / (f - n);
    return matrix_mul(v, p);
}

bool registered(const render_context& c, uint32_t sector_id) {
    // The low four bits pick the bucket, so ids such as 1 and 17 share one; the full id still has
    // to be compared.
    const sector_bucket& b = c.buckets[sector_id & 15];
    for (uint16_t i = 0; i < b.count; ++i)
        if (b.pairs[i].sector == sector_id) return true;
    return false;
}

class yard_sectors : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GT(vfs::instance()->table_size(0), 0u) << "the demo content is not packed";
        services.materials = &materials;
        world = std::make_unique<cnx_world>(services);
        ASSERT_TRUE(world->init());
        world->mesh_cache()->set_files(files);
        // Kept so that TearDown can put back whatever world was global before the test.
        saved = g_physics_world;
        g_physics_world = world.get();
        ASSERT_TRUE(world->create_scene(false));
        ASSERT_GT(materials.size(), 0u) << "the level collision named its materials";

        std::string path = yard_folder;
        level = vfs::instance()->read_file(path.append("level").c_str());
        // The append above changed path itself, so this one yields "level.portals" in the same
        // folder.
        portals = vfs::instance()->read_file(path.append(".portals").c_str());
        ASSERT_TRUE(level && portals);
        rooms.set_collision(&rays);
        rooms.load(level.get(), portals.get(), models, nullptr);
        ASSERT_EQ(rooms.sector_count(), 2u);
        ASSERT_EQ(rooms.portal_count(), 1u);
    }
    void TearDown() override {
        rooms.unload();
        // SetUp can stop before a scene exists, so the level is released only when there is one,
        // and before the world shuts down.
        if (world->has_main_scene()) world->release_level(true, true);
        world->shutdown();
        // Restored before the reset, so the global does not point at a destroyed world.
        g_physics_world = saved;
        world.reset();
    }
    // Finds the camera's sector and walks the portals from it for an eye looking along dir.
    void walk(render_context& c, const vec3f& eye, const vec3f& dir) {
        sector_camera cam;
        cam.position = eye;
        // The sector is looked up from a fresh camera here, so this must precede the read of
        // camera_sector below.
        rooms.update(cam, 0);
        c.eye = {eye.x, eye.y, eye.z, 0};
        c.camera_position = {eye.x, eye.y, eye.z, 1};
        c.view_proj = view_projection(eye, dir);
        frustum::from_matrix(c.view, c.view_proj, 0x1F);
        frustum::select_test(c.view);
        c.start_sector = rooms.camera_sector();
        c.clear_walk();
        rooms.traverse(c.start_sector, c, c.view);
    }

    // Members are destroyed in reverse order: the content root outlasts them all, and the
    // materials and services outlive the world and rays that are given their addresses.
    const test_support::content_root_scope demo;
    engine_material_table materials{nullptr};
    yard_services services;
    test_support::packed_tree_files files;
    std::unique_ptr<cnx_world> world;
    cnx_world_base* saved = nullptr;
    level_sector_rays rays{&materials};
    ref_ptr<memory_reader> level, portals;
    u_vector<ref_ptr<visual>> models;
    sectors rooms;
};

TEST_F(yard_sectors, the_floor_below_names_each_rooms_sector_and_the_open_sky_none) {
    struct row {
        vec3f from;
        bool hit;
        uint16_t sector;
    } rows[] = {{{-5, 1.7f, 0}, true, 0},
                {{5, 1.7f, 0}, true, 1},
                {{-15, 2.9f, 15}, true, 0},
                {{15, 0.5f, -15}, true, 1},
                {{30, 1.7f, 30}, false, 0xFFFF}};
    for (const row& r : rows) {
        // Neither starting value can pass for a hit: the distances expected are positive and the
        // sectors are 0 or 1.
        float d = -1.0f;
        uint16_t id = 0xFFFF;
        EXPECT_EQ(rays.ray(r.from, {0, -1, 0}, 100.0f, 1, &d, &id), r.hit) << r.from.x;
        if (!r.hit) continue;
        EXPECT_EQ(id, r.sector) << r.from.x;
        // The floor's top is at y = 0, so a ray straight down travels exactly its starting height,
        // 2.9 from the third row's point.
        EXPECT_NEAR(d, r.from.y, 1e-3f) << "the floor's top face";
    }
    float d = 0.0f;
    uint16_t id = 0;
    // The floor is 1.7 below the start, beyond the limit of 1.0 but well within the 100 used
    // above.
    EXPECT_FALSE(rays.ray({-5, 1.7f, 0}, {0, -1, 0}, 1.0f, 1, &d, &id)) << "the floor is past the limit";
    // The same rays object now has to miss, since it depends on the global at the time of the
    // call.
    g_physics_world = nullptr;
    EXPECT_FALSE(rays.ray({-5, 1.7f, 0}, {0, -1, 0}, 100.0f, 1, &d, &id)) << "no physics world";
    g_physics_world = world.get();
}

TEST_F(yard_sectors, the_camera_finds_its_room_and_the_walk_reaches_the_other_only_through_the_door) {
    struct row {
        const char* what;
        vec3f eye, dir;
        uint32_t start;
        bool sees_other;
    } rows[] = {
        {"west, facing the door", {-5, 1.5f, 0}, {1, 0, 0}, 0, true},
        {"west, facing away", {-5, 1.5f, 0}, {-1, 0, 0}, 0, false},
        {"east, facing the door", {5, 1.5f, 0}, {-1, 0, 0}, 1, true},
        {"east, facing away", {5, 1.5f, 0}, {1, 0, 0}, 1, false},
    };
    for (const row& r : rows) {
        // A new context for each row, so sectors registered by an earlier walk cannot satisfy this
        // one.
        render_context c;
        walk(c, r.eye, r.dir);
        ASSERT_TRUE(rooms.portal_at(0)->front && rooms.portal_at(0)->back);
        EXPECT_NE(rooms.portal_at(0)->front, rooms.portal_at(0)->back) << "the door joins the two rooms";
        ASSERT_NE(c.start_sector, nullptr) << r.what;
        EXPECT_EQ(c.start_sector->id, r.start) << r.what;
        EXPECT_TRUE(registered(c, r.start)) << r.what;
        // With ids 0 and 1 only, 1 - start is the other room.
        EXPECT_EQ(registered(c, 1 - r.start), r.sees_other) << r.what;
    }
    // The eye and direction repeat the first row, which did reach sector 1, so only the portal's
    // factor can account for the difference.
    rooms.set_portal_factor(0, 0.0f);
    render_context closed;
    walk(closed, {-5, 1.5f, 0}, {1, 0, 0});
    EXPECT_FALSE(registered(closed, 1)) << "a closed door hides the other room";
}

TEST_F(yard_sectors, the_level_hides_a_box_behind_the_dividing_wall_but_not_one_seen_through_the_door) {
    level_occlusion occlusion{&rays};
    occlusion.prepare({-5, 1.5f, 0});
    // Lines from the eye show why the rows differ. Towards the centre at z = 8 the line crosses x
    // = 0 at z = 4; towards the one at z = 0 it stays at z = 0, in the doorway. In the last row
    // the centre's line crosses at z = 1.25, but the one to the nearest corner (4.5, z 0.5)
    // crosses at about 0.26, so testing the centre alone would wrongly hide the box.
    struct row {
        const char* what;
        vec3f centre, half;
        bool visible;
    } rows[] = {
        {"in the same room, standing on the floor", {-3, 0.5f, 5}, {0.5f, 0.5f, 0.5f}, true},
        {"behind the dividing wall", {5, 0.5f, 8}, {0.5f, 0.5f, 0.5f}, false},
        {"through the doorway", {5, 0.5f, 0}, {0.5f, 0.5f, 0.5f}, true},
        {"above the wall's top", {5, 10, 8}, {0.5f, 0.5f, 0.5f}, true},
        {"around the eye", {-5, 1, 0}, {1, 1, 1}, true},
        // Its centre is behind the wall, one corner reaches past the door's edge.
        {"half behind the wall's edge", {5, 0.5f, 2.5f}, {0.5f, 0.5f, 2.0f}, true},
    };
    for (const row& r : rows)
        EXPECT_EQ(occlusion.visible(r.centre, r.half), r.visible) << r.what;
    level_occlusion without{nullptr};
    // The same box as the second row, which is hidden when rays are supplied.
    EXPECT_TRUE(without.visible({5, 0.5f, 8}, {0.5f, 0.5f, 0.5f})) << "no level collision: everything is";
}

} // namespace
