/*
 * Drives replicated positions, network hits, sound requests and anchors, particle spawning,
 * scripted hits and root motion with small entities built inside the tests. The services find
 * their surroundings through the globals g_engine, g_level, g_net_session and g_sound, so a test
 * points these at its own objects before the call and puts them back or clears them afterwards.
 * Subclasses of the level, the sound manager and the entity record what a service hands them, and
 * the tests compare those records with expected values. The last test ends a child process,
 * because what it checks happens while static objects are being destroyed.
 */
#include <gtest/gtest.h>

#include "testing/sound_library_fixture.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/math/quaternion.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_services.h"
#include "game/entity/entity_utilities.h"
#include "game/level/igame_level.h"
#include "game/object/net_final.h"
#include "game/session/net/net_session.h"
#include "game/tests/test_entity.h"
#include "game/weapons/bullets/hit_desc.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"
#include "animation/skeleton/skeleton.h"
#include "core/compression/half.h"
#include "urender/models/render_model.h"

namespace {

// Components run x, y, z, w. A 90 degree turn about y has sin 45 in y and cos 45 in w, both
// sqrt(0.5), which keeps the quaternion at unit length.
const quatf quarter_turn_y{0, std::sqrt(0.5f), 0, std::sqrt(0.5f)};
const quatf identity_q{0, 0, 0, 1};

// ---- replicated state ---------------------------------------------------------------------------

TEST(entity_services, halfPositionsRoundTripAndSaturate) {
    struct row {
        vec3f in, origin, out;
    };
    // These halves reach 131008 = 65536 * (1 + 1023/1024), twice the largest finite IEEE half, so
    // the top exponent counts as an ordinary number and not as infinity. 200000 and -200000 clamp
    // to that limit with their sign kept. The values within range fit a half exactly.
    const row rows[] = {
        {{1000, 0.5f, -2}, {0, 0, 0}, {1000, 0.5f, -2}},
        {{200000, -200000, 1}, {0, 0, 0}, {131008, -131008, 1}},
        {{10.25f, 3, 7}, {10, 1, 7}, {10.25f, 3, 7}},
    };
    for (const row& r : rows) {
        storage_ref out(memory_writer::create());
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), archive_stream::flag_unsized);
        net_write_half_pos(*w, r.in, r.origin);
        // The length and the bytes are read after finish has closed the stream. Seven bytes in all
        // also means that an unsized stream adds no header of its own.
        w->finish();
        EXPECT_EQ(out->content_length(), 1u + 6u); // the flags byte, then three halves
        ref_ptr<archive_stream> rd = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
        vec3f got{};
        // The reader gets the origin the writer used, as the two sides must agree on it. The
        // answer is the absolute position: the third row gives 10.25 back, not its distance of
        // 0.25 from the origin.
        ASSERT_TRUE(net_read_half_pos(*rd, r.origin, got));
        EXPECT_EQ(got.x, r.out.x);
        EXPECT_EQ(got.y, r.out.y);
        EXPECT_EQ(got.z, r.out.z);
    }
}

TEST(entity_services, extrapolationContinuesTheLine) {
    const float a[4] = {0, 10, -4, 1}, b[4] = {2, 20, -4, 3};
    float out[4];
    // The value is a + (b - a) * t with t past 1: 0 + 2 * 1.5 = 3, 10 + 10 * 1.5 = 25, and 1 + 2 *
    // 1.5 = 4. A component equal in both states stays where it is.
    EXPECT_EQ(net_state_extrapolate(out, a, b, 1.5f), 1);
    EXPECT_FLOAT_EQ(out[0], 3);
    EXPECT_FLOAT_EQ(out[1], 25);
    EXPECT_FLOAT_EQ(out[2], -4);
    EXPECT_FLOAT_EQ(out[3], 4);
    // The same line between the two states: 10 + 10 * 0.5 = 15.
    EXPECT_EQ(net_state_interpolate(out, a, b, 0.5f), 1);
    EXPECT_FLOAT_EQ(out[1], 15);
}

