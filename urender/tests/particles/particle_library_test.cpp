/*
 * Takes particle data from single values up to a whole library: packed colours and life times,
 * actions compiled into byte buffers, effects read from the key layouts of five versions, and
 * libraries saved and loaded. The usual path is to write keys into a memory archive, call
 * read_back, and load the result into fresh objects. Later tests cut or patch the saved bytes to
 * see which records are kept. The names cross over: what add_system makes is found by find_effect,
 * and what add_effect makes by find_system.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "core/strings/str_shared.h"
#include "physics/world_objects/particle_presets.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "urender/particles/particle_action.h"
#include "urender/particles/particle_domain.h"
#include "urender/particles/particle_domain_actions.h"
#include "urender/particles/particle_file_library.h"
#include "urender/particles/particles_library.h"

namespace {

// An action of a chosen record size, for the compiler's arithmetic.
struct sized_action final : particle_action {
    uint32_t bytes;
    explicit sized_action(uint32_t b) : particle_action(200), bytes(b) {}
    void compile(uint8_t*, uint8_t*& cursor) const override {
        // Only the type byte is set. The size in bytes 2 and 3 stays 0xABAB here, so when a test
        // finds the real size there, the list's compile() must have put it in.
        std::memset(cursor, 0xAB, bytes);
        cursor[0] = 200;
        cursor += bytes;
    }
    uint32_t compiled_size() const override { return bytes; }
};

uint16_t record_size(const uint8_t* at) {
    // The size is a 16-bit number at byte 2 of a record's header; memcpy reads it whatever the
    // alignment.
    uint16_t s = 0;
    std::memcpy(&s, at + 2, sizeof s);
    return s;
}

ref_ptr<memory_archive> writer() {
    // Opened for writing; read_back() has to be called before anything is loaded from it.
    return memory_archive::create(nullptr, true, 0x10);
}

// A library written by the engine's writer and read back by a second library.
struct round_trip {
    particle_file_library written, read;
    bool ok = false;
    // A failed ASSERT_TRUE leaves only this function, not the test that called it, so callers have
    // to look at ok, which stays false in that case.
    void run() {
        ref_ptr<memory_archive> a = writer();
        written.save(*a);
        ASSERT_TRUE(a->read_back());
        ok = read.load(*a);
    }
};

// The effect body of one version, written key by key as an old file holds it; `edit` overrides
// values by key.
struct effect_keys {
    uint16_t version = 5;
    float initial_radius = 0.5f, time_limit = 0.0f, motion_factor = 1.0f;
    // align_to_motion, face_align and velocity_bool are written only for older versions, align and
    // velocity only for newer ones, so a test must set the ones its version uses.
    bool force = false, align_to_motion = false, face_align = false, velocity_bool = false;
    vec3f mn{0, 0, 0}, mx{0, 0, 0};
    uint8_t align = 0, velocity = 0;
    const char* shader = "";
    const char* texture = "";

    // Keys have to be written in the order in which the loader reads them, the version first,
    // since it decides the types of some that follow. The changes came in steps: fl_sort is a bool
    // only in 1, the two alignment bools last until 2, the single motion factor until 3 and the
    // velocity bool until 4.
    void write(archive_stream& w) const {
        w.write_u16(0, "version", version);
        w.write_fp32(0, "initial_radius", initial_radius);
        w.write_fp32(0, "time_limit", time_limit);
        w.write_u16(0, "max_particles", 10);
        w.write_u32(0, "warmup_time", 0);
        w.write_fp32(0, "ext_shader_param", 0);
        w.write_fp32(0, "particles_life_time", 1);
        w.write_fp32(0, "particle_max_size", 1);
        w.write_bool(0, "fl_force_aabb", force);
        w.write_vec3f(0, "force_aabb_mn", mn);
        w.write_vec3f(0, "force_aabb_mx", mx);
        w.write_tagged_string(0, "rate_anim", archive_string_kind::ref_coloranim, str_shared(""));
        w.write_bool(0, "fl_physx_enabled", false);
        w.write_bool(0, "fl_physx_anim_enabled", false);
        w.write_u8(0, "physx_type", 0);
        if (version == 1)
            w.write_bool(0, "fl_sort", false);
        else
            w.write_u8(0, "fl_sort", 0);
        if (version <= 4)
            w.write_bool(0, "fl_velocity_scale", velocity_bool);
        else
            w.write_u8(0, "fl_velocity_scale", velocity);
        if (version <= 2) {
            w.write_bool(0, "fl_align_to_motion", align_to_motion);
            w.write_bool(0, "fl_face_align", face_align);
        } else {
            w.write_u8(0, "fl_align_type", align);
        }
        w.write_bool(0, "fl_adjust_by_aspect", false);
        for (const char* k :
             {"fl_framed", "fl_animated", "fl_random_frame", "fl_random_playback", "fl_random_start_frame"})
            w.write_bool(0, k, false);
        w.write_tagged_string(0, "texture_name", archive_string_kind::texture, str_shared(texture));
        w.write_tagged_string(0, "shader_name", archive_string_kind::choose, str_shared(shader));
        w.write_bool(0, "fl_uv_flip_u", false);
        w.write_bool(0, "fl_uv_flip_v", false);
        w.write_vec2f(0, "frame_size", vec2f{0.25f, 0.25f});
        w.write_u8(0, "frame_wcount_p2", 2);
        // Stands after the sort, velocity and alignment branches, so a loader that read a wrong
        // width there wouldn't find 4 here.
        w.write_u16(0, "frame_count", 4);
        u_vector<uint16_t> frames;
        w.write_tex_frames(0, "frame_num", frames);
        w.write_fp32(0, "frame_speed", 24);
        w.write_vec3f(0, "velocity_scale", vec3f{0, 0, 0});
        w.write_bool(0, "fl_still_rot_local", false);
        w.write_ang2f(0, "still_rotation", ang2f{0, 0});
        w.write_fp32(0, "color_scale", 1);
        w.write_bool(0, "fl_use_parent_color", false);
        if (version <= 3)
            w.write_fp32(0, "motion_factor", motion_factor);
        else
            w.write_vec3f(0, "motion_factor", vec3f{motion_factor, motion_factor, motion_factor});
        w.write_u16(0, "action_count", 0);
    }
};

struct loaded_effect {
    particle_system_desc e;
    bool ok = false;
    explicit loaded_effect(const effect_keys& k) {
        ref_ptr<memory_archive> a = writer();
        k.write(*a);
        // EXPECT_TRUE, because ASSERT_TRUE returns from the function and can't be used in a
        // constructor.
        EXPECT_TRUE(a->read_back());
        ok = e.load(*a);
    }
};

} // namespace

// Each channel is limited to 0..1, scaled by 255 and cut to a whole number: 0.5 gives 127.5,
// stored as 127, and 2.0 gives 255. Red is in the lowest byte, alpha in the highest. The loss is
// permanent: unpacking gives 127 / 255, not 0.5.
TEST(particle_record, coloursPackRedLowClampedAndTruncated) {
    const uint32_t c = particle_pack_color(vec4f{1.0f, 0.5f, 0.0f, 2.0f});
    EXPECT_EQ(c >> 24, 255u);
    EXPECT_EQ((c >> 16) & 0xFF, 0u);
    EXPECT_EQ((c >> 8) & 0xFF, 127u);
    EXPECT_EQ(c & 0xFF, 255u);
    const vec4f back = particle_unpack_color(c);
    EXPECT_FLOAT_EQ(back.x, 1.0f);
    EXPECT_FLOAT_EQ(back.y, 127.0f / 255.0f);
    EXPECT_FLOAT_EQ(back.z, 0.0f);
    EXPECT_FLOAT_EQ(back.w, 1.0f);
    EXPECT_EQ(particle_pack_color(vec4f{-1.0f, 0.0f, 0.0f, 0.0f}), 0u);
}

TEST(particle_record, lifeTimesAreRoundedUpToTicksAndClamped) {
    // A tick is 33 ms: 1000 / 33 = 30.3 becomes 31, and 34 already needs 2. The last two rows sit
    // at the 16-bit limit and far past it; the largest input also shows that rounding up must not
    // wrap around in 32 bits.
    const struct {
        uint32_t ms;
        uint16_t ticks;
    } cases[] = {{1000, 31}, {33, 1}, {0, 0}, {34, 2}, {65535u * 33u, 65535}, {0xFFFFFFFFu, 65535}};
    for (const auto& c : cases)
        EXPECT_EQ(particle_life_ticks(c.ms), c.ticks) << c.ms;
}

TEST(particle_action_list, compiledBuffersHoldTheRecordsAndTheTerminatorRoundedToSixteen) {
    // The expected size is the sum of the records and 4 bytes for the terminator, rounded up to
    // 16: 20 + 28 + 48 + 4 = 100 gives 112, while 12 + 4 = 16 needs no padding. An empty list
    // still has its terminator, hence 16.
    const struct {
        std::vector<uint32_t> sizes;
        uint32_t bytes;
    } cases[] = {{{20, 28, 48}, 112}, {{12}, 16}, {{}, 16}, {{12, 0 + 16}, 32}};
    for (const auto& c : cases) {
        std::vector<sized_action*> owned;
        std::vector<particle_action*> list;
        for (uint32_t s : c.sizes) {
            owned.push_back(new sized_action(s));
            list.push_back(owned.back());
        }
        particle_action_list l;
        ASSERT_TRUE(l.compile(list.data(), uint32_t(list.size())));
        EXPECT_EQ(l.buffer_size(), c.bytes);
        const uint8_t* at = l.buffer();
        for (uint32_t s : c.sizes) {
            EXPECT_EQ(record_size(at), s);
            at += s;
        }
        // Set to 1 first, so that the zero must come from the buffer.
        uint32_t end = 1;
        std::memcpy(&end, at, sizeof end);
        EXPECT_EQ(end, 0u) << "the list ends with a zero header";
        for (sized_action* a : owned)
            delete a;
    }
}

// The 3276 records take 65520 bytes and the terminator 4 more, 65524 in all; one more record would
// make 65544. Rounding gives 65536. The cut is no failure to the caller: compile() still returns
// true and the log tells of it.
TEST(particle_action_list, aListPastSixtyFourKilobytesStopsBeforeTheActionThatWouldPassIt) {
    test_support::log_recorder log;
    std::vector<std::unique_ptr<sized_action>> actions;
    std::vector<particle_action*> list;
    for (int i = 0; i < 4000; ++i) {
        actions.push_back(std::make_unique<sized_action>(20));
        list.push_back(actions.back().get());
    }
    particle_action_list l;
    l.name = str_shared("too_long");
    ASSERT_TRUE(l.compile(list.data(), uint32_t(list.size())));
    // 3276 records of 20 bytes and the terminator stay below 65535.
    EXPECT_EQ(l.buffer_size(), (3276u * 20u + 4u + 15u) & ~15u);
    EXPECT_LE(l.buffer_size(), 65536u);
    EXPECT_TRUE(log.contains("'too_long' pass 64 KB; 3276 of 4000 compiled"));
}

namespace {

// An action list body: `n` collisions, each enabled or not, and unknown codes between.
void write_list(archive_stream& w, const std::vector<int>& codes, bool enabled = true) {
    w.write_u16(0, "action_count", uint16_t(codes.size()));
    for (size_t i = 0; i < codes.size(); ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "action_%.4u", unsigned(i));
        w.write_section(0, section);
        w.write_u16(0, "type", uint16_t(codes[i]));
        // Other codes get a type and nothing else, so their sections have no values to read.
        if (codes[i] != 50) continue;
        particle_action_collision c;
        c.set_enabled(enabled);
        c.friction = 0.25f;
        c.cutoff = 4.0f;
        c.save(w);
    }
}

} // namespace

TEST(particle_action_list, loadingKeepsEnabledKnownActionsUpToOneHundredTwentyEight) {
    // The bytes follow from the actions kept, 20 each: one gives 24, rounded to 32; two disabled
    // ones leave the terminator alone, 16; of 129 only 128 stay, 2564 rounded to 2576. Loading
    // succeeds in each case, whether or not actions were dropped.
    const struct {
        const char* what;
        std::vector<int> codes;
        bool enabled;
        uint32_t bytes;
    } cases[] = {
        {"one collision", {50}, true, 32},
        {"disabled ones", {50, 50}, false, 16},
        {"129 kept", std::vector<int>(129, 50), true, (128u * 20u + 4u + 15u) & ~15u},
    };
    for (const auto& c : cases) {
        ref_ptr<memory_archive> a = writer();
        write_list(*a, c.codes, c.enabled);
        ASSERT_TRUE(a->read_back());
        particle_modifier_record m;
        EXPECT_TRUE(m.load(*a)) << c.what;
        EXPECT_EQ(m.buffer_size(), c.bytes) << c.what;
    }
    // The collision record's values: 1 - friction, resilience, the root of the cutoff.
    ref_ptr<memory_archive> a = writer();
    write_list(*a, {50});
    ASSERT_TRUE(a->read_back());
    particle_modifier_record m;
    ASSERT_TRUE(m.load(*a));
    // The layout as read here: type in byte 0, flags in byte 1, size in bytes 2 and 3, then floats
    // from byte 4.
    const uint8_t* r = m.buffer();
    EXPECT_EQ(r[0], 50);
    EXPECT_EQ(r[1], particle_action_runs_in_physx);
    EXPECT_EQ(record_size(r), 20);
    float f = 0;
    std::memcpy(&f, r + 4, 4);
    EXPECT_FLOAT_EQ(f, 0.75f);
    std::memcpy(&f, r + 12, 4);
    EXPECT_FLOAT_EQ(f, 2.0f);
}

// An unknown name gives -1 and a code without an entry gives null, so callers have to check both.
// The codes that make no object include gaps below 57, such as 2 and 49, and codes past it.
TEST(particle_action, theTypeTableNamesCodesAndCodesWithoutAKernelHaveNoClass) {
    EXPECT_EQ(particle_action_code("collision"), 50);
    EXPECT_EQ(particle_action_code("source"), 22);
    EXPECT_EQ(particle_action_code("auxanim"), 57);
    EXPECT_EQ(particle_action_code("nothing"), -1);
    EXPECT_EQ(particle_action_name(2), nullptr);
    EXPECT_STREQ(particle_action_name(29), "vortex");
    particle_action* c = create_action(50);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->compiled_size(), 20u);
    delete c;
    for (uint32_t code : {2u, 9u, 26u, 49u, 58u, 255u})
        EXPECT_EQ(create_action(code), nullptr) << code;
}

TEST(particle_effect, keysLoadIntoTheirStoredForms) {
    // Seconds in the file become whole milliseconds, 2.5 to 2500, and the radius is capped at
    // 2048. The forced corners are given crossed in x and z; loading sorts each axis on its own,
    // so (1, -2, 3) and (-1, 2, 0) become (-1, -2, 0) and (1, 2, 3).
    effect_keys k;
    k.initial_radius = 5000.0f;
    k.time_limit = 2.5f;
    k.force = true;
    k.mn = {1, -2, 3};
    k.mx = {-1, 2, 0};
    loaded_effect a(k);
    ASSERT_TRUE(a.ok);
    EXPECT_FLOAT_EQ(a.e.initial_radius, 2048.0f);
    EXPECT_EQ(a.e.time_limit, 2500u);
    EXPECT_EQ(a.e.max_particles, 10u);
    EXPECT_EQ(a.e.particle_life_time, 1000u);
    EXPECT_TRUE(a.e.flags & particle_system_force_aabb);
    EXPECT_FLOAT_EQ(a.e.forced_min.x, -1);
    EXPECT_FLOAT_EQ(a.e.forced_min.y, -2);
    EXPECT_FLOAT_EQ(a.e.forced_min.z, 0);
    EXPECT_FLOAT_EQ(a.e.forced_max.x, 1);
    EXPECT_FLOAT_EQ(a.e.forced_max.y, 2);
    EXPECT_FLOAT_EQ(a.e.forced_max.z, 3);

    k.initial_radius = 0.5f;
    k.time_limit = 0.0001f;
    k.force = false;
    loaded_effect b(k);
    EXPECT_FLOAT_EQ(b.e.initial_radius, 0.5f);
    EXPECT_EQ(b.e.time_limit, 0u) << "too short to count: no time limit";
    EXPECT_GT(b.e.forced_min.x, b.e.forced_max.x) << "without the flag the forced bounds are empty";
}

TEST(particle_effect, olderVersionsReadTheirOwnKeys) {
    // In version 2 the two bools become one mode: motion alone is 1, motion with facing is 2, and
    // facing without motion counts as 0. For velocity, the old bool becomes mode 1, and of version
    // 5's byte 0x06 only the two low bits show in the mode, 2. A single motion factor is spread to
    // the three axes.
    const struct {
        const char* what;
        uint16_t version;
        bool to_motion, face, velocity_bool;
        uint8_t velocity;
        float motion;
        uint32_t align, velocity_mode;
    } cases[] = {
        {"v2 by motion", 2, true, false, false, 0, 1.0f, 1, 0},
        {"v2 face", 2, true, true, false, 0, 1.0f, 2, 0},
        {"v2 none", 2, false, true, false, 0, 1.0f, 0, 0},
        {"v3 single motion factor", 3, false, false, false, 0, 0.5f, 0, 0},
        {"v4 velocity scale as a bool", 4, false, false, true, 0, 1.0f, 0, 1},
        {"v5 velocity scale's low bits", 5, false, false, false, 0x06, 1.0f, 0, 2},
        {"v1", 1, true, false, false, 0, 0.25f, 1, 0},
    };
    for (const auto& c : cases) {
        effect_keys k;
        k.version = c.version;
        k.align_to_motion = c.to_motion;
        k.face_align = c.face;
        k.velocity_bool = c.velocity_bool;
        k.velocity = c.velocity;
        k.motion_factor = c.motion;
        loaded_effect e(k);
        ASSERT_TRUE(e.ok) << c.what;
        EXPECT_EQ((e.e.flags >> particle_system_align_shift) & 7u, c.align) << c.what;
        EXPECT_EQ(e.e.flags & 3u, c.velocity_mode) << c.what;
        EXPECT_FLOAT_EQ(e.e.motion_factor.x, c.motion) << c.what;
        EXPECT_FLOAT_EQ(e.e.motion_factor.z, c.motion) << c.what;
        EXPECT_EQ(e.e.frame_count, 4u) << c.what << ": the keys after stay in step";
    }
}

namespace {

// Counts shading requests and gives null for each, as the test asks only whether a request was
// made.
struct counting_services final : particle_library_services {
    int shadings = 0;
    shader_instance* particle_shading(const char*, const char*) override {
        ++shadings;
        return nullptr;
    }
    const color_anim* particle_color_anim(const str_shared&) override { return nullptr; }
};

} // namespace

TEST(particle_effect, noBindingIsAskedForWithoutBothAShaderAndATexture) {
    const struct {
        const char *shader, *texture;
        int asked;
    } cases[] = {{"", "fx\\glow", 0}, {"particles\\add", "", 0}, {"particles\\add", "fx\\glow", 1}};
    for (const auto& c : cases) {
        effect_keys k;
        k.shader = c.shader;
        k.texture = c.texture;
        loaded_effect e(k);
        counting_services s;
        e.e.bind_shading(&s);
        EXPECT_EQ(s.shadings, c.asked) << c.shader << " / " << c.texture;
        EXPECT_TRUE(e.e.shader_resolved.load()) << "nobody waits on a binding that never comes";
    }
}

namespace {

// Writes one item's keys. start is in seconds; flags is taken apart into eight bools, lowest bit
// first, because write_bool8 takes one name and one bool per bit.
void write_item(archive_stream& w, uint8_t flags, float start) {
    w.write_tagged_string(0, "main_effect_name", archive_string_kind::particles_effect, str_shared("sparks"));
    w.write_fp32(0, "probability", 0.25f);
    w.write_fp32(0, "timetable_1", start);
    w.write_fp32(0, "timetable_2", 0);
    w.write_fp32(0, "freeze_time_1", 0);
    w.write_fp32(0, "freeze_time_2", 0);
    w.write_tagged_string(0, "on_playing_effect_name", archive_string_kind::particles, str_shared(""));
    w.write_tagged_string(0, "on_birth_effect_name", archive_string_kind::particles, str_shared(""));
    w.write_tagged_string(0, "on_death_effect_name", archive_string_kind::particles, str_shared("puff"));
    const bool bits[8] = {(flags & 1) != 0,  (flags & 2) != 0,  (flags & 4) != 0,  (flags & 8) != 0,
                          (flags & 16) != 0, (flags & 32) != 0, (flags & 64) != 0, (flags & 128) != 0};
    const char* const all[8] = {"flags", "b1", "b2", "b3", "b4", "b5", "b6", "b7"};
    w.write_bool8(0, all, bits);
}

} // namespace

TEST(particle_system, itemFlagsSwapTheirFirstTwoBitsAndGainTheLoadedBit) {
    // Stored 0x01 turns into 0x02 and 0x02 into 0x01, with 0x40 added: 0x42 and 0x41. The other
    // bits keep their places, so 0x3c becomes 0x7c, and 0x03 looks unswapped as 0x43.
    const struct {
        uint8_t stored;
        uint32_t loaded;
    } cases[] = {{0x01, 0x42}, {0x02, 0x41}, {0x3c, 0x7c}, {0x03, 0x43}, {0x00, 0x40}};
    for (const auto& c : cases) {
        ref_ptr<memory_archive> a = writer();
        write_item(*a, c.stored, 1.5f);
        ASSERT_TRUE(a->read_back());
        particle_effect_item_desc it;
        ASSERT_TRUE(it.load(*a));
        EXPECT_EQ(it.flags, c.loaded) << int(c.stored);
        EXPECT_EQ(it.timetable_1, 1500u);
        EXPECT_FLOAT_EQ(it.probability, 0.25f);
        EXPECT_STREQ(it.on_death.c_str(), "puff");
    }
}

// Fills presets and a record of each kind, saves them, loads into a second library and compares.
// What is found in read must have come through the archive, since only the archive passes between
// the two.
TEST(particle_library, savedLibrariesReadBackEqual) {
    round_trip t;
    t.written.preset(3).density = 7.5f;
    t.written.preset(3).acceleration = {0, -2, 0};
    t.written.preset(5).self_collided = true;
    particle_system_desc* e = t.written.add_system(str_shared("sparks"));
    e->max_particles = 200;
    e->time_limit = 2500;
    // Four settings packed in one word: the physics bit, preset 2, alignment 4 and velocity mode
    // 2. Comparing the whole word later shows that none is lost or spills into another.
    e->flags = particle_system_physics | (2u << particle_system_preset_shift) |
               (4u << particle_system_align_shift) | 2u;
    e->motion_factor = {0.5f, 1.0f, 0.25f};
    e->texture_name = str_shared("fx\\spark");
    ASSERT_TRUE(e->frames.push_back(0x0102));
    auto* c = new particle_action_collision();
    c->resilience = 0.5f;
    // The effect takes the action over; the test doesn't delete it.
    ASSERT_TRUE(e->add_editor_action(c));
    t.written.add_modifier(str_shared("wind"))->add_editor_action(new particle_action_collision());
    particle_effect_desc* s = t.written.add_effect(str_shared("sparks_timed"));
    s->duration = 0;
    s->alternative_name = str_shared("sparks_px");
    particle_effect_item_desc item;
    item.system = str_shared("sparks");
    item.timetable_1 = 250;
    // This is the form held in memory. Since loading swaps the two lowest bits, getting 0x41 back
    // means that saving swapped them too, storing 0x02 in those bits.
    item.flags = 0x41;
    ASSERT_TRUE(s->items.push_back(item));
    t.run();
    ASSERT_TRUE(t.ok);

    EXPECT_FLOAT_EQ(t.read.physx_preset(3).density, 7.5f);
    EXPECT_FLOAT_EQ(t.read.physx_preset(3).acceleration.y, -2.0f);
    EXPECT_TRUE(t.read.physx_preset(5).self_collided);
    const particle_system_desc* re = t.read.find_effect(str_shared("sparks"));
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->max_particles, 200u);
    EXPECT_EQ(re->time_limit, 2500u);
    EXPECT_EQ(re->flags, e->flags);
    EXPECT_FLOAT_EQ(re->motion_factor.z, 0.25f);
    EXPECT_STREQ(re->texture_name.c_str(), "fx\\spark");
    ASSERT_EQ(re->frames.size(), 1u);
    EXPECT_EQ(re->frames[0], 0x0102);
    EXPECT_EQ(re->buffer_size(), 32u) << "one collision record and the terminator";
    EXPECT_NE(t.read.find_modifier(str_shared("wind")), nullptr);
    const particle_effect_desc* rs = t.read.find_system(str_shared("sparks_timed"));
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->duration, 0u) << "plays until stopped";
    EXPECT_STREQ(rs->alternative_name.c_str(), "sparks_px");
    ASSERT_EQ(rs->items.size(), 1u);
    EXPECT_EQ(rs->items[0].timetable_1, 250u);
    EXPECT_EQ(rs->items[0].flags, 0x41u);
    EXPECT_STREQ(rs->items[0].system.c_str(), "sparks");
}

// A lookup that hits moves the record to half its position by exchanging it with the one there: 5
// goes to 2, then 1, then 0, while e2 lands on 5. The order of these checks matters, since a
// find_effect() can change the list, whereas effect_position() only looks.
TEST(particle_library, hitsMoveHalfwayToTheFrontAndKindsNeverMix) {
    round_trip t;
    const char* names[] = {"e0", "e1", "e2", "e3", "e4", "e5", "e6"};
    // Added records go in front of the older ones; the file keeps the order they were made in.
    for (const char* n : names)
        t.written.add_system(str_shared(n));
    // The same name in the other kind; it must neither be found in place of the effect nor shift
    // its position.
    t.written.add_effect(str_shared("e5"));
    t.run();
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.read.effect_position(str_shared("e5")), 5u);
    ASSERT_NE(t.read.find_effect(str_shared("e5")), nullptr);
    EXPECT_EQ(t.read.effect_position(str_shared("e5")), 2u);
    EXPECT_EQ(t.read.effect_position(str_shared("e2")), 5u) << "the two exchange places";
    t.read.find_effect(str_shared("e5"));
    EXPECT_EQ(t.read.effect_position(str_shared("e5")), 1u);
    t.read.find_effect(str_shared("e5"));
    EXPECT_EQ(t.read.effect_position(str_shared("e5")), 0u);
    t.read.find_effect(str_shared("e5"));
    EXPECT_EQ(t.read.effect_position(str_shared("e5")), 0u) << "the front stays";
    // A system of the same name is no effect, and the other way round.
    EXPECT_EQ(t.read.find_system(str_shared("e1")), nullptr);
    EXPECT_NE(t.read.find_system(str_shared("e5")), nullptr);
    EXPECT_EQ(t.read.find_modifier(str_shared("e5")), nullptr);
    EXPECT_EQ(t.read.find_effect(str_shared("nothing")), nullptr);
}

TEST(particle_library, theCountsLineNamesEffectsSystemsThenModifiers) {
    test_support::log_recorder log;
    round_trip t;
    t.written.add_system(str_shared("a"));
    t.written.add_modifier(str_shared("m1"));
    t.written.add_modifier(str_shared("m2"));
    t.written.add_effect(str_shared("s1"));
    t.written.add_effect(str_shared("s2"));
    t.written.add_effect(str_shared("s3"));
    t.run();
    EXPECT_TRUE(log.has_line("* particles- 1 effects, 3 systems, 2 modifiers"));

    log.clear();
    // A library without records is valid: it loads, reports zeros and finds nothing.
    round_trip empty;
    empty.run();
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(log.has_line("* particles- 0 effects, 0 systems, 0 modifiers"));
    EXPECT_EQ(empty.read.find_effect(str_shared("a")), nullptr);
}

TEST(particle_library, aMissingFileLeavesNothingToFindAndTheDefaultPresets) {
    test_support::temp_folder dir;
    ASSERT_TRUE(dir.ok());
    test_support::content_root_scope root(dir.root());
    test_support::log_recorder log;
    particle_file_library lib;
    // A value set beforehand shows that load() puts the presets back to their defaults even though
    // there is no file.
    lib.preset(2).density = 9.0f;
    // A missing file is reported in the log, not by the result.
    EXPECT_TRUE(lib.load());
    EXPECT_TRUE(log.has_line("! particles: cannot open content\\particles\\particles.bin"));
    EXPECT_EQ(lib.find_effect(str_shared("lamp_glow")), nullptr);
    EXPECT_EQ(lib.find_system(str_shared("lamp_glow")), nullptr);
    EXPECT_EQ(lib.find_modifier(str_shared("lamp_glow")), nullptr);
    const particle_type_preset defaults{};
    for (uint8_t t = 0; t < 6; ++t) {
        EXPECT_FLOAT_EQ(lib.physx_preset(t).density, defaults.density) << int(t);
        EXPECT_EQ(lib.physx_preset(t).apply_physx_gravity, defaults.apply_physx_gravity);
        EXPECT_FLOAT_EQ(lib.physx_preset(t).particle_size, defaults.particle_size);
    }
}

// Cuts the saved bytes at rising lengths and loads each part that opens. Loading has to fail for
// all of these, as even the longest lacks the end, but whole records read before the cut can still
// be found.
TEST(particle_library, aCutFileKeepsTheRecordsBeforeTheDamage) {
    particle_file_library source;
    for (const char* n : {"a", "b", "c", "d"})
        source.add_system(str_shared(n))->max_particles = 5;
    source.add_effect(str_shared("s"));
    storage_ref st(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0x10);
        source.save(*w);
        w->finish();
    }
    const std::vector<uint8_t> bytes(st->bytes(), st->bytes() + st->content_length());
    test_support::log_recorder log;
    // Cut in the third effect's body: the first two stay, nothing after is read.
    uint32_t kept_before = 0;
    for (uint32_t cut = 8; cut < bytes.size(); cut += 7) {
        ref_ptr<archive_stream> a = archive_reader_create(ref_ptr<memory_reader>(), bytes.data(), cut);
        // A part too short to be opened as an archive gives no reader and is skipped.
        if (!a) continue;
        particle_file_library lib;
        EXPECT_FALSE(lib.load(*a)) << cut;
        EXPECT_LE(lib.effect_count(), 4u);
        // Works only because the cuts grow: kept_before is the count from the previous, shorter
        // part.
        EXPECT_GE(lib.effect_count(), kept_before) << "a longer part keeps at least as much";
        kept_before = lib.effect_count();
        for (uint32_t i = 0; i < lib.effect_count(); ++i)
            EXPECT_NE(lib.find_effect(str_shared(std::string(1, char('a' + i)).c_str())), nullptr);
        // The system is saved after the effects, so no cut leaves it whole.
        EXPECT_EQ(lib.system_count(), 0u) << cut;
    }
    EXPECT_GE(kept_before, 3u);
    EXPECT_TRUE(log.contains("is damaged; the rest of"));
}

namespace {

// The bytes of a library of effects "a", "b" and "c", where b's second action is a bounce off a
// shape of `code` (or a third collision when `code` is negative).
std::vector<uint8_t> three_effects(int code) {
    particle_file_library lib;
    for (const char* n : {"a", "b", "c"}) {
        particle_system_desc* e = lib.add_system(str_shared(n));
        e->max_particles = 5;
        // Only b gets actions, which leaves one plain effect before the fault and one after it.
        if (n[0] != 'b') continue;
        e->add_editor_action(new particle_action_collision());
        if (code >= 0) {
            auto* bounce = new particle_action_collide(particle_action_collide::bounce_code);
            // The bounce holds its first shape as a raw pointer, so the one it came with is
            // deleted before another takes its place.
            delete bounce->domains[0];
            bounce->domains[0] = create_domain(uint32_t(code), domain_vector);
            e->add_editor_action(bounce);
        } else {
            e->add_editor_action(new particle_action_collision());
        }
        e->add_editor_action(new particle_action_collision());
    }
    storage_ref st(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0x10);
        lib.save(*w);
        w->finish();
    }
    return std::vector<uint8_t>(st->bytes(), st->bytes() + st->content_length());
}

// Where two writings first differ: the byte a fixture patches.
size_t first_difference(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
    // If one writing is the beginning of the other, the result is the shorter length; for equal
    // ones it is their size, which the ASSERT_LT on at turns into a failure.
    size_t i = 0;
    while (i < x.size() && i < y.size() && x[i] == y[i])
        ++i;
    return i;
}

} // namespace

TEST(particle_library, anActionWhoseValuesCannotBeSteppedOverEndsTheRecordsAtItsEffect) {
    // The writings differ in one choice at a time, so their first difference points at a known
    // byte: plane against sphere at the domain code, collisions against plane at the type of b's
    // second action. Patching in 12 or 2 there gives a code that no shape or action class has.
    const std::vector<uint8_t> plane = three_effects(domain_plane);
    const std::vector<uint8_t> sphere = three_effects(domain_sphere);
    const std::vector<uint8_t> collisions = three_effects(-1);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t at;
        uint8_t value;
        const char* line;
    } cases[] = {
        {"an unknown domain code", plane, first_difference(plane, sphere), 12,
         "! particles: action 1 of 'b' holds the unknown domain code 12; it is refused"},
        {"an action type of no class", collisions, first_difference(collisions, plane), 2,
         "! particles: 'b' holds action type 2, which has no class; nothing after it can be read"},
    };
    for (const auto& c : cases) {
        ASSERT_LT(c.at, c.bytes.size()) << c.what;
        std::vector<uint8_t> bytes = c.bytes;
        bytes[c.at] = c.value;
        test_support::log_recorder log;
        ref_ptr<archive_stream> a =
            archive_reader_create(ref_ptr<memory_reader>(), bytes.data(), uint32_t(bytes.size()));
        ASSERT_TRUE(a) << c.what;
        particle_file_library lib;
        EXPECT_FALSE(lib.load(*a)) << c.what;
        EXPECT_TRUE(log.has_line(c.line)) << c.what;
        EXPECT_TRUE(log.contains("('b') is damaged")) << c.what;
        // What came before stays; nothing is read on from the wrong bytes.
        EXPECT_NE(lib.find_effect(str_shared("a")), nullptr) << c.what;
        EXPECT_EQ(lib.find_effect(str_shared("b")), nullptr) << c.what;
        EXPECT_EQ(lib.find_effect(str_shared("c")), nullptr) << c.what;
        // b is dropped whole although its first action came before the patched byte, and c is lost
        // with it: only a is kept.
        EXPECT_EQ(lib.effect_count(), 1u) << c.what;
    }
    // Unpatched, all three load with b's three actions.
    ref_ptr<archive_stream> a =
        archive_reader_create(ref_ptr<memory_reader>(), plane.data(), uint32_t(plane.size()));
    particle_file_library lib;
    // Shows that the bytes themselves load, so the failures above come from the patched byte
    // alone.
    ASSERT_TRUE(lib.load(*a));
    EXPECT_EQ(lib.effect_count(), 3u);
}
