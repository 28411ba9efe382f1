// The bullet manager's flights over a fixture's surfaces (a 5 cm plank and a half-metre wall across
// the shot's line), the impact computation's falloff, head factor and piercing, the settings file,
// the hit descriptions of bullets and the area hits' stages.
#include "core/archive/archive_stream.h"
#include "core/containers/u_vector.h"
#include "core/crc/crc32.h"
#include "core/refs/weak_link.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "game/level/game_mtl_library.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/entity/entity_classes.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "game/tests/test_entity.h"
#include "game/weapons/bullets/area_hits.h"
#include "game/weapons/bullets/bullet_desc.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/weapons/weapon_parts.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"
#include "urender/front/crender.h"
#include "urender/particles/particle_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Planes across +z: each a slab between z0 and z1 whose faces the ray reports (the exit unless
// entry_only), owned by an entity or by the level.
struct slab {
    // A ray along +z enters at z0 and leaves at z1. Setting z0 above z1 puts the exit ahead of the
    // entry, which the plank and wall test makes use of.
    float z0, z1;
    // With an empty reference the slab belongs to the level, and surface_material() reports
    // is_object as false.
    weak_ref owner;
    int16_t part;
};

// Answers a flight's ray queries from a list of slabs. query() writes a slab's index into the
// hit's part and surface_material() looks the material up by that index, so slabs and materials
// must be kept in the same order. Slabs have no sideways bounds, and a ray that does not go
// towards +z meets nothing.
struct slab_rays final : bullet_ray_source {
    std::vector<slab> slabs;
    std::vector<uint16_t> materials; // one per slab
    // Tells a frame that flew from one whose time was only carried over: without a step there is
    // no query.
    uint32_t queries = 0;
    bool report_exits = false; // exit faces even when the flight asks for entries only
    void query(const vec3f& origin, const vec3f& direction, float length, bool entry_only, const weak_ref&,
               u_vector<flight_hit>& out) override {
        // Counted ahead of the early return, so a query that can meet nothing still counts as a
        // step.
        ++queries;
        if (direction.z <= 0.0f) return;
        // Hits come out in slab order, each entry before its exit, and not by distance. A flight
        // that needs the nearest face first has to order them itself.
        for (uint32_t i = 0; i < slabs.size(); ++i) {
            const slab& s = slabs[i];
            // Dividing by direction.z turns a gap in z into a distance along a unit ray: from z =
            // 1 with direction.z = 0.5, a face at z = 3 is 4 m away.
            const float in = (s.z0 - origin.z) / direction.z, exit = (s.z1 - origin.z) / direction.z;
            flight_hit h;
            h.object = s.owner;
            // Points into the vector, so the slabs must all be in place before the flight whose
            // hits are looked at.
            h.form = &slabs[i];
            h.part = int16_t(i);
            // Both limits are included: a face right at the origin or exactly at the ray's end is
            // reported.
            if (in >= 0.0f && in <= length) {
                h.distance = in;
                h.normal = {0, 0, -1};
                out.push_back(h);
            }
            if ((!entry_only || report_exits) && exit >= 0.0f && exit <= length) {
                h.distance = exit;
                // Besides the distance, the sign of the normal is all that tells an exit from an
                // entry in these hits: entries face back at the shooter, exits point along the
                // flight.
                h.normal = {0, 0, 1};
                out.push_back(h);
            }
        }
    }
    uint16_t surface_material(const flight_hit& hit, bool& is_object) override {
        is_object = hit.object.is_alive();
        // A slab without an entry in materials gives 0xFFFF, the same value the settings test
        // expects for a material name the library does not know.
        return hit.part >= 0 && uint32_t(hit.part) < materials.size() ? materials[uint32_t(hit.part)]
                                                                      : 0xFFFF;
    }
};

// A bullet of 100 m/s, power 1 and impulse 10, flying +z from the origin over a 1000 m range
// without falloff.
bullet plain_bullet() {
    bullet b;
    b.values[bullet::v_power] = 1.0f;
    b.values[bullet::v_impulse] = 10.0f;
    // A falloff of 1 keeps the whole value at the far distance, so neither power nor impulse
    // depends on how far the bullet flew unless a test lowers these.
    b.values[bullet::v_power_falloff] = 1.0f;
    b.values[bullet::v_impulse_falloff] = 1.0f;
    b.values[bullet::v_speed] = 100.0f;
    b.values[bullet::v_head_coef] = 1.0f;
    // The near and far distances are fractions of v_fire_distance, not metres. With 0 and 1 the
    // falloff would run over the whole range; the falloff test uses 10/110 of 110 m to get a near
    // distance of 10 m.
    b.values[bullet::v_fire_distance_min] = 0.0f;
    b.values[bullet::v_fire_distance_max] = 1.0f;
    b.values[bullet::v_fire_distance] = 1000.0f;
    b.values[bullet::v_pierce] = 1.0f;
    // Index 0 is "default" in the library that materials_scope loads, the one projectile described
    // there.
    b.material = 0;
    return b;
}

// The view stands 100 m to the side and looks away from the bullets' line, so flights run under
// the rules for bullets away from the view, where short frames are carried over.
bullet_frame frame_of(float dt) {
    bullet_frame f;
    f.dt = dt;
    f.view_position = {100, 0, 0};
    f.view_direction = {1, 0, 0};
    return f;
}

