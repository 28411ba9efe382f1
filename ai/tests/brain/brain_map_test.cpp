// A brain on the AI map: it stands there only through its squad's contexts, and it finds where a
// target stands for its walks.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_groups.h"
#include "ai/groups/brain_group.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/ground_graph.h"
#include "ai/ground/nav_map_manager.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/monsters/lurker_brain.h"
#include "ai/scripts/ai_ids.h"
#include "ai/brain/condition_set.h"
#include "core/refs/ref_counted.h"
#include "platform/pathkit/build/pathkit_builder.h"

namespace pk = plat::pathkit;

namespace {

// Builds a small nav mesh in memory and checks when a character has a cell on it and which map
// places its brain answers. The fixture serves the mesh as a file through the host, creates the
// graph from it, then links body, map object and brain of two characters. Joining a named squad
// gives the map object its contexts, so a test calls join() before it expects a cell. Tests steer
// the outcome by writing the body's place and the map object given for the target. Teardown undoes
// this in order: squads, map bindings, graph, host.
struct bm_host final : nav_map_host {
    std::map<std::string, std::vector<uint8_t>> files;
    std::string level_folder() const override { return "content\\maps\\test\\brain_map\\"; }
    bool read_file(const std::string& path, std::vector<uint8_t>& out) const override {
        // The lookup is by exact string, so the key SetUp stores must repeat level_folder() with
        // its closing separator. An unknown path leaves out untouched.
        auto it = files.find(path);
        if (it == files.end()) return false;
        out = it->second;
        return true;
    }
    // This is the radius SetUp builds the mesh for, and its index 0 is what inner_shape_index
    // gives for type 0. Change the three together.
    std::vector<float> inner_shape_radii() const override { return {0.3f}; }
    int32_t inner_shape_index(int32_t type) const override { return type == 0 ? 0 : -1; }
};

struct bm_clock final : ai_group_world {
    uint32_t now_ms() const override { return 5000; }
};

// The map side of one character: where it stands, its kit slots.
struct bm_entity final : ai_entity {
    // Both sides of the character read this: bm_npc::ai_npc_position returns it too, so a test
    // moves the character by writing here.
    vec3f at{0.0f, 0.0f, 0.0f};
    ai_kit_slots kit;
    bool ai_alive() const override { return true; }
    bool ai_state_flags() const override { return false; }
    vec3f ai_world_position() const override { return at; }
    vec3f ai_velocity() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    void ai_shape_types(int32_t& first, int32_t& second) const override {
        // One shape only: type 0 is the 0.3 m radius, and the second type of -1 has no index in
        // the host.
        first = 0;
        second = -1;
    }
    bool ai_predicted_position(const vec3f&, map_position&) const override { return false; }
    void ai_place_personal_obstacles(ground::graph&, pk::obstacle_set*, pk::obstacle_set*, pk::obstacle_set*,
                                     const map_position&) override {}
    bool ai_has_personal_obstacles() const override { return false; }
    bool ai_personal_obstacles_active() const override { return false; }
    const char* ai_name() const override { return "bm"; }
    uint32_t ai_now_ms() const override { return 5000; }
    ai_kit_slots& ai_kit() override { return kit; }
    void* ai_user_data() override { return this; }
};

struct bm_npc final : ai_npc {
    bm_entity body;
    brain_map_object map;
    // The map object's brain_slot holds the address of this field, not of the brain, so the struct
    // must stay where it is once SetUp has run.
    ai_brain_unit* brain = nullptr;
    // What ai_map_of answers and the target's eye offset.
    ai_map_object* target_map = nullptr;
    // The eye lies 0.5 up and 0.5 along z from the place, which is the offset the flag 1 case
    // below expects. Neither value follows npc[1].body.at; they are kept equal by hand.
    vec3f target_at{2.0f, 0.0f, 2.0f}, target_eye{2.0f, 0.5f, 2.5f};
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return weak_ref(); }
    vec3f ai_npc_position() const override { return body.at; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return 5000; }
    ai_map_object* ai_map() const override { return const_cast<brain_map_object*>(&map); }
    // The reference is ignored, so an empty weak_ref can name the target, and a null target_map
    // stands for a target off the map.
    ai_map_object* ai_map_of(const weak_ref&) const override { return target_map; }
    const pk::shape* ai_path_shape() const override { return nav_map_manager::instance()->shape_for_type(0); }
    bool ai_object_place(const weak_ref&, vec3f& position, vec3f& forward) const override {
        position = target_at;
        forward = vec3f{0.0f, 0.0f, 1.0f};
        return true;
    }
    bool ai_eye_point(const weak_ref&, vec3f& out) const override {
        out = target_eye;
        return true;
    }
};

