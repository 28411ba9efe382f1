// A thrown missile's trace and what it does with each surface it meets: the decision's order, the
// launch's spread, the stuck pose and its snap 120 ms after the stick, and the hit it deals.
#include "core/archive/archive_stream.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/memory/global_heap.h"
#include "engine/shell/cengine.h"
#include "game/items/item_params.h"
#include "game/level/game_mtl_library.h"
#include "game/npc/npc_classes.h"
#include "game/object/game_alloc.h"
#include "urender/models/render_model.h"
#include "core/crc/crc32.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/bullets/missile_hits.h"
#include "game/weapons/weapon_classes.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_element.h"
#include "physics/world/hit_desc.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using game_test::factory_fixture;
using msl_box = ref_ptr<uobject>;

// Hits handed out as the flight asks for them; a hit's `part` names its game material.
struct msl_fake_rays final : bullet_ray_source {
    std::vector<flight_hit> hits;
    int queries = 0;
    void query(const vec3f&, const vec3f&, float length, bool, const weak_ref&,
               u_vector<flight_hit>& out) override {
        ++queries;
        for (const flight_hit& h : hits)
            if (h.distance <= length) out.push_back(flight_hit(h));
    }
    uint16_t surface_material(const flight_hit& hit, bool& is_object) override {
        is_object = hit.object.is_alive();
        return uint16_t(hit.part);
    }
    void add(float distance, uint16_t material, uobject* on = nullptr) {
        flight_hit h;
        h.distance = distance;
        h.normal = {0.0f, 0.0f, -1.0f};
        h.part = int16_t(material);
        if (on) h.object.set_object(on);
        hits.push_back(h);
    }
};

// Stone holds a steel missile, cloth does not; the other pairs (the table holds every pair of the
// three) name no stick at all.
std::string msl_materials_text() {
    std::string s = "data \"scripts\\\\materials.bin\" {\ncommon : section {\n"
                    "marks_texture : texture, str_shared = \"fx\\\\marks\"\nmarks_frame_width : u16 = 32\n"
                    "marks_frame_height : u16 = 16\n}\nmaterials : array \"rec_%04d\" {\n";
    for (const char* m : {"stone", "steel", "cloth"})
        s += std::string("{\nname : name = \"") + m +
             "\"\nph_friction : fp32 = 1\nph_damping : fp32 = 1\nph_spring : fp32 = 1\n"
             "cl_dmg_factor : fp32 = 1\nvs_transp_factor : fp32 = 0\n}\n";
    s += "}\npairs : array \"rec_%04d\" {\n";
    const struct {
        const char *a, *b;
        int sticks; // -1: not stored
    } pairs[] = {{"steel", "stone", 1},  {"steel", "cloth", 0},  {"stone", "cloth", -1},
                 {"stone", "stone", -1}, {"steel", "steel", -1}, {"cloth", "cloth", -1}};
    for (const auto& p : pairs) {
        s +=
            std::string("{\nmtl0 : stringz = \"") + p.a + "\"\nmtl1 : stringz = \"" + p.b +
            "\"\nparticles : str_array16 = []\nsounds : sound = \"\"\nmarks : tex_frame, u_vector<u16> = []\n"
            "marks_size : fp32 = 0\naligned : bool = false\n";
        if (p.sticks >= 0) s += "sticks : u8 = " + std::to_string(p.sticks) + "\n";
        s += "}\n";
    }
    return s + "}\nbullets : array \"rec_%04d\" {\n}\nmelees : array \"rec_%04d\" {\n}\nsteps : array "
               "\"rec_%04d\" {\n}\n}\n";
}

// A body a missile may pin: alive while it has health.
struct msl_body final : base_npc {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    const uobject_type& type_record() const override { return uobject_type_of<base_npc>(); }
};

struct msl_scene : factory_fixture {
    delayed_call_queue calls;
    delayed_call_queue* saved_calls = nullptr;
    uint32_t saved_clock = 0;
    missile_params flight;
    uint16_t stone = game_mtl_none, cloth = game_mtl_none;