// The process's materials: a plain projectile ("default"), wood that lets 40 % of a bullet on and
// concrete that stops it, each with marks and a sound.
struct materials_scope {
    // Writes a material library as typed-data text, compiles it in memory and loads it into the
    // process-wide g_game_mtl_library. If any step fails, loaded ends false, and the tests that
    // need the materials for a flight assert it before they fire.
    materials_scope() {
        std::string t =
            "data \"scripts\\\\materials.bin\" {\ncommon : section {\n"
            "marks_texture : texture, str_shared = \"fx\\\\marks\"\nmarks_frame_width : u16 = 32\n"
            "marks_frame_height : u16 = 16\n}\nmaterials : array \"rec_%04d\" {\n";
        // The order fixes the indices that the tests write as bare numbers: 0 default, 1 wood, 2
        // concrete. Inserting a name before the end would shift them.
        for (const char* n : {"default", "wood", "concrete"})
            t += std::string("{\nname : name = \"") + n +
                 "\"\nph_friction : fp32 = 1\nph_damping : fp32 = 1\nph_spring : fp32 = 1\n"
                 "cl_dmg_factor : fp32 = 1\nvs_transp_factor : fp32 = 0\n}\n";
        t += "}\npairs : array \"rec_%04d\" {\n}\nbullets : array \"rec_%04d\" {\n{\nname : name = "
             "\"default\"\ndescs : array \"rec_%04d\" {\n";
        // The impact test stops a plain bullet at a factor of 0.39 and lets it on at 0.4, so wood
        // passes 40 % of it and concrete with 0.2 ends the flight. The shoot distance is 0 for all
        // three, which leaves the slab's thickness out of the result.
        const struct {
            const char* id;
            float factor;
        } descs[] = {{"default", 1.0f}, {"wood", 0.4f}, {"concrete", 0.2f}};
        for (const auto& d : descs)
            t += std::string("{\nid : stringz = \"") + d.id +
                 "\"\nai_sound_type : u32 = 2\nshoot_factor : fp32 = " + std::to_string(d.factor) +
                 "\nshoot_dist : fp32 = 0\npenetrable : bool = false\nparticles : str_array16 = "
                 "[\"hit\"]\nsounds : sound = \"hit\"\nmarks : tex_frame, u_vector<u16> = [1, 2]\n"
                 "marks_size : fp32 = 0.1\naligned : bool = true\n}\n";
        t += "}\n}\n}\nmelees : array \"rec_%04d\" {\n}\nsteps : array \"rec_%04d\" {\n}\n}\n";
        std::vector<content::typed_data_file> files;
        content::error err;
        // An empty file list counts as a failure as well, since files[0] is read right after.
        loaded = content::compile_typed_data(t, "fixture", true, files, err) && !files.empty();
        EXPECT_TRUE(loaded) << err.text();
        if (!loaded) return;
        // The reader is handed the bytes by pointer; files is declared earlier and so outlives it.
        ref_ptr<archive_stream> a =
            archive_reader_create({}, files[0].bytes.data(), uint32_t(files[0].bytes.size()));
        loaded = a && g_game_mtl_library.load(*a);
        EXPECT_TRUE(loaded);
    }
    // Clears the one shared library, so two scopes must not overlap: the end of the first would
    // empty it under the second.
    ~materials_scope() { g_game_mtl_library.clear(); }
    bool loaded = false;
};

// Puts a level of its own into g_level for the length of a test. Tests declare it ahead of the
// bullet manager and the entities, so it ends after them.
struct level_scope {
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved = g_level;
    level_scope() { g_level = level; }
    ~level_scope() {
        // The old level goes back before the delete, so g_level does not point at a freed level at
        // any moment.
        g_level = saved;
        delete level;
    }
};

TEST(bullet_impact, theFalloffAndTheHeadFactorFollowTheDistanceAlongTheFlight) {
    // Shoot factor 1 with no shoot distance: the surface takes nothing away, so distance and head
    // factor alone decide the numbers.
    const impact_surface soft{1.0f, 0.0f};
    // Worked for the second row, at 60 m between 10 m and 110 m: (60 - 10) / 100 = 0.5. The
    // falloff goes from 1 to 0.5 and gives 0.75, the head factor goes from 2 to 1 and gives 1.5.
    // Power is 0.75 * 1.5 = 1.125 and impulse 10 * 0.75 = 7.5, as the head factor does not touch
    // the impulse.
    const struct {
        float travelled, entry;
        bool head;
        float power, impulse;
        const char* what;
    } cases[] = {
        {0.0f, 10.0f, true, 2.0f, 10.0f, "at the near distance: full power and the whole head factor"},
        {0.0f, 60.0f, true, 0.75f * 1.5f, 7.5f, "half way: the falloffs and the head factor half way"},
        {100.0f, 20.0f, true, 0.5f, 5.0f, "beyond the far distance: the falloff alone, the head counts 1"},
        {0.0f, 5.0f, false, 1.0f, 10.0f, "inside the near distance, a body hit"},
    };
    for (const auto& c : cases) {
        bullet b = plain_bullet();
        b.values[bullet::v_fire_distance] = 110.0f;
        // Written as a fraction of the 110 m range set above, which puts the near distance at 10 m
        // and the far one, at 1, at 110 m.
        b.values[bullet::v_fire_distance_min] = 10.0f / 110.0f;
        b.values[bullet::v_fire_distance_max] = 1.0f;
        b.values[bullet::v_power_falloff] = 0.5f;
        b.values[bullet::v_impulse_falloff] = 0.5f;
        b.values[bullet::v_head_coef] = 2.0f;
        // The falloff counts the whole way flown, earlier steps plus the entry distance in this
        // one. The third row has 100 + 20 = 120 m, past the far distance, where the factors stay
        // at their end values.
        b.travelled = c.travelled;
        const impact_result r = bullet_impact(b, c.entry, 0.0f, c.head, soft);
        EXPECT_NEAR(r.power, c.power, 1e-4f) << c.what;
        EXPECT_NEAR(r.impulse, c.impulse, 1e-4f) << c.what;
    }
}

TEST(bullet_impact, whatGoesOnThroughASurfaceFollowsItsShootFactorAndThickness) {
    // Where a shoot distance is given, the loss grows with the thickness: 0.05 m of 0.1 m is half,
    // so half of the loss 1 - 0.5 is taken and 0.75 is left. For 0.01 m it is a tenth of that
    // loss, leaving 0.95. Without a shoot distance the factor is what is left, however thick the
    // slab.
    const struct {
        uint8_t shoot_through;
        float shoot_factor, shoot_dist, thickness;
        float left;
        bool exit;
        const char* what;
    } cases[] = {
        {0, 0.39f, 0.0f, 0.0f, 0.0f, false, "0.39 stops a bullet that does not shoot through"},
        {0, 0.4f, 0.0f, 0.0f, 0.4f, false, "0.4 lets it on at 40 %"},
        {1, 0.5f, 0.1f, 0.0999f, 0.0f, false, "thicker than 0.999 of the shoot distance stops"},
        {1, 0.5f, 0.1f, 0.05f, 0.75f, true, "half the shoot distance: half the loss, out the back"},
        {1, 0.5f, 0.1f, 0.01f, 0.95f, false, "a centimetre has no exit"},
        {1, 0.7f, 0.0f, 0.3f, 0.7f, false, "without a shoot distance the factor alone"},
    };
    for (const auto& c : cases) {
        bullet b = plain_bullet();
        b.shoot_through = c.shoot_through;
        // A copy, because bullet_impact() changes the bullet it is given: what goes on is written
        // into b, while the returned result describes the hit on the surface.
        const vec3f before = b.position;
        const impact_result r =
            bullet_impact(b, 1.0f, c.thickness, false, impact_surface{c.shoot_factor, c.shoot_dist});
        EXPECT_FLOAT_EQ(r.power, 1.0f) << c.what << ": the hit itself carries the whole power";
        EXPECT_NEAR(b.power(), c.left, 1e-4f) << c.what;
        // Impulse is cut by the same share as power, so a row with 0.75 left keeps 7.5 of the 10.
        EXPECT_NEAR(b.values[bullet::v_impulse], 10.0f * c.left, 1e-3f) << c.what;
        // An exit is expected in one row only: it needs a shoot distance, a bullet that is not
        // stopped and more than a centimetre of thickness. The 0.3 m slab has no shoot distance
        // and so no exit.
        EXPECT_EQ(r.exit, c.exit) << c.what;
        EXPECT_EQ(b.position.z > before.z, c.left >= 1e-7f) << c.what << ": a bullet that goes on moves past";
    }
}