// A 10 m floor from -5 to 5 with two characters on it, neither in a squad yet.
struct brain_map : ::testing::Test {
    bm_host h;
    nav_map_manager& manager = *nav_map_manager::instance();
    bm_clock world;
    ai_groups registry;
    bm_npc npc[2];
    // Declared after the characters, the registry and the clock, so the brains are destroyed
    // before what they point to.
    ai_brain_unit brain[2];
    ground::graph* g = nullptr;

    void SetUp() override {
        // Static, so the mesh is built once for the whole run; a failed build leaves made false
        // and the next test tries again.
        static pk::build_output out;
        static bool made = false;
        if (!made) {
            pk::build_input in;
            pk::add_box(in, -5, -0.5f, -5, 10, 0, 10);
            in.radii = {0.3f};
            std::string error;
            made = pk::build_meshes(in, out, error);
            ASSERT_TRUE(made) << error;
        }
        nav_mesh_blocks b;
        b.base = out.base;
        b.radii = {0.3f};
        b.collision = {out.collision[0]};
        b.path = {out.path[0]};
        b.set = {out.set[0]};
        // The file must be in place and the host stored before create_graph, whose result has to
        // carry a mesh.
        h.files["content\\maps\\test\\brain_map\\nav_map.bin"] = write_nav_mesh_file(b, true);
        g_nav_map_host.store(&h);
        g = manager.create_graph();
        ASSERT_TRUE(g && g->mesh());
        registry.set_world(&world);
        for (int i = 0; i < 2; ++i) {
            npc[i].brain = &brain[i];
            npc[i].map.brain_slot = &npc[i].brain;
            brain[i].attach(&npc[i]);
            npc[i].map.bind(&npc[i].body, g);
        }
        // Setting the places after bind is fine here: without a squad nothing has been projected
        // yet, and join() projects the place as it is then.
        npc[0].body.at = vec3f{-1.0f, 0.0f, -1.0f};
        npc[1].body.at = vec3f{2.0f, 0.0f, 2.0f};
        npc[0].target_map = &npc[1].map;
    }
    void TearDown() override {
        for (int i = 0; i < 2; ++i) {
            // Leaving a squad binds the owner again, so it has to come while the graph still
            // exists. The null bind then lets go of the graph before it is retired.
            brain[i].leave_group();
            npc[i].map.bind(nullptr, nullptr);
        }
        manager.retire_graph();
        manager.destroy_retired_graph();
        manager.release_path_kit();
        // The host is a member of the fixture, so the global pointer must be cleared before the
        // fixture goes.
        g_nav_map_host.store(nullptr);
    }
    void join(int i, const char* name) {
        // join_group is given only the registry, so the name has to be in the field first.
        brain[i].group_name = str_shared(name);
        ASSERT_TRUE(brain[i].join_group(registry));
    }
};