    void SetUp() override {
        factory_fixture::SetUp();
        std::vector<content::typed_data_file> files;
        content::error err;
        ASSERT_TRUE(content::compile_typed_data(msl_materials_text(), "fixture", true, files, err))
            << err.text();
        ref_ptr<archive_stream> a =
            archive_reader_create({}, files[0].bytes.data(), uint32_t(files[0].bytes.size()));
        ASSERT_TRUE(a && g_game_mtl_library.load(*a));
        stone = g_game_mtl_library.find(str_shared("stone"));
        cloth = g_game_mtl_library.find(str_shared("cloth"));
        flight.material = g_game_mtl_library.find(str_shared("steel"));
        flight.can_attach = true;
        flight.msl_power = 0.5f;
        flight.msl_impulse = 10.0f;
        flight.msl_fire_distance = 20.0f;
        flight.penetrate_depth = 0.1f;
        flight.fly_damp = 1.0f;
        saved_calls = delayed_call_queue::instance();
        delayed_call_queue::set_instance(&calls);
        saved_clock = g_engine.timer.game_ms;
        g_engine.timer.game_ms = 1000;
    }
    void TearDown() override {
        calls.clear();
        delayed_call_queue::set_instance(saved_calls);
        g_engine.timer.game_ms = saved_clock;
        g_game_mtl_library.clear();
        factory_fixture::TearDown();
    }
    // A knife launched from the origin along +z by the thrower.
    void launch(missile_weapon& m, uobject* by) {
        m.params = &flight;
        m.note_throw(by ? by->get_self_ref() : weak_ref(), {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f},
                     {1.0f, 0.0f, 0.0f}, 10.0f);
        m.launch_flight({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, 10.0f, {}, nullptr);
    }
};

} // namespace

// The order decides: what is passed by is never struck, a surface that does not take the missile
// ends the flight before anything about the body is asked, and a body without a skeleton or a
// breakable holds it as the level does.
TEST(missile_decide, eachHitIsPassedStruckStuckOrEndsTheFlightInTheDecisionsOrder) {
    using k = missile_hit_kind;
    struct decide_case {
        const char* what;
        missile_hit_facts f;
        k want;
    };
    missile_hit_facts sticky;
    sticky.pair_sticks = true;
    const auto with = [&](auto set) {
        missile_hit_facts f = sticky;
        set(f);
        return f;
    };
    const decide_case cases[] = {
        {"the thrower",
         with([](auto& f) { f.on_initiator = true, f.target = f.physical = f.has_skeleton = true; }),
         k::ignore},
        {"another missile",
         with([](auto& f) { f.target = f.on_missile = f.physical = f.has_skeleton = true; }), k::ignore},
        {"a dead missile is a surface", with([](auto& f) { f.on_missile = true; }), k::stick},
        {"a friend of the thrower",
         with([](auto& f) { f.target = f.friend_of_initiator = f.physical = true; }), k::ignore},
        {"a surface that holds nothing", missile_hit_facts{}, k::stop},
        {"a body of a material that holds nothing",
         [] {
             missile_hit_facts f;
             f.target = f.physical = f.has_skeleton = true;
             return f;
         }(),
         k::stop},
        {"a lamp the class sticks into",
         [] {
             missile_hit_facts f;
             f.sticks_into = f.target = f.physical = f.has_skeleton = true;
             return f;
         }(),
         k::strike},
        {"the level", sticky, k::stick},
        {"a soft body", with([](auto& f) { f.target = f.soft_body = f.has_skeleton = f.physical = true; }),
         k::soft_body},
        {"a body without a model", with([](auto& f) { f.target = f.physical = true; }), k::stick},
        {"a breakable", with([](auto& f) { f.target = f.breakable = f.has_skeleton = f.physical = true; }),
         k::stick},
        {"a physical body", with([](auto& f) { f.target = f.has_skeleton = f.physical = true; }), k::strike},
        {"something else with a skeleton", with([](auto& f) { f.target = f.has_skeleton = true; }),
         k::fly_on},
    };
    for (const decide_case& c : cases)
        EXPECT_EQ(missile_decide(c.f), c.want) << c.what;
}