// ---- hits of a network game ---------------------------------------------------------------------

struct network_game : ::testing::Test {
    uint8_t saved = 0;
    igame_level level;
    // The network flag is process-wide, so its value is kept here for TearDown. The level belongs
    // to the fixture and is installed for hit and anchor code that looks for g_level.
    void SetUp() override {
        saved = g_engine.network;
        g_level = &level;
    }
    void TearDown() override {
        g_net_session.reset(0);
        g_engine.network = saved;
        // Cleared because the level dies with the fixture, and a later test must not find a
        // pointer to it.
        g_level = nullptr;
    }
    // Offline the session's own entry is the first: the server's view.
    void become_server() {
        g_engine.network = 0;
        // A failed ASSERT leaves only this helper, not the calling test: network would stay 0 and
        // the test would run on as a single player game.
        ASSERT_TRUE(g_net_session.open(nullptr));
        g_engine.network = 1;
    }
};

TEST_F(network_game, singlePlayerReplicatesNoHit) {
    g_engine.network = 0;
    test_entity e;
    // Each flag is tried alone, then 0x144 = 0x100 + 0x40 + 0x4 together, and with no flag at all.
    // The answer must not depend on the flags or on kill when there is no network game.
    for (uint16_t flags : {0x0, 0x4, 0x8, 0x10, 0x40, 0x100, 0x144})
        for (bool kill : {false, true}) {
            hit_desc h;
            h.flags = flags;
            EXPECT_FALSE(uobject::net_replicate_hit(&e, h, kill)) << flags;
            EXPECT_EQ(h.flags, flags) << "nothing marked outside a network game";
        }
}

TEST_F(network_game, refusalsMarkTheHitLocalWhereTheyMust) {
    test_entity e, attacker;
    struct row {
        bool server;
        uint16_t flags;
        bool with_initiator;
        bool marked;
    };
    // The return value is false in each row, so the local-only mark is what tells the outcomes
    // apart: a marked hit is kept on this machine, an unmarked one was either sent or turned away
    // earlier.
    const row rows[] = {
        {false, 0x4, true, true},   // a client never sends a border hit
        {true, 0x4, false, false},  // the server sends it
        {true, 0x40, false, false}, // so too a positioned one
        {true, 0x0, false, true},   // no initiator: applied here only
        {true, 0x0, true, false},   // an initiator: sent
        {true, 0x8, false, false},  // the damage gate refuses without a mark
    };
    for (const row& r : rows) {
        // Drops the entry a server row opened. Without this the client row would depend on the
        // order of the rows.
        g_net_session.reset(0);
        if (r.server)
            become_server();
        else
            g_engine.network = 1; // no entry of our own yet: a client
        // Made anew for each row, since the call writes its mark into the flags of the hit it is
        // given.
        hit_desc h;
        h.flags = r.flags;
        if (r.with_initiator) h.initiator.set_object(&attacker);
        // Nothing takes hits yet, so even a sent one answers false.
        EXPECT_FALSE(uobject::net_replicate_hit(&e, h, false));
        EXPECT_EQ((h.flags & hit_flag_local_only) != 0, r.marked) << r.flags << " server " << r.server;
    }
    // The player's own border hit goes without an initiator.
    become_server();
    // With e as the level's player, a border hit without an initiator stays unmarked. This is the
    // exception to the fourth row, where a hit without an initiator is marked.
    level.set_player(&e);
    hit_desc h;
    h.flags = hit_flag_player_border;
    EXPECT_FALSE(uobject::net_replicate_hit(&e, h, false));
    EXPECT_EQ(h.flags & hit_flag_local_only, 0);
}

// ---- play requests ------------------------------------------------------------------------------

struct model_with_name : render_model {};