TEST(bullet_flight, aStepPastTheRangeEndsJustBeyondItAndTellsOfTheMissWhenNothingWasHit) {
    level_scope scope;
    bullet_manager m;
    slab_rays rays;
    bullet b = plain_bullet();
    // At 100 m/s the 0.1 s step would cover 10 m. The flight cuts it one millimetre past the
    // range, hence the 5.001 m expected for both the way flown and the position.
    b.values[bullet::v_fire_distance] = 5.0f;
    u_vector<bullet_hit> hits;
    bool missed = false;
    EXPECT_FALSE(m.fly(b, frame_of(0.1f), rays, hits, missed)) << "10 m of flight past a 5 m range";
    EXPECT_NEAR(b.travelled, 5.001f, 1e-5f);
    EXPECT_NEAR(b.position.z, 5.001f, 1e-5f);
    EXPECT_TRUE(missed);
    EXPECT_TRUE(hits.empty());

    rays.slabs.push_back(slab{2.0f, 2.5f, weak_ref(), 0});
    rays.materials = {1};
    // A fresh bullet, since the first one has used up its range.
    bullet c = plain_bullet();
    c.values[bullet::v_fire_distance] = 5.0f;
    EXPECT_FALSE(m.fly(c, frame_of(0.1f), rays, hits, missed));
    // missed still holds true from the first flight, so this also shows that fly() writes the flag
    // each time instead of only setting it. The return value cannot tell the two flights apart,
    // being false for both.
    EXPECT_FALSE(missed) << "the last step hit something";
    ASSERT_EQ(hits.size(), 1u);
}

// Follows one bullet's time_carry over several frames, then a second bullet that is held back by
// its distance from the shooter. Each expected way is time flown times 100 m/s.
TEST(bullet_flight, framesTooShortAreCarriedAwayFromTheViewAndAStepNeverExceedsASecond) {
    level_scope scope;
    bullet_manager m;
    slab_rays rays;
    u_vector<bullet_hit> hits;
    bool missed = false;
    bullet b = plain_bullet();
    // True means that the bullet is still flying, even though this frame did not move it.
    EXPECT_TRUE(m.fly(b, frame_of(0.02f), rays, hits, missed));
    EXPECT_EQ(rays.queries, 0u) << "0.02 s away from the view: no step";
    EXPECT_FLOAT_EQ(b.time_carry, 0.02f);
    // The carried 0.02 s is added to the new 0.02 s, and the step of 0.04 s covers 4 m. The carry
    // then goes back to 0, or the time would be flown twice.
    EXPECT_TRUE(m.fly(b, frame_of(0.02f), rays, hits, missed));
    EXPECT_EQ(rays.queries, 1u) << "0.04 s gathered";
    EXPECT_NEAR(b.travelled, 4.0f, 1e-4f);
    EXPECT_FLOAT_EQ(b.time_carry, 0.0f);
    EXPECT_TRUE(m.fly(b, frame_of(5.0f), rays, hits, missed));
    // Of the 5 s only one is flown: 4 m + 100 m = 104 m.
    EXPECT_NEAR(b.travelled, 104.0f, 1e-3f) << "a long frame flies one second";

    // Near its shooter a bullet waits for a step that carries it past the tracer distance.
    auto shooter = std::make_unique<test_entity>();
    bullet close = plain_bullet();
    close.initiator.set_object(shooter.get());
    // The bullet above flew a step of only 0.04 s, so a frame of 0.1 s is long enough by itself.
    // What holds this one back is the 10 m it would reach, short of the 20 m set here.
    close.values[bullet::v_tracer_min_dist] = 20.0f;
    EXPECT_TRUE(m.fly(close, frame_of(0.1f), rays, hits, missed));
    EXPECT_FLOAT_EQ(close.travelled, 0.0f) << "10 m within 20 m of the shooter";
    EXPECT_FLOAT_EQ(close.time_carry, 0.1f);
    // 0.1 s carried plus 0.15 s makes 25 m, past the 20 m, so the whole gathered time is flown in
    // a single step.
    EXPECT_TRUE(m.fly(close, frame_of(0.15f), rays, hits, missed));
    EXPECT_NEAR(close.travelled, 25.0f, 1e-3f);
}

// Sends one bullet through wood into concrete in a single 10 m step and checks the order, the
// owners and the power of the hits.
TEST(bullet_flight, aPlankAndAWallMakeTwoHitsWhoseRemainingPowerFollowsTheirMaterials) {
    level_scope scope;
    materials_scope materials;
    bullet_manager m;
    slab_rays rays;
    ASSERT_TRUE(materials.loaded);
    auto plank = std::make_unique<test_entity>(), wall = std::make_unique<test_entity>();
    rays.slabs = {slab{3.0f, 3.05f, plank->get_self_ref(), 0}, slab{3.2f, 3.7f, wall->get_self_ref(), 1},
                  slab{1.0f, 1.0f, weak_ref(), 2}};
    // One material for each slab in the same order: the plank is wood, the wall and the level's
    // slab are concrete.
    rays.materials = {1, 2, 2};
    // An exit face of the level's ahead of any entry opens nothing. The plank lets 40 % on, the
    // wall stops the rest.
    rays.slabs[2].z0 = 10.0f, rays.slabs[2].z1 = 0.5f;
    // Makes query() hand over exit faces even to a flight that asks for entries only. The exit at
    // 0.5 m is then the nearest face of all, and the count of two hits shows that it is passed
    // over.
    rays.report_exits = true;
    bullet b = plain_bullet();
    u_vector<bullet_hit> hits;
    bool missed = false;
    EXPECT_FALSE(m.fly(b, frame_of(0.1f), rays, hits, missed)) << "the wall stops it";
    // Fatal, because the lines below index both hits.
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].hit_object.get<uobject>(), plank.get());
    EXPECT_FLOAT_EQ(hits[0].impact_power, 1.0f);
    EXPECT_NEAR(hits[0].entry.position.z, 3.0f, 1e-5f);
    EXPECT_EQ(hits[1].hit_object.get<uobject>(), wall.get());
    // The wall is struck with what the plank let through, 1 * 0.4, while the first hit carried the
    // full 1.
    EXPECT_NEAR(hits[1].impact_power, 0.4f, 1e-5f);
    EXPECT_TRUE(hits[0].is_object && hits[1].is_object);
    EXPECT_EQ(hits[0].material, 1u);
    EXPECT_FALSE(missed);
}

// What the level's frame pass hands the renderer of its timed visuals.
struct recorded_visuals final : timed_visuals::sink {
    // Kept as copies, so the tests can read them after the frame pass has ended.
    std::vector<timed_visual> drawn;
    void draw(const timed_visual& v) override { drawn.push_back(v); }
};