// The spread stays within its angle and none leaves the direction alone; the pose from a normal is
// a rotation standing on it, a vertical normal taking the world's z for its cross axis.
TEST(missile_decide, theLaunchSpreadStaysInItsConeAndAPoseStandsOnItsNormal) {
    const vec3f dir{0.0f, 0.0f, 1.0f};
    uint32_t state = 7;
    EXPECT_EQ(random_dir_in_cone(dir, 0.0f, state).z, 1.0f) << "no spread without an angle";
    const float angle = 0.2f;
    float widest = 0.0f;
    for (int i = 0; i < 200; ++i) {
        const vec3f d = random_dir_in_cone(dir, angle, state);
        EXPECT_NEAR(length(d), 1.0f, 1e-5f);
        widest = std::fmax(widest, std::acos(std::fmin(1.0f, d.z)));
    }
    EXPECT_LE(widest, angle + 1e-4f);
    EXPECT_GT(widest, angle * 0.5f) << "the spread uses its cone";
    for (const vec3f n : {vec3f{0.0f, 1.0f, 0.0f}, vec3f{0.0f, 0.0f, -2.0f}, vec3f{1.0f, 1.0f, 0.0f}}) {
        const matrix m = make_pose_from_normal({1.0f, 2.0f, 3.0f}, n);
        const vec3f x{m.m[0][0], m.m[0][1], m.m[0][2]}, y{m.m[1][0], m.m[1][1], m.m[1][2]},
            z{m.m[2][0], m.m[2][1], m.m[2][2]};
        EXPECT_NEAR(dot(y, n * (1.0f / length(n))), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(x, y), 0.0f, 1e-5f);
        EXPECT_NEAR(dot(z, y), 0.0f, 1e-5f);
        EXPECT_NEAR(length(x), 1.0f, 1e-5f);
        EXPECT_EQ(m.m[3][2], 3.0f);
    }
    const matrix up = make_pose_from_normal({}, {0.0f, 1.0f, 0.0f});
    EXPECT_NEAR(up.m[0][0], 1.0f, 1e-5f) << "y x world z";
}

// A frame's trace: too short a move traces nothing and keeps its start; past the reach nothing is
// traced, even a hit short of the reach; the thrower and another missile are passed by, a soft body
// is struck and flown through; stone holds the knife and cloth drops it; a class that does not
// stick stops at stone.
TEST_F(msl_scene, aTraceDecidesEachHitAlongItsPathNearestFirst) {
    msl_box knife{create_entity(make_clsid("WEAPON_DAGGER"))};
    msl_box thrower{create_entity(make_clsid("STATICPROP"))};
    msl_box other{create_entity(make_clsid("WEAPON_DAGGER"))};
    msl_box cloth_body{create_entity(make_clsid("SOFT_ENTITY"))};
    ASSERT_TRUE(knife && thrower && other && cloth_body);
    missile_weapon& m = *knife->as_missile();
    struct trace_case {
        const char* what;
        float to;
        bool attach;
        std::vector<int>
            hits; // 0 stone, 1 cloth, 2 the thrower, 3 another knife, 4 a soft body; at 1 m, 2 m, ...
        int queries;
        bool ended, stuck, flying;
        float last_z;
    };
    const trace_case cases[] = {
        {"a move under 0.1", 0.09f, true, {0}, 0, false, false, true, 0.0f},
        {"past the reach", 21.0f, true, {0}, 0, false, false, false, 0.0f},
        {"nothing on the way", 5.0f, true, {}, 1, false, false, true, 5.0f},
        {"stone", 5.0f, true, {0}, 1, true, true, false, 0.0f},
        {"cloth", 5.0f, true, {1}, 1, true, false, false, 0.0f},
        {"stone, not sticking", 5.0f, false, {0}, 1, true, false, false, 0.0f},
        {"the thrower, then stone", 5.0f, true, {2, 0}, 1, true, true, false, 0.0f},
        {"another knife, then nothing", 5.0f, true, {3}, 1, false, false, true, 5.0f},
        {"a soft body, then stone", 5.0f, true, {4, 0}, 1, true, true, false, 0.0f},
    };
    for (const trace_case& c : cases) {
        SCOPED_TRACE(c.what);
        launch(m, thrower.get());
        flight.can_attach = c.attach;
        msl_fake_rays rays;
        // Listed farthest first: the trace sorts them.
        for (size_t i = c.hits.size(); i-- > 0;) {
            const float at = float(i + 1);
            switch (c.hits[i]) {
            case 0:
                rays.add(at, stone);
                break;
            case 1:
                rays.add(at, cloth);
                break;
            case 2:
                rays.add(at, stone, thrower.get());
                break;
            case 3:
                rays.add(at, stone, other.get());
                break;
            default:
                rays.add(at, stone, cloth_body.get());
                break;
            }
        }
        missile_strike_record struck;
        EXPECT_EQ(m.trace({0.0f, 0.0f, c.to}, struck, rays), c.ended);
        EXPECT_EQ(rays.queries, c.queries);
        EXPECT_EQ(m.flying, c.flying ? 1 : 0);
        EXPECT_EQ(m.last_pos.z, c.last_z);
        EXPECT_EQ(struck.stuck, c.stuck);
        const bool soft = !c.hits.empty() && c.hits[0] == 4;
        EXPECT_EQ(m.hits_dealt, soft ? 1u : 0u) << "only the soft body takes a hit";
        m.hits_dealt = 0;
        if (c.ended) {
            EXPECT_EQ(m.contact, 2);
            EXPECT_FALSE(struck.in.is_alive()) << "the level";
            EXPECT_FLOAT_EQ(struck.point.z, float(c.hits.size())) << "at the deciding hit";
        }
        EXPECT_EQ(calls.size(), c.stuck ? 1u : 0u) << "the snap is queued only for a stick";
        calls.clear();
        flight.can_attach = true;
    }
}