TEST_F(brain_map, aBrainStandsOnTheMapOnlyWhileInASquad) {
    brain_map_object& m = npc[0].map;
    EXPECT_EQ(m.projection_context(), nullptr);
    EXPECT_EQ(m.region_context(), nullptr);
    EXPECT_FALSE(m.project_position(npc[0].body.at, 1.0f, 1.0f, true, false)) << "no squad, no projection";
    EXPECT_EQ(m.map_pos().cell, -1);
    EXPECT_EQ(brain[0].group_context0(), nullptr);
    EXPECT_EQ(brain[0].group_context1(), nullptr);
    EXPECT_EQ(brain[0].group_context2(), nullptr);

    join(0, "west");
    // Joining binds the owner again in the squad's contexts: its place is projected at once.
    EXPECT_EQ(m.projection_context(), g->context(4)) << "the squad has no contexts of its own yet";
    EXPECT_EQ(m.region_context(), g->context(3));
    EXPECT_GE(m.map_pos().cell, 0);
    // Map coordinates are whole thousandths of a metre: a place of -1 m gives -1000. The map's y
    // carries the world's z, not its height.
    EXPECT_EQ(m.map_pos().x, -1000);
    EXPECT_EQ(m.map_pos().y, -1000);
    EXPECT_EQ(brain[0].group_context0(), g->context(0));
    EXPECT_EQ(brain[0].group_context1(), g->context(1));
    EXPECT_EQ(brain[0].group_context2(), nullptr) << "the third context is the squad's alone";

    // Once the squad makes its contexts, they are the ones handed out.
    ai_group* grp = brain[0].membership()->group();
    grp->create_contexts(*g);
    // Nothing is bound again in between: the same map object now answers with the squad's twin in
    // place of the graph's context 4.
    EXPECT_EQ(m.projection_context(), grp->twin(4));
    EXPECT_EQ(m.region_context(), grp->twin(3));
    EXPECT_EQ(brain[0].group_context2(), grp->twin(2));
    // Without this the line above would also pass with both sides null.
    EXPECT_NE(brain[0].group_context2(), nullptr);

    brain[0].leave_group();
    EXPECT_EQ(m.map_pos().cell, -1) << "leaving binds it again, outside every squad";
    EXPECT_EQ(brain[0].group_context0(), nullptr);
}

TEST_F(brain_map, renamingInsideASquadKeepsTheOwnerOnTheMap) {
    join(0, "west");
    // Changing the name moves the brain to the squad of that name. The cell checked below would be
    // -1 if the owner were left outside a squad.
    brain[0].set_group_name(str_shared("east"), registry);
    EXPECT_STREQ(brain[0].membership()->group()->name().c_str(), "east");
    EXPECT_GE(npc[0].map.map_pos().cell, 0);
    brain[0].reattach();
    EXPECT_GE(npc[0].map.map_pos().cell, 0) << "reattached on its graph at the owner's position";
}

TEST_F(brain_map, whereATargetStands) {
    join(0, "west");
    join(1, "east");
    const weak_ref target;
    const map_position at = brain[0].object_map_position(target, vec3f{2.0f, 0.0f, 2.0f});
    EXPECT_GE(at.cell, 0);
    EXPECT_EQ(at.x, 2000);
    EXPECT_EQ(at.y, 2000);
    EXPECT_EQ(brain[0].object_map_position(target, vec3f{40.0f, 0.0f, 40.0f}).cell, -1) << "off the floor";
    EXPECT_EQ(brain[0].object_map_position(target, vec3f{2.0f, 3.0f, 2.0f}).cell, -1)
        << "beyond the height tolerance";

    // The answer may lie up to 700 units, 0.7 m, from the target on either axis, since the
    // target's own spot need not be free.
    const map_position free = brain[0].free_object_map_position(target);
    EXPECT_GE(free.cell, 0);
    EXPECT_NEAR(free.x, 2000, 700) << "the closest free place beside where the target stands";
    EXPECT_NEAR(free.y, 2000, 700);

    // An invalid hint starts from the target's own place; a valid one is kept as the start.
    map_position hint;
    // The hint goes in with cell -1 and is filled in place from the target's map object, so it is
    // valid after the call.
    const map_position goal = brain[0].goal_map_position(target, hint, vec3f{1.0f, 0.0f, 1.5f});
    EXPECT_GE(hint.cell, 0);
    EXPECT_GE(goal.cell, 0);
    map_position lost;
    npc[0].target_map = nullptr;
    EXPECT_EQ(brain[0].goal_map_position(target, lost, vec3f{60.0f, 0.0f, 0.0f}).cell, -1)
        << "a hint that stays invalid is the answer";

    // Only flag 1 moves the point by the target's eye offset.
    npc[0].target_map = &npc[1].map;
    vec3f point{1.0f, 0.0f, 1.0f};
    map_position node;
    // With flag 0 both outputs stay as they were: the point keeps its height and node keeps cell
    // -1.
    brain[0].object_offset_goal(0, target, point, &node);
    EXPECT_FLOAT_EQ(point.y, 0.0f);
    EXPECT_EQ(node.cell, -1);
    // Eye minus place is (0, 0.5, 0.5), so the point (1, 0, 1) becomes (1, 0.5, 1.5), and node now
    // gets a cell.
    brain[0].object_offset_goal(1, target, point, &node);
    EXPECT_FLOAT_EQ(point.y, 0.5f);
    EXPECT_FLOAT_EQ(point.z, 1.5f);
    EXPECT_GE(node.cell, 0);

    vec3f here;
    map_position mine;
    npc[0].body.at = vec3f{-3.0f, 0.0f, 0.5f};
    // The body moved without a new bind, so the answer must come from its present place: -3000,
    // not the -1000 projected on joining.
    brain[0].current_map_position(here, mine);
    EXPECT_FLOAT_EQ(here.x, -3.0f);
    EXPECT_EQ(mine.x, -3000);
    EXPECT_GE(mine.cell, 0);
}