// A long flight's first hit leaves a trail owned by the weapon, from where the bullet came to the
// hit, its cross-section the ammunition's beginning scale; a short flight, later hits of the same
// bullet and ammunition without a trail mesh or time leave none.
TEST(bullet_flight, onlyTheFirstHitAfterTwentyMetresOfFlightLeavesATrail) {
    level_scope scope;
    materials_scope materials;
    ASSERT_TRUE(materials.loaded);
    const struct {
        const char* name;
        float first_z;  // the plank that lets 40 % on
        float second_z; // the wall behind it
        bool mesh;
        uint32_t time;
        float trail_to; // where the trail ends; 0: no trail
    } cases[] = {
        {"past 20 m", 25.0f, 27.0f, true, 600, 25.0f},
        {"within 20 m, the wall past it", 10.0f, 25.0f, true, 600, 0.0f},
        {"without a mesh", 25.0f, 27.0f, false, 600, 0.0f},
        {"without a time", 25.0f, 27.0f, true, 0, 0.0f},
    };
    auto weapon = std::make_unique<test_entity>();
    ref_ptr<render_model> mesh{new render_model};
    for (const auto& c : cases) {
        // A new manager for each case starts the trails counter at 0. The visuals belong to the
        // level and are shared by the cases, so each case has to leave them empty.
        bullet_manager m;
        slab_rays rays;
        rays.slabs = {slab{c.first_z, c.first_z + 0.05f, weak_ref(), 0},
                      slab{c.second_z, c.second_z + 0.5f, weak_ref(), 1}};
        rays.materials = {1, 2};
        // Mesh, time and scales are set on the bullet itself, as fly() is called directly here and
        // no ammunition description is involved.
        bullet b = plain_bullet();
        b.weapon.set_object(weapon.get());
        if (c.mesh) b.trail_mesh = mesh;
        b.trail_time = c.time;
        b.trail_beg_scale = {0.01f, 0.02f};
        b.trail_end_scale = {0.1f, 0.2f};
        u_vector<bullet_hit> hits;
        bool missed = false;
        // 0.3 s at 100 m/s is 30 m, enough to pass both slabs in one step, so the first hit and
        // the later one come from the same call.
        m.fly(b, frame_of(0.3f), rays, hits, missed);
        ASSERT_EQ(hits.size(), 2u) << c.name;
        recorded_visuals out;
        // Time 0 lies before the trail's end, so this pass draws it without retiring it.
        g_level->visuals.frame_pass(&out, 0);
        if (c.trail_to == 0.0f) {
            EXPECT_TRUE(out.drawn.empty()) << c.name;
            EXPECT_EQ(m.trails.load(), 0u) << c.name;
            continue;
        }
        ASSERT_EQ(out.drawn.size(), 1u) << c.name << ": the wall's hit makes no second trail";
        const timed_visual& t = out.drawn[0];
        EXPECT_EQ(t.owner.get<uobject>(), weapon.get());
        EXPECT_EQ(t.visual.get(), mesh.get());
        EXPECT_EQ(t.duration, 600u);
        // Column 3 holds the translation, so m[2][3] is the z where the trail starts. The z axis
        // carries the length in m[2][2]: 25 for a hit 25 m away.
        EXPECT_NEAR(t.transform.m[2][3], 0.0f, 1e-4f) << "from the start of the flight";
        EXPECT_NEAR(t.transform.m[2][2], c.trail_to, 1e-3f) << "stretched to the hit along the flight";
        const vec3f scale = t.scale();
        // Checking the product, 0.01 * 0.02 = 0.0002, leaves open which of the two cross axes gets
        // which scale.
        EXPECT_NEAR(scale.x * scale.y, 0.01f * 0.02f, 1e-6f) << "the beginning cross-section";
        // Drawn a last time when its time is up, then gone.
        const uint32_t end = g_engine.timer.game_ms + 600;
        recorded_visuals last, gone;
        // Both passes are given the same time: the first draws the trail and drops it, the second
        // finds nothing. That also clears the level's list for the next case.
        g_level->visuals.frame_pass(&last, end);
        g_level->visuals.frame_pass(&gone, end);
        EXPECT_EQ(last.drawn.size(), 1u) << c.name;
        EXPECT_TRUE(gone.drawn.empty()) << c.name;
    }
}

// A round without a tracer model but with tracer particles asks the renderer for them when it is
// fired near the view and away from its shooter; particles the renderer cannot make are named in
// one error line, and the shot flies all the same.
struct tracer_particles_render : crender {
    // An effect that merely exists: it calls itself playing and alive for as long as it is held,
    // and its controls do nothing.
    struct effect final : particle_effect {
        str_shared own{"tracer_sparks"};
        const str_shared& name() const override { return own; }
        bool is_playing() const override { return true; }
        bool is_finished() const override { return false; }
        bool is_alive() const override { return true; }
        void start(const matrix&, const vec3f&, bool) override {}
        void restart(const matrix&) override {}
        void stop(uint32_t) override {}
        void set_emitter(const matrix&, const vec3f&, const vec3f&, bool) override {}
        float radius() const override { return 0.1f; }
        uint32_t lifetime() const override { return 100; }
    };
    std::vector<std::string> asked;
    ref_ptr<particle_effect> create_particles(const str_shared& name) override {
        // Noted before the name is checked, so a request that fails counts as asked for too.
        asked.push_back(name.c_str());
        // An empty reference tells the caller that the particles cannot be made, and that answer
        // is what has to lead to the error line.
        if (std::string(name.c_str()) != "tracer_sparks") return {};
        return ref_ptr<particle_effect>(new effect);
    }
};