// Stuck 3 m into a 20 m reach, 4 m from the throw: 120 ms later, not before, the knife snaps into
// its pose, sunk by the depth that range leaves and dropped by the flight's damping.
TEST_F(msl_scene, aStuckKnifeSnapsIntoItsPoseOneHundredTwentyMillisecondsLater) {
    msl_box knife{create_entity(make_clsid("WEAPON_DAGGER"))};
    ASSERT_TRUE(knife);
    missile_weapon& m = *knife->as_missile();
    launch(m, nullptr);
    m.last_pos = {0.0f, 0.0f, 1.0f};
    msl_fake_rays rays;
    rays.add(3.0f, stone);
    missile_strike_record struck;
    ASSERT_TRUE(m.trace({0.0f, 0.0f, 6.0f}, struck, rays));
    ASSERT_TRUE(struck.stuck);
    // The snap is the knife class's named call, which a saved game can name.
    ASSERT_EQ(calls.size(), 1u);
    const uint32_t code = member_callback_registry::instance().code_of(calls.entries()[0].call.function);
    EXPECT_EQ(code, crc32("dagger:do_on_pin_to_static", 26));
    EXPECT_EQ(calls.entries()[0].call.target(), static_cast<void*>(uobject_cast<dagger>(knife.get())));
    calls.run_due(1000 + 119);
    EXPECT_EQ(m.stuck, 0);
    EXPECT_EQ(m.stick_snaps, 0u);
    calls.run_due(1000 + 121);
    EXPECT_EQ(m.stuck, 1);
    // t = (1 + 3) / 20; depth = 0.1 - 0.07 t; origin 1 + depth + 3; y down by 3 x 1 x 0.008.
    const float depth = 0.1f - 0.07f * 0.2f;
    EXPECT_NEAR(knife->world.m[3][2], 4.0f + depth, 1e-5f);
    EXPECT_NEAR(knife->world.m[3][1], -0.024f, 1e-6f);
    EXPECT_NEAR(knife->world.m[2][2], 1.0f, 1e-6f) << "facing along the flight";
    // A knife that goes takes its pending snap with it.
    launch(m, nullptr);
    rays.hits.clear();
    rays.add(1.0f, stone);
    ASSERT_TRUE(m.trace({0.0f, 0.0f, 2.0f}, struck, rays));
    EXPECT_EQ(calls.size(), 1u);
    knife.reset();
    EXPECT_EQ(calls.size(), 0u);
}