// One request object is filled again and again, so each form must also overwrite what the one
// before it left: the entity set by the second form has to be null again after the third.
TEST(sound_params, theFourFormsFillTheRequest) {
    test_entity e;
    // The model is counted, so the ref_ptr below takes it over and nothing deletes it by hand.
    model_with_name* m = new model_with_name;
    m->name = "bell";
    e.model = ref_ptr<render_model>(m);
    matrix_from_quat(e.world, identity_q, {1, 2, 3});
    // gone is left unset and plays the part of an entity that no longer exists.
    weak_ref live, gone;
    live.set_object(&e);
    const vec3f at{7, 8, 9};

    sound_params p;
    // A value other than the default, so that the reset to -1 checked below can be seen to happen.
    p.index = 5;
    sound_params_init(p, live, true, 3, 11);
    EXPECT_STREQ(p.name.c_str(), "bell");
    // 0x24 is common to these forms, and the bool argument adds bit 0: 0x24 + 0x1 = 0x25.
    EXPECT_EQ(p.flags, 0x25u);
    EXPECT_EQ(p.option, 3);
    EXPECT_EQ(p.value, 11);
    EXPECT_EQ(p.index, -1);
    EXPECT_EQ(p.tag, 255);
    EXPECT_EQ(p.volume, 1.0f);
    EXPECT_EQ(p.entity, nullptr);

    sound_params_init(p, gone, false, 0, 0);
    EXPECT_STREQ(p.name.c_str(), "") << "no live entity: the empty name";
    EXPECT_EQ(p.flags, 0x24u);

    sound_params_init_at(p, live, at, false, 0, 0);
    // 0x824 is the common 0x24 with 0x800 added for the given position. With the dead reference
    // below, the bit is left out again.
    EXPECT_EQ(p.flags, 0x824u);
    EXPECT_EQ(p.position.z, 9.0f);
    EXPECT_EQ(p.entity, &e);
    sound_params_init_at(p, gone, at, false, 0, 0);
    EXPECT_EQ(p.flags, 0x24u) << "no position without the entity";

    // Gives the same flags as the form above but stores no entity, so the request carries the
    // position alone.
    sound_params_init_pos(p, live, at, false, 0, 0);
    EXPECT_EQ(p.flags, 0x824u);
    EXPECT_EQ(p.entity, nullptr);

    sound_params_init_placed(p, live, 4);
    // 0x126 = 0x24 + 0x100 + 0x2. No position is passed in: the y of 2 comes from the entity's
    // world matrix, and the sector from the entity too.
    EXPECT_EQ(p.flags, 0x126u);
    EXPECT_EQ(p.value, 0);
    EXPECT_EQ(p.option, 4);
    EXPECT_EQ(p.position.y, 2.0f);
    EXPECT_EQ(p.sector, e.sector_id());
}

// Keeps what it plays.
struct keeping_sounds : sound_test::open_library_sounds {
    std::vector<ref_ptr<sound_instance>> played;
    std::vector<sound_params> asked;
    // The base class does the real work, and only a request it accepts is recorded. Holding the
    // instance keeps it alive after the caller has let go of its own reference, and the request is
    // copied because the caller's goes away.
    bool play(sound_ref& ref, const sound_params& p, uint8_t filter, const weak_ref& owner) override {
        if (!sound_manager::play(ref, p, filter, owner)) return false;
        played.push_back(ref.sound);
        asked.push_back(p);
        return true;
    }
};