// A live stand-in for the enemy a brain names.
struct bm_foe : ref_object {};

// The common think hands the lurker its enemy's point alone; the lurker takes the enemy's own map
// place for it while the enemy stands within 1 m of the point, and only then is the enemy on the map.
TEST_F(brain_map, aLurkersEnemyStandingWhereItIsBelievedIsOnTheMap) {
    join(1, "east");
    ASSERT_GE(npc[1].map.map_pos().cell, 0);
    lurker_brain_unit l;
    l.attach(&npc[0]);
    bm_foe foe;
    weak_ref e;
    e.set_object(&foe);
    // The enemy stands at (2, 0, 2). The second point is 0.5 and 0.6 off, about 0.78 m, and so
    // within reach; the third is 1.5 m off.
    struct row {
        vec3f point;
        bool enemy_on_map, alive, on_map;
        const char* what;
    } rows[] = {
        {{2.0f, 0.0f, 2.0f}, true, true, true, "where the enemy stands"},
        {{2.5f, 0.0f, 2.6f}, true, true, true, "within 1 m of it"},
        {{3.5f, 0.0f, 2.0f}, true, true, false, "1.5 m off it: a stale point stays off the map"},
        {{2.0f, 0.0f, 2.0f}, false, true, false, "an enemy off the map"},
        {{2.0f, 0.0f, 2.0f}, true, false, false, "no enemy"},
    };
    for (const row& r : rows) {
        npc[0].target_map = r.enemy_on_map ? &npc[1].map : nullptr;
        l.enemy = r.alive ? e : weak_ref();
        // The map place handed over is empty, so a valid node can only come from the enemy's own
        // map object.
        l.update_enemy_map_position(r.point, map_position{});
        // Raised beforehand, so that finding it clear afterwards shows that placing the enemy took
        // it down.
        condition_set::raise(l.preconds, ai_precond_ids::precond_enemy_not_on_map);
        l.place_enemy_on_map();
        EXPECT_EQ(l.enemy_node_valid, r.on_map) << r.what;
        EXPECT_EQ(condition_set::test(l.preconds, ai_precond_ids::precond_enemy_not_on_map), !r.on_map)
            << r.what;
        if (r.on_map) {
            EXPECT_EQ(l.enemy_node.cell, npc[1].map.map_pos().cell) << r.what;
        }
        // The believed point is kept even when the node is the enemy's own: the second row still
        // reads 2.5, not 2.
        EXPECT_FLOAT_EQ(l.enemy_pos.x, r.point.x) << r.what;
    }
    // foe is declared after the lurker and is destroyed first, so the lurker drops its reference
    // here.
    l.enemy = weak_ref();
    l.leave_group();
}

TEST_F(brain_map, withoutAMeshEveryTargetIsOffTheMap) {
    join(0, "west");
    // The squad stays joined and only the graph is taken away. The point (1, 0, 1) lies on the
    // floor, so the -1 answers come from the lack of a mesh.
    npc[0].map.bind(&npc[0].body, nullptr);
    map_position hint;
    vec3f point{1.0f, 0.0f, 1.0f};
    EXPECT_EQ(brain[0].object_map_position(weak_ref(), point).cell, -1);
    EXPECT_EQ(brain[0].free_object_map_position(weak_ref()).cell, -1);
    EXPECT_EQ(brain[0].goal_map_position(weak_ref(), hint, point).cell, -1);
}

} // namespace