TEST(bullet_tracers, tracerParticlesAreAskedForNearTheViewAndAMissingSetIsNamedOnce) {
    level_scope scope;
    auto shooter = std::make_unique<test_entity>();
    // The rows far from the view, near the shooter and with a tracer model name particles that
    // cannot be made, so a stray request would show twice: in the list of names asked for and in
    // the log.
    const struct {
        const char* name;
        const char* particles;
        float view_x;
        bool model, from_shooter, asked, logged;
    } cases[] = {
        {"known particles near the view", "tracer_sparks", 0.0f, false, false, true, false},
        {"unknown particles near the view", "no_such_sparks", 0.0f, false, false, true, true},
        {"far from the view", "no_such_sparks", 100.0f, false, false, false, false},
        {"within the shooter's distance", "no_such_sparks", 0.0f, false, true, false, false},
        {"a round with its tracer model", "no_such_sparks", 0.0f, true, false, false, false},
        {"no particles named", "", 0.0f, false, false, false, false},
    };
    tracer_particles_render render;
    crender* saved_render = g_render;
    // Renderer and view are globals put back by hand after the loop. Checks inside the loop must
    // therefore stay EXPECT: a fatal ASSERT would return early and leave g_render pointing at a
    // dead local.
    g_render = &render;
    const vec3f saved_position = g_engine.view.position, saved_direction = g_engine.view.direction;
    ref_ptr<render_model> mesh{new render_model};
    for (const auto& c : cases) {
        // One renderer serves all the cases, so its list must be emptied or earlier requests would
        // be counted again.
        render.asked.clear();
        g_engine.view.position = {c.view_x, 0, 0};
        g_engine.view.direction = {0, 0, 1};
        bullet_manager m;
        // The shot starts 2 m from a view at x = 0, within this radius, and about 100 m from a
        // view at x = 100, well outside it.
        m.settings().tracer_radius = 5.0f;
        weapon_bullet_params params;
        for (uint32_t i = 0; i < bullet::value_count; ++i)
            params.values[i] = plain_bullet().values[i];
        // The shot starts at z = 2 and the shooter is at the origin. Two metres are less than
        // these five, so the row with a shooter must not ask for particles.
        params.values[bullet::v_tracer_min_dist] = 5.0f;
        bullet_desc desc;
        // With these k_ factors at 1 the ammunition leaves the weapon's values as they are, and
        // the shot flies with plain_bullet()'s numbers.
        desc.k_power = desc.k_impulse = desc.k_power_falloff = desc.k_impulse_falloff = desc.k_speed = 1.0f;
        desc.k_head_coef = desc.k_fire_distance_min = desc.k_fire_distance_max = desc.k_fire_distance = 1.0f;
        desc.k_pierce = desc.k_tracer_scale_xy = desc.k_tracer_scale_z = desc.k_tracer_min_dist = 1.0f;
        desc.flags = 0x3;
        desc.bullet_particles = str_shared(c.particles);
        if (c.model) desc.tracer_mesh = mesh;
        // Without a shooter there is no distance to keep, so those rows are decided by the view,
        // the model and the name alone.
        const weak_ref from = c.from_shooter ? shooter->get_self_ref() : weak_ref();
        // Created right before the shot, so that it records the lines of this shot and not those
        // of the setup.
        test_support::log_recorder log;
        m.fire({0, 0, 2}, {0, 0, 1}, params, desc, from, weak_ref(), 0, true);
        EXPECT_EQ(render.asked.size(), c.asked ? 1u : 0u) << c.name;
        // The check above does not stop the test, so the list is tested again before its first
        // element is read.
        if (c.asked && !render.asked.empty()) {
            EXPECT_EQ(render.asked[0], c.particles) << c.name;
        }
        const std::string line = std::string("!failed to load tracer particles [") + c.particles + "]";
        EXPECT_EQ(log.contains(line.c_str()), c.logged) << c.name;
        EXPECT_EQ(m.fired_count(), 1u) << c.name << ": the shot flies all the same";
    }
    // Restored after the last case, before the local renderer goes out of scope.
    g_engine.view.position = saved_position;
    g_engine.view.direction = saved_direction;
    g_render = saved_render;
}

// The tracers of the waiting bullets go to the renderer with the shot's scales along its flight,
// unless the view is far, the round is no tracer round, it is still within its distance of the
// shooter, it has no model, or it is the player's shot that has not left the weapon yet.
TEST(bullet_tracers, aTracerIsDrawnAlongItsFlightNearTheViewAndAwayFromItsShooter) {
    level_scope scope;
    auto shooter = std::make_unique<test_entity>();
    ref_ptr<render_model> mesh{new render_model};
    // Each row after the first changes one condition of the drawn case, so a failing row names the
    // condition that was not applied.
    const struct {
        const char* name;
        float view_x;  // the view looks along +z from x
        uint8_t flags; // the ammunition's
        bool model;
        bool from_shooter; // fired by the shooter at the origin
        bool player_shot;  // the player's shot, still in the weapon's frame
        bool drawn;
    } cases[] = {
        {"near the view", 0.0f, 0x3, true, false, false, true},
        {"far from the view", 100.0f, 0x3, true, false, false, false},
        {"no tracer round", 0.0f, 0x2, true, false, false, false},
        {"no model", 0.0f, 0x3, false, false, false, false},
        {"within the shooter's distance", 0.0f, 0x3, true, true, false, false},
        {"not yet out of the weapon", 0.0f, 0x3, true, false, true, false},
    };
    for (const auto& c : cases) {
        bullet_manager m;
        m.settings().tracer_radius = 5.0f;
        weapon_bullet_params params;
        for (uint32_t i = 0; i < bullet::value_count; ++i)
            params.values[i] = plain_bullet().values[i];
        // The drawn matrix must show these two numbers again: 0.5 across the flight and 3 along
        // it.
        params.values[bullet::v_tracer_scale_xy] = 0.5f;
        params.values[bullet::v_tracer_scale_z] = 3.0f;
        params.values[bullet::v_tracer_min_dist] = 5.0f;
        bullet_desc desc;
        desc.k_power = desc.k_impulse = desc.k_power_falloff = desc.k_impulse_falloff = desc.k_speed = 1.0f;
        desc.k_head_coef = desc.k_fire_distance_min = desc.k_fire_distance_max = desc.k_fire_distance = 1.0f;
        desc.k_pierce = desc.k_tracer_scale_xy = desc.k_tracer_scale_z = desc.k_tracer_min_dist = 1.0f;
        // The rows differ in bit 0 only: 0x3 is drawn and 0x2 is not, so that bit is what makes a
        // tracer round here.
        desc.flags = c.flags;
        if (c.model) desc.tracer_mesh = mesh;
        const weak_ref from = c.from_shooter ? shooter->get_self_ref() : weak_ref();
        // Only the player's shot names something it is fired with and passes false as the last
        // argument of fire(). Nothing else separates that row from the drawn one.
        const weak_ref with = c.player_shot ? shooter->get_self_ref() : weak_ref();
        m.fire({0, 0, 2}, {0, 0, 1}, params, desc, from, with, 0, !c.player_shot);
        // No flight is dispatched between the shot and the drawing, so the tracer is expected
        // where the shot began, at z = 2.
        m.copy_for_render();
        bullet_frame view;
        view.view_position = {c.view_x, 0, 0};
        view.view_direction = {0, 0, 1};
        std::vector<matrix_43T> drawn;
        const uint32_t n = m.draw_tracers(
            view,
            [](void* out, render_model* model, const matrix_43T& t) {
                EXPECT_NE(model, nullptr);
                // The lambda captures nothing and gets its list through the untyped pointer, so
                // this cast must match the type of the variable passed as &drawn.
                static_cast<std::vector<matrix_43T>*>(out)->push_back(t);
            },
            &drawn);
        // The returned number must agree with the calls actually made, also when it is 0.
        EXPECT_EQ(n, drawn.size()) << c.name;
        // Fatal, as drawn[0] is read below. Nothing here is restored by hand, so an early return
        // does no harm: level_scope puts the level back itself.
        ASSERT_EQ(drawn.size(), c.drawn ? 1u : 0u) << c.name;
        if (!c.drawn) continue;
        const matrix_43T& t = drawn[0];
        EXPECT_NEAR(t.m[2][2], 3.0f, 1e-5f) << "the length along the flight";
        EXPECT_NEAR(t.m[2][3], 2.0f, 1e-5f) << "at the bullet";
        // The tracer may be turned about its line of flight, which spreads the cross scale over
        // several elements. The length of each column does not change with that turn, so it is
        // what gets compared with 0.5.
        for (int axis = 0; axis < 2; ++axis)
            EXPECT_NEAR(std::sqrt(t.m[0][axis] * t.m[0][axis] + t.m[1][axis] * t.m[1][axis] +
                                  t.m[2][axis] * t.m[2][axis]),
                        0.5f, 1e-5f);
    }
}