TEST(play_sound_at, theSoundPlaysAtTheEntityAnchoredToItFor5000Ms) {
    keeping_sounds sounds;
    sound_manager* saved = g_sound;
    g_sound = &sounds;
    test_entity e;
    // Row 3 of the world matrix holds the translation, so the entity stands at (4, 0, -2) if it
    // starts at the origin; only x and z are checked.
    e.world.m[3][0] = 4.0f;
    e.world.m[3][2] = -2.0f;
    uobject::play_sound_at(&e, str_shared("glass"), 7, "test");
    ASSERT_EQ(sounds.played.size(), 1u);
    EXPECT_TRUE(sounds.asked[0].flags & sound_params::flag_position);
    EXPECT_EQ(sounds.asked[0].entity, nullptr) << "the position alone";
    EXPECT_EQ(sounds.asked[0].position.x, 4.0f);
    // The cast is unchecked and relies on play_sound_at placing its sounds with a sound_anchor.
    // The request names no entity, so the anchor is what ties the sound to it.
    const sound_anchor* a = static_cast<const sound_anchor*>(sounds.played[0]->placement.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->time_out(), 5000u);
    EXPECT_EQ(a->value(), 7u);
    EXPECT_EQ(a->position.z, -2.0f);
    EXPECT_EQ(a->entity.get<uobject>(), &e);
    EXPECT_STREQ(a->caller_tag(), "test") << "the caller's tag goes with the sound";
    EXPECT_TRUE(sounds.played[0]->playing) << "letting go of the caller's reference does not stop it";

    // No name, no entity or no sound manager: nothing plays.
    uobject::play_sound_at(&e, str_shared(), 7, "test");
    uobject::play_sound_at(nullptr, str_shared("glass"), 7, "test");
    g_sound = nullptr;
    uobject::play_sound_at(&e, str_shared("glass"), 7, "test");
    // Counted on the local object because g_sound is null by now. The one sound is still the
    // first, so none of the three calls got through.
    EXPECT_EQ(sounds.played.size(), 1u);
    g_sound = saved;
}

// ---- sound anchors ------------------------------------------------------------------------------

TEST_F(network_game, anAnchorPacksItsFieldsAndGoesBackToItsPool) {
    test_entity e;
    const vec3f dir{0, 0, 1};
    // Raised only around create. Reading 1 from the anchor after the engine is back at 0 shows
    // that the anchor stores the parity it was made with.
    g_engine.load_parity = 1;
    sound_anchor* a = sound_anchor::create(&e, {1, 2, 3}, &dir, 0x12345, 5000);
    g_engine.load_parity = 0;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ref_count(), 1);
    // Value and time-out keep 15 bits each, and higher bits are dropped: 0x12345 becomes 0x2345,
    // and 0x9000 further down becomes 0x1000, or 4096 ms. The 5000 ms fit unchanged.
    EXPECT_EQ(a->value(), 0x12345u & 0x7FFF);
    EXPECT_EQ(a->time_out(), 5000u);
    EXPECT_TRUE(a->has_second());
    EXPECT_EQ(a->load_parity(), 1u);
    EXPECT_EQ(a->second.z, 1.0f);
    EXPECT_EQ(a->entity.get<uobject>(), &e);
    // Only the address is kept, for comparison. The anchor has a single reference, so the release
    // ends its life and it must not be read afterwards.
    void* cell = a;
    a->release();
    sound_anchor* b = sound_anchor::create(nullptr, {0, 0, 0}, nullptr, 1, 0x9000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(static_cast<void*>(b), cell) << "the released record is taken first";
    // The record is used a second time, so a clear flag and a parity of 0 also show that create
    // leaves nothing from the earlier anchor.
    EXPECT_FALSE(b->has_second());
    EXPECT_EQ(b->time_out(), 0x9000u & 0x7FFF);
    EXPECT_EQ(b->load_parity(), 0u);
    b->release();
}

TEST_F(network_game, anAnchorOnSomethingThePlayerCarriesIsThePlayers) {
    test_entity player, weapon, crate;
    // The weapon reaches the player through its parent, while the crate has no parent and so no
    // tie to the player.
    weapon.parent.set_object(&player);
    sound_anchor* carried = sound_anchor::create(&weapon, {0, 0, 0}, nullptr, 0, 0);
    sound_anchor* apart = sound_anchor::create(&crate, {0, 0, 0}, nullptr, 0, 0);
    ASSERT_TRUE(carried && apart);
    EXPECT_FALSE(carried->is_player_owned()) << "a level without a player owns nothing";
    // The anchors were made before the level had a player, and the answer changes now: ownership
    // is worked out when asked, not stored at creation.
    level.set_player(&player);
    EXPECT_TRUE(carried->is_player_owned());
    EXPECT_FALSE(apart->is_player_owned());
    g_level = nullptr;
    EXPECT_TRUE(apart->is_player_owned()) << "without a level every sound is the player's";
    g_level = &level;
    carried->release();
    apart->release();
}