// The hit: the class's power and impulse by the factors, the impulse once more by the hit
// multiplier; from the launching weapon's class when there is one, else the knife's own; as a
// wound for the knife; a pinning factor of 0 or less reads as 1.
TEST_F(msl_scene, theHitTakesTheFactorsAndTheLaunchingClass) {
    msl_box knife{create_entity(make_clsid("WEAPON_DAGGER"))};
    ASSERT_TRUE(knife);
    missile_weapon& m = *knife->as_missile();
    launch(m, nullptr);
    m.hit_type = 3;
    m.hit_coef = 2.0f;
    const struct {
        uint32_t clsid;
        uint32_t source;
    } cases[] = {{0xFFFFFFFFu, knife->params ? knife->params->class_id : 0xFFFFFFFFu},
                 {0u, knife->params ? knife->params->class_id : 0xFFFFFFFFu},
                 {class_id::weapon_noob_shotgun, class_id::weapon_noob_shotgun}};
    for (const auto& c : cases) {
        m.weapon_clsid = c.clsid;
        const hit_desc h = m.make_hit(nullptr, {0.0f, 1.0f, 0.0f}, 3.0f, 1.5f, 7);
        EXPECT_FLOAT_EQ(h.power, 1.5f);
        EXPECT_FLOAT_EQ(h.impulse, 1.5f * 10.0f * 2.0f);
        EXPECT_EQ(h.source_class, c.source);
        EXPECT_EQ(h.type, 3u);
        EXPECT_EQ(h.bone, 7u);
        EXPECT_EQ(h.point[0], 0.0f) << "a strike on a body carries no point";
        EXPECT_EQ(h.flags & 1u, 1u);
    }
    // The shot's own power where the class takes the launching shot's.
    m.hit_from_shot = true;
    m.base_power = 4.0f;
    m.base_impulse = 1.0f;
    EXPECT_FLOAT_EQ(m.make_hit(nullptr, {0.0f, 1.0f, 0.0f}, 1.0f, 1.0f, 0xFFFF).power, 4.0f);
}

// A pair record from before missiles stuck reads as holding nothing.
TEST_F(msl_scene, aPairWithoutItsStickValueHoldsNothing) {
    const uint16_t steel = flight.material;
    ASSERT_NE(g_game_mtl_library.pair(steel, stone), nullptr);
    EXPECT_EQ(g_game_mtl_library.pair(steel, stone)->sticks, 1u);
    ASSERT_NE(g_game_mtl_library.pair(steel, cloth), nullptr);
    EXPECT_EQ(g_game_mtl_library.pair(steel, cloth)->sticks, 0u);
    for (const uint16_t a : {stone, steel, cloth}) {
        ASSERT_NE(g_game_mtl_library.pair(a, a), nullptr) << "the records after them were read in place";
        EXPECT_EQ(g_game_mtl_library.pair(a, a)->sticks, 0u);
    }
    ASSERT_NE(g_game_mtl_library.pair(stone, cloth), nullptr);
    EXPECT_EQ(g_game_mtl_library.pair(stone, cloth)->sticks, 0u);
}

// Sixteen hits along a frame's path, every one passed by, are traced without an allocation.
TEST_F(msl_scene, sixteenHitsAlongAPathAllocateNothing) {
    msl_box knife{create_entity(make_clsid("WEAPON_DAGGER"))};
    msl_box other{create_entity(make_clsid("WEAPON_DAGGER"))};
    ASSERT_TRUE(knife && other);
    missile_weapon& m = *knife->as_missile();
    msl_fake_rays rays;
    rays.hits.reserve(16);
    missile_strike_record struck;
    launch(m, nullptr);
    ASSERT_FALSE(m.trace({0.0f, 0.0f, 1.0f}, struck, rays)) << "a first trace with nothing on the way";
    for (int i = 16; i > 0; --i)
        rays.add(float(i) * 0.25f, stone, other.get());
    const uint64_t before = global_heap::calls_on_this_thread();
    EXPECT_FALSE(m.trace({0.0f, 0.0f, 5.0f}, struck, rays));
    EXPECT_EQ(global_heap::calls_on_this_thread(), before);
    EXPECT_EQ(m.last_pos.z, 5.0f) << "flown past every one";
}