// Shots on an NPC that counts the shooter a friend (the same team, other than 5) deliver nothing;
// the others' shots reach it, by the next frame's pass over the flights' records.
struct bullet_friends : game_test::factory_fixture {};

TEST_F(bullet_friends, anNpcCountingTheShooterAFriendTakesNothingOfItsShots) {
    struct team_case {
        const char* name;
        uint8_t npc, shooter;
        bool delivered;
    };
    // Equal numbers are not enough to be friends: 1 with 1 blocks the hit, while 0 with 0 and 5
    // with 5 let it through.
    const team_case cases[] = {{"one team", 1, 1, false},
                               {"two teams", 1, 2, true},
                               {"no team", 0, 0, true},
                               {"team 5 is nobody's friend", 5, 5, true}};
    level_scope scope;
    materials_scope materials;
    ASSERT_TRUE(materials.loaded);
    for (const team_case& c : cases) {
        // Held by count, as a level holds them: the hit pass takes its own reference.
        ref_ptr<uobject> npc(create_entity(make_clsid("NPC"))), shooter(create_entity(make_clsid("NPC")));
        ASSERT_TRUE(npc && shooter) << c.name;
        uobject_cast<centity>(npc.get())->friend_type = c.npc;
        uobject_cast<centity>(shooter.get())->friend_type = c.shooter;
        // delivered_hits and friend_hits are counted by the manager, so a new one for each row
        // starts both at 0.
        bullet_manager m;
        slab_rays rays;
        rays.slabs = {slab{3.0f, 3.4f, npc->get_self_ref(), 0}};
        // Concrete stops the bullet, so the NPC's slab gives exactly one record and nothing flies
        // on.
        rays.materials = {2};
        weapon_bullet_params params;
        for (uint32_t i = 0; i < bullet::value_count; ++i)
            params.values[i] = plain_bullet().values[i];
        bullet_desc desc;
        desc.k_power = desc.k_impulse = desc.k_power_falloff = desc.k_impulse_falloff = desc.k_speed = 1.0f;
        desc.k_head_coef = desc.k_fire_distance_min = desc.k_fire_distance_max = desc.k_fire_distance = 1.0f;
        desc.k_pierce = desc.k_tracer_scale_xy = desc.k_tracer_scale_z = desc.k_tracer_min_dist = 1.0f;
        m.fire({0, 0, 0}, {0, 0, 1}, params, desc, shooter->get_self_ref(), weak_ref(), 0, true);
        taskpool pool;
        // The order matters: the flights run on the pool and write records, wait_flights() ends
        // that work, and only then may the records be counted and processed. rays is used by the
        // flights and must live until the wait is over.
        m.dispatch_flights(pool, frame_of(0.1f), rays);
        m.wait_flights(pool);
        // The record is there for friends as well. Friendship is judged later, in process_hits(),
        // which sorts it into one of the two counters.
        ASSERT_EQ(m.pending_hits(), 1u) << c.name;
        m.process_hits();
        EXPECT_EQ(m.delivered_hits, c.delivered ? 1u : 0u) << c.name;
        EXPECT_EQ(m.friend_hits, c.delivered ? 0u : 1u) << c.name;
    }
}

} // namespace