// ---- particles and hits at entities --------------------------------------------------------------

struct recording_level : igame_level {
    struct call {
        matrix at;
        vec3f velocity;
        std::string effect;
    };
    std::vector<call> calls;
    void spawn_particles(const matrix& at, const vec3f& velocity, const str_shared& effect) override {
        // A str_shared may give a null c_str, from which a std::string must not be built, so null
        // is recorded as an empty text. The text is copied and outlives the caller's string.
        calls.push_back({at, velocity, effect.c_str() ? effect.c_str() : ""});
    }
};

// Owns its skeleton instance and deletes it with the model. Until s is set it answers null, like a
// model without a skeleton.
struct skinned_model : render_model {
    skeleton_instance* s = nullptr;
    ~skinned_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

struct particles_at : ::testing::Test {
    recording_level level;
    test_entity e;
    // Head sits 1.5 above root, and the locator eye lies exactly on bone 1, the head, since bones
    // are numbered in the order they are added. All of them lie on the y axis, so the entity's
    // turn about y does not shift them, and expected heights are plain sums.
    void SetUp() override {
        g_level = &level;
        ref_ptr<skeleton> k(new skeleton);
        matrix head = matrix::identity();
        head[3][1] = 1.5f;
        k->add_bone(str_shared("root"), bone_none, matrix::identity());
        k->add_bone(str_shared("head"), 0, head);
        k->add_locator(str_shared("eye"), 1, matrix::identity());
        skinned_model* m = new skinned_model;
        m->s = new skeleton_instance(k.get());
        e.model = ref_ptr<render_model>(m);
        matrix_from_quat(e.world, quarter_turn_y, {10, 0, 0});
    }
    void TearDown() override { g_level = nullptr; }
};

TEST_F(particles_at, aPointsWorldHeightIsItsBonesOrTheEntitysForANameTheModelLacks) {
    // Lowers the entity so that the two outcomes differ: head and eye are at 1.5 - 2 = -0.5, while
    // an unknown name falls back to the entity's own -2.
    e.world[3][1] = -2.0f;
    struct row {
        const char* point;
        float y;
    };
    const row rows[] = {{"head", -0.5f}, {"eye", -0.5f}, {"tail", -2.0f}, {"", -2.0f}};
    for (const row& w : rows) {
        // A value no row expects, so a call that answers true without writing the height is
        // noticed.
        float y = 99.0f;
        EXPECT_TRUE(e.vs_point_height(str_shared(w.point), y)) << w.point;
        EXPECT_NEAR(y, w.y, 1e-5f) << w.point;
    }
}

TEST_F(particles_at, anUnknownBoneStartsNothingAndAKnownOneStartsThere) {
    matrix_43T lift = matrix_43T::identity();
    // This matrix type keeps its translation in column 3, the transpose of matrix, where it is in
    // row 3. The indices are therefore swapped against the checks of m[3][1] below.
    lift.m[1][3] = 0.25f; // 0.25 up before the bone
    // The first bool asks for the bone: with it set, a missing bone means no effect at all, and
    // not a fallback to the entity. The second bool keeps the translation only.
    uobject::spawn_particles_at(&e, str_shared("sparks"), str_shared("tail"), lift, true, false);
    EXPECT_TRUE(level.calls.empty());

    uobject::spawn_particles_at(&e, str_shared("sparks"), str_shared("head"), lift, true, false);
    ASSERT_EQ(level.calls.size(), 1u);
    EXPECT_EQ(level.calls[0].effect, "sparks");
    EXPECT_NEAR(level.calls[0].at.m[3][0], 10.0f, 1e-5f);
    // Bone height plus offset: 1.5 + 0.25 = 1.75.
    EXPECT_NEAR(level.calls[0].at.m[3][1], 1.75f, 1e-5f);
    EXPECT_NEAR(level.calls[0].at.m[0][2], e.world.m[0][2], 1e-5f) << "the entity's rotation stays";

    // A locator is found too; translation only drops the rotation.
    uobject::spawn_particles_at(&e, str_shared("smoke"), str_shared("eye"), matrix_43T::identity(), true,
                                true);
    ASSERT_EQ(level.calls.size(), 2u);
    // The entity is turned a quarter, which would put 0 here, so a 1 can only come from the
    // rotation having been dropped.
    EXPECT_EQ(level.calls[1].at.m[0][0], 1.0f);
    EXPECT_EQ(level.calls[1].at.m[0][2], 0.0f);
    EXPECT_NEAR(level.calls[1].at.m[3][1], 1.5f, 1e-5f);

    // Without a bone: the entity itself, the offset unused.
    uobject::spawn_particles_at(&e, str_shared("dust"), str_shared("tail"), lift, false, false);
    ASSERT_EQ(level.calls.size(), 3u);
    EXPECT_NEAR(level.calls[2].at.m[3][1], 0.0f, 1e-6f);
}

struct hit_recorder : test_entity {
    std::vector<hit_desc> hits;
    // Stores a copy, as the caller owns the hit and may change it later. Answering true lets the
    // test see that hit_from_block passes this on.
    bool hit(hit_desc& h) override {
        hits.push_back(h);
        return true;
    }
};

TEST(hit_from_block, anEmptyBoneListHitsAtOnceAndAListLeavesItToTheCaller) {
    hit_recorder target, attacker;
    script_hit_block k;
    k.power = 40.0f;
    k.type = 3;
    k.no_mark = true;
    k.initiator.set_object(&attacker);
    hit_desc h;
    // One flag that has to go and one that has to stay: not_to_parent is cleared, kill survives,
    // and the block adds below_border and no_mark.
    h.flags = hit_flag_not_to_parent | hit_flag_kill;
    EXPECT_TRUE(target.hit_from_block(h, k));
    ASSERT_EQ(target.hits.size(), 1u);
    const hit_desc& got = target.hits[0];
    EXPECT_EQ(got.flags, hit_flag_kill | hit_flag_below_border | hit_flag_no_mark);
    EXPECT_EQ(got.power, 40.0f);
    EXPECT_EQ(got.impulse, 40.0f);
    EXPECT_EQ(got.type, 3);
    EXPECT_EQ(got.bone, 0xFFFF);
    EXPECT_EQ(got.point[1], 0.0f);
    EXPECT_EQ(got.direction, normal16_pack(0, 1, 0));
    EXPECT_EQ(got.direction2, got.direction);
    EXPECT_EQ(got.initiator.get<uobject>(), &attacker);

    k.no_mark = false;
    k.bones = str_shared("head,spine");
    // Starts with a stale no_mark, which the block must clear because its own setting is now
    // false. The hit is filled in even though it is not delivered, so the caller can send it on
    // for each bone of the list.
    hit_desc listed;
    listed.flags = hit_flag_no_mark;
    EXPECT_FALSE(target.hit_from_block(listed, k));
    EXPECT_EQ(target.hits.size(), 1u);
    EXPECT_EQ(listed.flags, hit_flag_below_border);
    EXPECT_STREQ(uobject::default_object_name().c_str(), "default_object");
}

// ---- root motion --------------------------------------------------------------------------------

pose_triple pose(quatf q, float x, float y, float z) {
    pose_triple p;
    p.rotation = q;
    p.translation = {x, y, z, 0};
    return p;
}

TEST(root_motion_blend, noWeightLeavesXAndFullWeightReachesTheTarget) {
    matrix start;
    // 0.6 and 0.8 give a unit quaternion, since 0.36 + 0.64 = 1. The start is off every target
    // used here, so any pull by a zero weight would show.
    matrix_from_quat(start, quatf{0.6f, 0, 0, 0.8f}, {4, 5, 6});
    const pose_triple p1 = pose(identity_q, 0, 0, 2);
    const pose_triple p2 = pose(quarter_turn_y, 1, 0, 0), p3 = p2;
    const pose_triple p4 = pose(identity_q, 0, 0, 0);
    const pose_triple p5 = pose(quarter_turn_y, 3, 0, 0);

    matrix x = start;
    root_motion_blend(x, p1, p2, p3, 0, 0, p4, p5);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(x.m[r][c], start.m[r][c], 1e-5f) << r << c;

    // With no motion between P2 and P3 the target is P1 carried by P5: (0, 0, 2) turned a quarter
    // about y and moved to (3, 0, 0).
    x = start;
    root_motion_blend(x, p1, p2, p3, 1, 1, p4, p5);
    matrix expected;
    // Turned with the library's own function, so the expected point follows its direction of
    // rotation. P2 and P3 are not at the origin, yet leave no trace in the target because they are
    // equal.
    const vec4f offset = quat_rotate(quarter_turn_y, vec4f{0, 0, 2, 0});
    matrix_from_quat(expected, quarter_turn_y, {3 + offset.x, offset.y, offset.z});
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(x.m[r][c], expected.m[r][c], 1e-4f) << r << c;
}

TEST(root_motion_blend, halfWeightsGoHalfWay) {
    matrix x;
    matrix_from_quat(x, identity_q, {0, 0, 0});
    const pose_triple none = pose(identity_q, 0, 0, 0);
    // Two blends follow each other: U = 0.5 * 8 = 4 and X = 0.5 * 4 = 2. For the turn, 90 degrees
    // become 45 and then 22.5, which is pi / 8.
    root_motion_blend(x, none, none, none, 0.5f, 0.5f, none, pose(quarter_turn_y, 8, 0, 0));
    EXPECT_NEAR(x.m[3][0], 2.0f, 1e-4f) << "U is half way to P5, X half way to that";
    // U turns half of the quarter turn, X half of that: 22.5 degrees.
    const float angle = std::atan2(x.m[0][2], x.m[0][0]);
    // The absolute value leaves the sign convention of the matrix out of the check, and 0.02 rad
    // allows an error of a little over one degree.
    EXPECT_NEAR(std::fabs(angle), 3.14159265f / 8.0f, 0.02f);
}

} // namespace