// A launch: the throw's own speed first, then the one asked, then the class's; the direction
// spread within the class's dispersion; the flight starts tracing from the throw's place.
TEST_F(msl_scene, aLaunchTakesTheThrowsSpeedFirstAndSpreadsWithinTheDispersion) {
    msl_box knife{create_entity(make_clsid("WEAPON_DAGGER"))};
    ASSERT_TRUE(knife);
    missile_weapon& m = *knife->as_missile();
    m.params = &flight;
    flight.msl_speed = 7.0f;
    const struct {
        float thrown, asked, want;
    } speeds[] = {{12.0f, 30.0f, 12.0f}, {-1.0f, 30.0f, 30.0f}, {-1.0f, 0.0f, 7.0f}, {0.0f, -2.0f, 7.0f}};
    const vec3f from{1.0f, 2.0f, 3.0f}, fwd{0.0f, 0.0f, 1.0f}, right{1.0f, 0.0f, 0.0f};
    for (const auto& c : speeds) {
        m.note_throw(weak_ref(), from, fwd, right, c.thrown);
        const vec3f v = m.launch_flight(from, fwd, right, c.asked, {}, nullptr);
        EXPECT_FLOAT_EQ(length(v), c.want) << c.thrown << " " << c.asked;
        EXPECT_EQ(m.flying, 1);
        EXPECT_EQ(m.contact, 1);
        EXPECT_EQ(m.last_pos.z, 3.0f);
    }
    flight.fire_dispersion = 0.1f;
    bool spread = false;
    for (int i = 0; i < 20; ++i) {
        m.note_throw(weak_ref(), from, fwd, right, -1.0f);
        m.launch_flight(from, fwd, right, 10.0f, {}, nullptr);
        EXPECT_LE(std::acos(std::fmin(1.0f, m.throw_dir.z)), 0.1f + 1e-4f);
        spread = spread || m.throw_dir.z < 0.9999f;
    }
    EXPECT_TRUE(spread) << "the dispersion spreads the throws";
}

// At the snap the strike's queued hit has been dealt: a body it killed takes the missile as its pin
// on the struck bone's mover; one it left living keeps neither the missile nor a joint, and the
// missile stays where it struck instead of snapping into a stuck pose.
TEST_F(msl_scene, atTheSnapOnlyABodyTheStrikeKilledIsPinned) {
    msl_box knife{create_entity(make_clsid("WEAPON_DAGGER"))};
    ASSERT_TRUE(knife);
    missile_weapon& m = *knife->as_missile();
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "left living");
        msl_body* b = game_new<msl_body>(alignof(msl_body));
        msl_box body{b};
        b->health = killed ? 0.0f : 0.5f;
        cphysics_shell shell;
        auto* e = new shell_element;
        e->set_bone_id(2);
        ASSERT_TRUE(shell.add_element(e));
        b->shell = &shell;
        launch(m, nullptr);
        m.stuck = 0;
        m.stick_snaps = 0;
        m.pin_joint = nullptr;
        m.pin_target = body->get_self_ref();
        m.pin_bone = 2;
        m.pin_distance = 0.5f;
        matrix at = matrix::identity();
        at.m[3][2] = 3.0f;
        knife->set_transform(at, 0);
        m.finish_stick();
        EXPECT_EQ(m.pin_joint != nullptr, killed);
        EXPECT_EQ(shell.link_count(), killed ? 1u : 0u) << "the mover is the shell's link";
        EXPECT_EQ(m.stick_snaps, killed ? 1u : 0u);
        EXPECT_EQ(m.pin_target.is_alive(), killed);
        EXPECT_EQ(m.stuck, 0) << "a pin is no stuck pose";
        EXPECT_EQ(knife->world.m[3][2], 3.0f) << "left where it struck";
        EXPECT_EQ(knife->world.m[3][1], 0.0f);
        b->shell = nullptr;
        shell.clear();
    }
}

