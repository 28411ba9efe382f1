/*
 * Compiles particle library text to bytes and loads those bytes with the engine's own reader, so
 * what the compiler writes is checked by what the engine reads. A test builds a compiled value,
 * checks ok, calls load on a fresh library and then looks effects up by name. One test also lends
 * its library to the physics pools as their preset source, a shared setting that has to be put
 * back. Bad sources stop after the compile, and their reason is searched for the expected words.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/files/memory_reader.h"
#include "physics/world_objects/particle_presets.h"
#include "tools/contentc/render/particle_source.h"
#include "urender/particles/particle_action.h"
#include "urender/particles/particle_file_library.h"
#include "testing/test_paths.h"

namespace {

struct compiled {
    std::vector<uint8_t> bytes;
    std::string why;
    bool ok = false;
    compiled(const std::string& text, uint16_t version = 5, bool keyed = false) {
        ok = content::compile_particle_library({text}, {"test.txt"}, keyed, version, bytes, why);
    }
    bool load(particle_file_library& lib) const {
        // The reader gets the address of bytes, so the vector has to stay unchanged while the
        // archive is in use. If no archive comes back, the && below gives false before the pointer
        // is dereferenced.
        ref_ptr<archive_stream> a =
            archive_reader_create(ref_ptr<memory_reader>(), bytes.data(), uint32_t(bytes.size()));
        return a && lib.load(*a);
    }
};

// A file that cannot be opened raises no error here: the result is an empty string, and it is left
// to the caller's checks to notice.
std::string demo_source() {
    std::ifstream f(std::string(ORVEL_DEMO_SOURCES) + "/particles/demo_particles.txt");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(particle_source, theDemoLibraryFeedsThePhysicsPoolsItsPresets) {
    const compiled c(demo_source());
    ASSERT_TRUE(c.ok) << c.why;
    particle_file_library lib;
    ASSERT_TRUE(c.load(lib));
    EXPECT_GT(lib.effect_count(), 0u);
    EXPECT_GT(lib.system_count(), 0u);
    EXPECT_GT(lib.modifier_count(), 0u);
    const particle_system_desc* dust = lib.find_effect(str_shared("yard_updraft_dust"));
    ASSERT_NE(dust, nullptr);
    EXPECT_TRUE(dust->flags & particle_system_physics) << "the updraft's dust is simulated by the pools";
    EXPECT_EQ((dust->flags >> particle_system_preset_shift) & 7u, uint32_t(particle_light_gases));
    ASSERT_NE(lib.find_system(str_shared("lamp_glow")), nullptr);

    // The pools of a level made now take the file's presets, not the defaults.
    const particle_preset_source* before = particle_pools_preset_source();
    // lib is a local, so the pools must get their former source back before it is destroyed. No
    // ASSERT stands between the two set calls, because its early return would leave the pools
    // pointing at a dead library.
    particle_pools_set_preset_source(&lib);
    particle_type_preset p[particle_pool_type_count];
    particle_pools_presets(p);
    particle_pools_set_preset_source(before);
    EXPECT_FLOAT_EQ(p[particle_light_gases].acceleration.y, 0.6f);
    EXPECT_FALSE(p[particle_light_gases].apply_physx_gravity);
    EXPECT_TRUE(p[particle_liquids].self_collided);
    EXPECT_FLOAT_EQ(p[particle_warm_smoke].particle_size, 0.1f);
}

TEST(particle_source, effectsOfEveryVersionReadBackTheSameValues) {
    const char* text = "effect \"e\" {\n"
                       "  max_particles 12\n  time_limit 2.5\n  fl_align_type 1\n  fl_velocity_scale 1\n"
                       "  motion_factor 0.5 0.5 0.5\n  frame_num 0x0102 3\n"
                       "  action collision friction 0.5\n}\n";
    for (uint16_t v = 1; v <= 5; ++v)
        for (bool keyed : {false, true}) {
            const compiled c(text, v, keyed);
            ASSERT_TRUE(c.ok) << c.why;
            particle_file_library lib;
            ASSERT_TRUE(c.load(lib)) << "version " << v;
            const particle_system_desc* e = lib.find_effect(str_shared("e"));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->max_particles, 12u) << v;
            // The source's time is stored in thousandths: 2.5 * 1000 = 2500.
            EXPECT_EQ(e->time_limit, 2500u) << v;
            EXPECT_EQ((e->flags >> particle_system_align_shift) & 7u, 1u) << v;
            EXPECT_EQ(e->flags & 3u, 1u) << v;
            EXPECT_FLOAT_EQ(e->motion_factor.y, 0.5f) << v;
            ASSERT_EQ(e->frames.size(), 2u);
            // The two bytes of 0x0102 differ, so a frame read in the wrong byte order would show
            // up as 0x0201.
            EXPECT_EQ(e->frames[0], 0x0102);
            EXPECT_EQ(e->buffer_size(), 32u) << v;
        }
}

TEST(particle_source, badSourcesNameTheirLine) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"effect \"e\" {\n  no_such_key 1\n}\n", "test.txt:2: 'no_such_key' is no effect key"},
        {"effect \"e\" {\n  action warp\n}\n", "test.txt:2: 'warp' names no action type"},
        {"effect \"e\" {\n  action coloranim looped \"x\"\n}\n", "'looped' is no name key of 'coloranim'"},
        {"effect \"e\" {\n  action bounce domain_v0 1\n  action sink nothing 1\n}\n",
         "test.txt:3: 'nothing' is no key of 'sink'"},
        {"preset \"Plasma\" damping 1\n", "'Plasma' is no physics particle type"},
        {"effect \"e\" {\n}\neffect \"e\" {\n}\n", "test.txt:3: the effect 'e' is defined twice"},
        {"system \"s\" {\n  item \"e\" flags 200\n}\n", "flags takes an integer from 0 to 127"},
    };
    for (const auto& c : cases) {
        const compiled r(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        // The reason is searched, not compared whole, so a row may leave out the file and line, as
        // the one for 'looped' does.
        EXPECT_NE(r.why.find(c.says), std::string::npos) << r.why;
    }
}