// An anchor that an object of static life keeps goes back to its pool when that object goes at
// exit, though the pool's first page came after the object was made.
struct static_anchor_holder {
    sound_anchor* anchor = nullptr;
    ~static_anchor_holder() {
        // Noted before the release and used only as an address afterwards, never read through.
        const char* at = reinterpret_cast<const char*>(anchor);
        if (anchor) anchor->release();
        // A page freed before this point comes back from the heap for a block of its size.
        const size_t page = sound_params_pool::page_bytes;
        // A realloc of null allocates. If the pool's page had already gone back to the heap, this
        // block of the same size could cover the old anchor address, which the range check below
        // looks for.
        char* fresh = static_cast<char*>(global_heap::instance()->realloc(nullptr, page, 16, "test"));
        const bool reused = fresh && at >= fresh && at < fresh + page;
        global_heap::instance()->realloc(fresh, 0);
        // Code 3 means the page was freed too early, as against 2 for an anchor that could not be
        // made. _Exit is used because std::exit must not be called again while exit is already
        // destroying statics.
        if (reused) std::_Exit(3);
    }
};

// Made before the holder, so gone after it: ends the process before a sanitizer's leak checker
// looks at the test framework.
struct exit_after_anchor_holder {
    // Reached only if the holder's destructor returned without ending the process, so code 0 here
    // means that the anchor went back properly.
    ~exit_after_anchor_holder() { std::_Exit(0); }
};

TEST(sound_anchor_pool, anAnchorKeptByAStaticObjectGoesBackAtExit) {
    // This style runs the test in a freshly started process instead of a plain fork. The pool
    // there has no pages from earlier tests, so its first page really does come after the holder
    // is constructed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child only, and the statics never exist in the parent. It must leave
    // through std::exit, since _Exit would skip the destructors under test.
    EXPECT_EXIT(
        {
            static exit_after_anchor_holder last;
            static static_anchor_holder holder;
            holder.anchor = sound_anchor::create(nullptr, {0, 0, 0}, nullptr, 0, 0, "held");
            if (!holder.anchor) std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