namespace {

TEST(bullet_hit_desc, aBulletsHitNamesItsSourceAndFlagsAndClampsTheMonsterFactor) {
    auto gun = std::make_unique<test_entity>();
    uobject_params params;
    // The class that a hit by this gun should name, unless the shot's flags choose another.
    params.class_id = class_id::weapon_ak_74;
    gun->params = &params;
    // 0x400 is expected in each row; shot flag 2, a variant and a close hit together add 0x40, 0x4
    // and 0x200. The monster factor maps 0 to 1 onto 0 to 65535 with rounding: 0.5 * 65535 =
    // 32767.5 becomes 32768, while 2 and -1 are clamped to the ends.
    const struct {
        bool weapon;
        uint8_t shot_flags, variant;
        float monster;
        bool close;
        uint32_t source;
        uint16_t flags, factor;
        const char* what;
    } cases[] = {
        {false, 0, 0, 0.5f, false, 0xFFFFFFFFu, 0x400, 32768, "no weapon: the default class"},
        {true, 0, 0, 2.0f, false, class_id::weapon_ak_74, 0x400, 65535, "the weapon's class; above 1 is all"},
        {true, 8, 0, -1.0f, false, class_id::weapon_duplet_3b, 0x400, 0, "three barrels; below 0 is none"},
        {true, 2, 1, 1.0f, true, class_id::weapon_ak_74, 0x400 | 0x40 | 0x4 | 0x200, 65535,
         "positioned, a shot variant, close to the muzzle"},
    };
    for (const auto& c : cases) {
        bullet_hit r;
        r.shot = plain_bullet();
        // Row three carries the same gun and still expects another source class, so shot flag 8
        // outranks the class in the gun's params.
        if (c.weapon) r.shot.weapon.set_object(gun.get());
        r.shot.shot_flags = c.shot_flags;
        r.shot.shot_variant = c.variant;
        r.shot.monster_coef = c.monster;
        r.shot.hit_type = 5;
        r.impact_power = 0.75f;
        r.entry.normal = {0, 0, -1};
        hit_desc h;
        // Point, bone and closeness come in as arguments; the rest of the description is drawn
        // from the record and its shot.
        bullet_hit_desc(h, r, vec3f{1, 2, 3}, 7, c.close);
        EXPECT_EQ(h.source_class, c.source) << c.what;
        EXPECT_EQ(h.flags, c.flags) << c.what;
        EXPECT_EQ(h.monster_factor, c.factor) << c.what;
        EXPECT_EQ(h.type, 5u) << c.what;
        EXPECT_FLOAT_EQ(h.power, 0.75f) << c.what;
        EXPECT_EQ(h.bone, 7u) << c.what;
        EXPECT_FLOAT_EQ(h.point[2], 3.0f) << c.what;
    }
    // The class ids are the CRC-32 of the class names' text.
    const char three[] = "WEAPON_DUPLET_3B";
    // The size of the array counts the closing zero, which is not part of the hashed name, hence
    // the - 1.
    EXPECT_EQ(class_id::weapon_duplet_3b, crc32(three, sizeof three - 1));
    // The literal pins the id itself: a change made to both the constant and the hash would pass
    // the comparison above but not this one.
    EXPECT_EQ(class_id::weapon_duplet_3b, 0x615fb72du);
}

// Wraps the keys in the header of the settings file and compiles them in memory. A failed compile
// is reported but does not stop the test; the bytes come back empty if no file was made.
std::vector<uint8_t> settings_bytes(const std::string& body) {
    std::vector<content::typed_data_file> files;
    content::error err;
    const std::string t = "data \"scripts\\\\bullet_manager.bin\" {\n" + body + "}\n";
    EXPECT_TRUE(content::compile_typed_data(t, "fixture", true, files, err)) << err.text();
    return files.empty() ? std::vector<uint8_t>() : files[0].bytes;
}

TEST(bullet_settings, theSettingsReadInOrderAndABadFileKeepsTheDefaults) {
    // Names in the settings are looked up in this library: "wood" gives index 1, "glass" is not in
    // it and gives 0xFFFF.
    materials_scope materials;
    const std::string good =
        "gravity_const : fp32 = 9.5\ncancel_on_death : fp32 = 0.5\ntracer_radius : fp32 = 4\n"
        "min_offset : fp32 = 0.1\ncollision_energy_min : fp32 = 1\n"
        "collision_energy_max : fp32 = 2\n";
    // The sound list is split at each comma without dropping empty fields, so "a,,b" makes three.
    // In the last row a number stands where text is expected, and the whole file is refused.
    const struct {
        std::string rest;
        bool ok;
        uint16_t material;
        uint32_t whines;
        const char* what;
    } cases[] = {
        {"death_wallmark_material : stringz = \"wood\"\nwhine_sounds : stringz = \"a,,b\"\n", true, 1, 3,
         "a known material; an empty field still names a sound"},
        {"death_wallmark_material : stringz = \"glass\"\nwhine_sounds : stringz = \"\"\n", true, 0xFFFF, 1,
         "an unknown material"},
        {"death_wallmark_material : u32 = 3\nwhine_sounds : stringz = \"a\"\n", false, 0xFFFF, 0,
         "a key of another type"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = settings_bytes(good + c.rest);
        // Reads from bytes by pointer, so bytes must stay unchanged until the settings are loaded.
        ref_ptr<archive_stream> a = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        ASSERT_TRUE(a) << c.what;
        bullet_manager m;
        test_support::log_recorder log;
        EXPECT_EQ(m.load_settings(*a), c.ok) << c.what;
        EXPECT_EQ(m.settings_loaded(), c.ok) << c.what;
        EXPECT_EQ(log.contains("! bullet_manager: the settings do not read, the defaults are kept"), !c.ok)
            << c.what;
        // In the refused file gravity_const is sound and comes before the bad key, yet the default
        // 0 must remain: the settings are taken over whole or not at all.
        EXPECT_FLOAT_EQ(m.settings().gravity_const, c.ok ? 9.5f : 0.0f) << c.what;
        EXPECT_EQ(m.settings().death_wallmark_material, c.material) << c.what;
        EXPECT_EQ(m.settings().whine_sounds.size(), c.whines) << c.what;
    }
}

// The area hits' world: objects at given points, every ray reaching what it aims at.
struct point_world final : area_hit_world {
    // Runs in step with at: at[i] is the place of objects[i]. add() fills both, and nothing else
    // may grow just one of them.
    std::vector<std::unique_ptr<test_entity>> objects;
    std::vector<vec3f> at;
    weak_ref player_ref;
    uint32_t rays = 0;
    struct delivered_hit {
        const uobject* to;
        float power, impulse;
        uint16_t flags, radius;
    };
    std::vector<delivered_hit> hits;

    // The returned pointer stays good while more objects are added, because the vector moves only
    // the owning pointers and not the entities.
    test_entity* add(const vec3f& p) {
        objects.push_back(std::make_unique<test_entity>());
        at.push_back(p);
        return objects.back().get();
    }
    // Gives -1 for an object that was not added here. position() uses the result as an index
    // without a check, so it may be asked about this world's own objects only.
    int32_t index_of(const uobject& o) const {
        for (size_t i = 0; i < objects.size(); ++i)
            if (objects[i].get() == &o) return int32_t(i);
        return -1;
    }
    // Tests a box of half-size half around the centre, not a sphere, so corners beyond the radius
    // are returned too and the queue must measure the distance itself. The player is left out here
    // and reached through player().
    void gather(const vec3f& centre, float half, uint32_t, u_vector<weak_ref>& out) override {
        for (size_t i = 0; i < objects.size(); ++i) {
            const vec3f d = at[i] - centre;
            if (std::fabs(d.x) <= half && std::fabs(d.y) <= half && std::fabs(d.z) <= half &&
                objects[i]->get_self_ref().get<uobject>() != player_ref.get<uobject>())
                out.push_back(objects[i]->get_self_ref());
        }
    }
    weak_ref player() override { return player_ref; }
    bool takes_area_hits(uobject&) override { return true; }
    vec3f position(uobject& o) override { return at[size_t(index_of(o))]; }
    // Returns the object's own point each time, which keeps the rays the same from run to run.
    vec3f random_point(uobject& o, uint32_t&) override { return position(o); }
    // Nothing blocks a ray here: it reports every object it passes and returns its full length,
    // whichever kind of ray was asked for.
    float ray(const vec3f& s, const vec3f& d, float length, bool, const weak_ref&,
              u_vector<weak_ref>& passed) override {
        ++rays;
        for (size_t i = 0; i < objects.size(); ++i) {
            const vec3f off = at[i] - s;
            // The distance along the ray of the point nearest to the object, which holds for a
            // unit direction only. What is left, off - d * t, is the gap beside the ray, and its
            // square below 1e-4 means less than 1 cm.
            const float t = dot(off, d);
            if (t >= 0.0f && t <= length && length_sq(off - d * t) < 1e-4f)
                passed.push_back(objects[i]->get_self_ref());
        }
        return length;
    }
    static float length_sq(const vec3f& v) { return dot(v, v); }
    void deliver(uobject& o, const hit_desc& h) override {
        // The object is kept as an address to compare with; the numbers are copied out of the
        // description.
        hits.push_back(delivered_hit{&o, h.power, h.impulse, h.flags, h.radius});
    }
    bool moves(uobject&) override { return false; }
    int32_t ray_budget(uobject&) override { return 4; }
};

// A blast whose power is 100 up to r_min and falls to 10 towards r_max.
area_hit blast(float r_min, float r_max, uint8_t type) {
    area_hit a;
    a.radius_min = r_min;
    a.radius_max = r_max;
    a.hit_min = 10.0f;
    a.hit_max = 100.0f;
    a.impulse_factor = 50.0f;
    a.raycast_type = type;
    return a;
}

// Runs the queue until it holds no blast, at most the frames given; the frames it took.
uint32_t run_out(area_hit_queue& q, taskpool& pool, point_world& w, uint32_t frames) {
    uint32_t n = 0;
    // Each frame runs the queue, then waits for the pool, so that one frame's work is done before
    // the next begins. A blast that does not end makes the result equal to frames, so callers
    // should allow more than they expect.
    while (n < frames && (q.pending() || q.active())) {
        q.run(pool, w, 1000 + n);
        q.wait(pool);
        ++n;
    }
    return n;
}

TEST(area_hits, aBlastsPowerFallsOffToItsRadiusAndObjectsBeyondGetNothing) {
    const struct {
        uint8_t type;
        const char* what;
    } types[] = {{0, "all-hit rays"}, {1, "nearest-hit rays"}, {2, "no rays"}};
    for (const auto& t : types) {
        taskpool pool;
        area_hit_queue q;
        point_world w;
        const uobject* inside = w.add({0.5f, 0, 0});
        const uobject* half = w.add({3, 0, 0});
        const uobject* edge = w.add({0, 0, 5});
        // Lies 6 m out, beyond the 5 m radius. Its pointer is not kept; the total of two hits
        // covers it.
        w.add({0, 6, 0});
        EXPECT_TRUE(q.push(blast(1, 5, t.type), 1)) << t.what;
        // The limit of 12 frames is above the 10 expected, so a queue that got stuck would return
        // 12 and fail here.
        EXPECT_LE(run_out(q, pool, w, 12), 10u) << t.what << ": at most a stage a frame";
        std::vector<const uobject*> hit;
        for (const auto& h : w.hits) {
            hit.push_back(h.to);
            EXPECT_EQ(h.flags, 0x42) << t.what;
            // The radius of 5 m in hundredths.
            EXPECT_EQ(h.radius, 500) << t.what;
            if (h.to == inside) {
                EXPECT_FLOAT_EQ(h.power, 100.0f) << t.what << ": within radius_min";
            }
            if (h.to == half) {
                // 3 m is half way between 1 m and 5 m, so half of the 90 between the two powers is
                // added to the 10, which makes 55.
                EXPECT_NEAR(h.power, 10.0f + 90.0f * 0.5f, 1e-3f) << t.what;
            }
        }
        // The world allows several rays for an object, but what they find must be gathered into a
        // single hit.
        EXPECT_EQ(std::count(hit.begin(), hit.end(), inside), 1) << t.what;
        EXPECT_EQ(std::count(hit.begin(), hit.end(), half), 1) << t.what;
        EXPECT_EQ(std::count(hit.begin(), hit.end(), edge), 0) << t.what << ": at R nothing";
        EXPECT_EQ(w.hits.size(), 2u) << t.what;
        if (t.type == 2) {
            EXPECT_EQ(w.rays, 0u) << "type 2 casts no ray";
        }
    }
}

TEST(area_hits, theQueueDropsBlastsWithoutReachRefusesUnknownTypesAndClears) {
    area_hit_queue q;
    test_support::log_recorder log;
    EXPECT_FALSE(q.push(blast(0, 0, 0), 1)) << "both radii 0";
    EXPECT_FALSE(q.push(blast(1, 5, 3), 1)) << "a type that would never end";
    EXPECT_TRUE(log.contains("! area hit: raycast type 3 is not known, the blast is dropped"));
    // Covers both refusals: neither blast may have been queued in spite of the false result.
    EXPECT_EQ(q.pending(), 0u);
    taskpool pool;
    point_world w;
    w.add({1, 0, 0});
    EXPECT_TRUE(q.push(blast(1, 5, 0), 1));
    q.run(pool, w, 0);
    // The first run takes the blast from the waiting ones into work, well before any hit is dealt.
    EXPECT_EQ(q.active(), 1u);
    q.request_clear();
    // The request alone is not checked; the blast has to be gone after the run that follows it,
    // and with it the hits it would have dealt.
    q.run(pool, w, 1);
    EXPECT_EQ(q.active(), 0u);
    EXPECT_TRUE(w.hits.empty());
    // An explosive bullet without its shooter or weapon makes no blast.
    bullet b = plain_bullet();
    area_hit a;
    EXPECT_FALSE(area_hit::from_bullet(a, b, {0, 0, 0}, 1.0f, 1.0f));
}

TEST(area_hits, moreThanTwentyTargetsAreHitTwentyAFrameFromTheLastAndTheFarPlayerCounts) {
    taskpool pool;
    area_hit_queue q;
    point_world w;
    for (int i = 0; i < 25; ++i)
        w.add({float(i % 5) * 0.1f, float(i / 5) * 0.1f, 0.2f});
    // The player stands outside the query box but within reach of a ray.
    test_entity* player = w.add({0, 0, 20});
    // gather() leaves the player out, so a hit on it proves that the queue adds player() to the
    // targets itself.
    w.player_ref = player->get_self_ref();
    // Type 2 casts no rays, so the targets are decided by distance alone: the grid lies within 1 m
    // of the centre and the player at 20 m of 30 m.
    area_hit a = blast(1, 30, 2);
    ASSERT_TRUE(q.push(static_cast<area_hit&&>(a), 1));
    // Gathered, probed and rayed over some frames; then the first frame of hits holds twenty.
    uint32_t frame = 0;
    // Stops at the first frame that deals hits, so that this frame's share can be counted by
    // itself; the limit ends the loop if none ever come.
    while (w.hits.empty() && frame < 12) {
        q.run(pool, w, frame++);
        q.wait(pool);
    }
    ASSERT_EQ(w.hits.size(), 20u);
    q.run(pool, w, frame);
    q.wait(pool);
    // 25 objects and the player make 26: twenty in the first frame, six in the second, after which
    // the blast leaves the queue.
    EXPECT_EQ(w.hits.size(), 26u) << "the rest the next frame, the player among them";
    EXPECT_EQ(q.active(), 0u);
    bool player_hit = false;
    for (const auto& h : w.hits)
        player_hit = player_hit || h.to == player;
    EXPECT_TRUE(player_hit);
    // In identity order from the last: the first frame's first hit has the largest identity.
    uint64_t last = ~0ull;
    for (size_t i = 0; i < 20; ++i) {
        const uint64_t k = const_cast<uobject*>(w.hits[i].to)->get_self_ref().sort_key();
        // last starts at the largest 64-bit value, so the first key passes. Strictly falling keys
        // also show that no target was hit twice within the frame.
        EXPECT_LT(k, last) << i;
        last = k;
    }
}

TEST(area_hits, aSortedTargetListCreditsByBinarySearch) {
    // Must be in ascending order for a binary search. The cases take the first, a middle and the
    // last key, then a value below all, one in the gap between 9 and 14 and one above all; an
    // absent key gives -1.
    const uint64_t keys[] = {2, 5, 9, 14, 40};
    const struct {
        uint64_t key;
        int32_t index;
    } cases[] = {{2, 0}, {9, 2}, {40, 4}, {1, -1}, {10, -1}, {41, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(area_hit_queue::find_target(keys, 5, c.key), c.index) << c.key;
}

} // namespace