// An arrow whose step would take it past its reach ends its flight there and falls, free to be
// taken, rather than hanging in the air where its trace stopped. In flight no one takes it.
TEST_F(msl_scene, anArrowPastItsReachFallsWhereItIs) {
    msl_box shot{create_entity(class_id::helsing_arrow)};
    msl_box taker{create_entity(make_clsid("STATICPROP"))};
    ASSERT_TRUE(shot);
    ASSERT_TRUE(taker);
    arrow* a = uobject_cast<arrow>(shot.get());
    ASSERT_NE(a, nullptr);
    a->apply_throw(nullptr, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 0, 0, 90.0f);
    a->missile.params = &flight;
    ASSERT_EQ(a->missile.flying, 1);
    ASSERT_EQ(a->missile.thrown_state, 5);
    const auto take = [&](uobject* by) {
        uint32_t result = 7;
        const uint32_t answer = a->shell_query(by, 3, result, true, 0);
        EXPECT_EQ(result, 0u);
        return answer;
    };
    EXPECT_EQ(take(taker.get()), 0u) << "a flying arrow is not taken";
    // 18 m out of a 20 m reach, a 50 ms step of 4.5 m crosses it.
    matrix at = matrix::identity();
    at.m[3][2] = 18.0f;
    a->set_transform(at, 0);
    a->missile.last_pos = {0.0f, 0.0f, 18.0f};
    const test_support::log_recorder log;
    g_engine.timer.game_ms = a->last_step + 50;
    matrix m = a->world;
    a->update(g_engine.timer.game_ms, m);
    EXPECT_EQ(a->missile.flying, 0);
    EXPECT_EQ(a->missile.thrown_state, 0);
    EXPECT_TRUE(log.contains("* [arrow] " + std::to_string(a->id) + " fell at ")) << "its fall is told";
    EXPECT_EQ(take(nullptr), 0u) << "no one asks";
    EXPECT_EQ(take(taker.get()), 1u) << "at rest it is taken";
}

// A knife that does not stick, struck into a living body, bounces off its surface at three tenths
// of its speed, unless its class never bounces off bodies or it barely moves; the strike ends the
// flight either way.
TEST_F(msl_scene, aKnifeThatDoesNotStickBouncesOffALivingBodyAndEndsItsFlight) {
    msl_box knife{create_entity(make_clsid("WEAPON_DAGGER"))};
    ASSERT_TRUE(knife);
    missile_weapon& m = *knife->as_missile();
    msl_body* b = game_new<msl_body>(alignof(msl_body));
    msl_box body{b};
    b->health = 100.0f;
    b->model = ref_ptr<render_model>(new render_model);
    flight.can_attach = false;
    const struct {
        const char* what;
        bool no_bounce;
        vec3f before, after;
    } cases[] = {
        {"mirrored at three tenths", false, {0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -3.0f}},
        {"a class that never bounces", true, {0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, 10.0f}},
        {"too slow to bounce", false, {0.0f, 0.0f, 0.005f}, {0.0f, 0.0f, 0.005f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        launch(m, nullptr);
        m.hits_dealt = 0;
        m.no_actor_bounce = c.no_bounce;
        msl_fake_rays rays;
        rays.add(2.0f, stone, b);
        vec3f v = c.before;
        m.own_velocity = &v;
        missile_strike_record struck;
        EXPECT_TRUE(m.trace({0.0f, 0.0f, 5.0f}, struck, rays));
        m.own_velocity = nullptr;
        EXPECT_EQ(m.flying, 0);
        EXPECT_TRUE(struck.hit);
        EXPECT_FALSE(struck.stuck);
        EXPECT_EQ(m.hits_dealt, 1u);
        EXPECT_NEAR(v.x, c.after.x, 1e-5f);
        EXPECT_NEAR(v.z, c.after.z, 1e-5f);
        EXPECT_EQ(calls.size(), 0u) << "nothing to snap";
    }
    m.no_actor_bounce = false;
}
