// The actor layer's configuration and saved state: the flag byte, the off-mesh cost, what a
// configuration load resets, the immunities and the script lock, read back as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "animation/facial/facial_controller.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/entity/placement/entity_placement.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/brain_group.h"
#include "game/npc/npc_classes.h"
#include "game/session/game_ai_groups.h"
#include "game/object/object_factory.h"
#include "game/npc/actor/actor_camera.h"
#include "game/npc/actor/camera_modes.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/tests/game_test_support.h"
#include "testing/archive_bytes.h"
#include "testing/debug_msg_hook.h"

namespace {

using bytes = std::vector<uint8_t>;
using npc_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// The parameter is the archive's flags byte, so each TEST_P runs once per archive form. The TEST_F
// cases on the same fixture have no parameter: they must name their flags and never call
// GetParam(). The clock is set to 5000 ms because saved times are checked against it.
struct base_npc_records : game_test::factory_fixture, ::testing::WithParamInterface<uint8_t> {
    void SetUp() override {
        factory_fixture::SetUp();
        g_engine.timer.game_ms = 5000;
    }
    npc_ptr make(const char* id = "NPC") { return npc_ptr(create_entity(make_clsid(id))); }
    static base_npc& as(const npc_ptr& p) { return *uobject_cast<base_npc>(p.get()); }
};

// Returns a whole archive, its flags byte first, so two results compare equal only when they were
// written in the same form.
bytes config_of(base_npc& n, uint8_t flags) {
    return test_support::archive_bytes(flags, [&](archive_stream& w) { n.save_config(w); });
}
bytes state_of(base_npc& n, uint8_t flags) {
    return test_support::archive_bytes(flags, [&](archive_stream& w) { n.save_state(w); });
}

TEST_P(base_npc_records, configurationKeepsSixFlagBitsAndTheOffmeshCostAndResetsTheImmunities) {
    struct flag_case {
        uint8_t written, kept;
    };
    // The kept value is the written one masked with 0x3F: 0xFF gives 0x3F, 0xC0 loses both its
    // bits and gives 0, and 0x25 passes whole.
    for (const flag_case c : {flag_case{0xFF, 0x3F}, flag_case{0xC0, 0x00}, flag_case{0x25, 0x25}}) {
        npc_ptr a = make();
        base_npc& n = as(a);
        n.name = str_shared("yard_npc_guard");
        n.world.m[3][0] = 6.0f;
        n.world.m[3][2] = 8.0f;
        n.base_npc_flags = c.written; // what the writer keeps of a byte set in place
        n.offmesh_penalty = 3000;
        n.dying_from = 2;
        n.fully_dead = true;
        n.hit_power_coef = 0.5f;
        n.damage_handle_preset = 7;
        const bytes b = config_of(n, GetParam());
        {
            // The placement reader takes the name and pose from the front of the same bytes
            // without an entity, so the configuration must keep beginning with them in that
            // layout.
            entity_placement place;
            ref_ptr<archive_stream> r = test_support::archive_reader(b);
            ASSERT_TRUE(r && read_npc_placement(*r, place));
            EXPECT_STREQ(place.name.c_str(), "yard_npc_guard");
            EXPECT_FLOAT_EQ(place.pose.m[3][2], 8.0f);
        }
        // The receiver starts with values that the load has to replace or reset: immunities set by
        // script, inverse kinematics off and a tripled animation speed. With a fresh actor the
        // defaults would hide a missing reset.
        npc_ptr other = make("HUMAN");
        base_npc& m = as(other);
        const float types[14] = {0.5f};
        const float special[3] = {0.25f, 0.25f, 0.25f};
        m.set_vs_immunities(types, special);
        m.ik_update = false;
        m.anim_speed_coef = 3.0f;
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        ASSERT_TRUE(m.load_config(*r, 5));
        EXPECT_EQ(m.base_npc_flags, c.kept);
        EXPECT_EQ(m.offmesh_penalty, 3000);
        // The configuration form counts the cost in thousands: 3000 becomes 3. A cost that is a
        // whole number of thousands therefore survives the round trip.
        EXPECT_EQ(base_npc::offmesh_penalty_to_config(m.offmesh_penalty), 3);
        EXPECT_EQ(m.dying_from, 2);
        EXPECT_TRUE(m.fully_dead);
        EXPECT_EQ(m.hit_power_coef, 0.5f);
        EXPECT_EQ(m.damage_handle_preset, 7u);
        EXPECT_TRUE(m.ik_update);
        EXPECT_EQ(m.anim_speed_coef, 1.0f);
        // The load stamps the actor with the current game time, the 5000 ms that SetUp put on the
        // clock.
        EXPECT_EQ(m.config_load_time, 5000u);
        float v = 0.0f;
        // A reset does two things: the query stops answering, and the stored factors go back to
        // 1.0. Both are checked, since the query alone would hide old values left in the tables.
        EXPECT_FALSE(m.vs_immunity(0, v));
        EXPECT_EQ(m.vs_immunities[0], 1.0f);
        EXPECT_EQ(m.vs_immunities_scr[2], 1.0f);
        EXPECT_EQ(r->bytes_left(0), 0u);
        // Written back, the same bytes.
        EXPECT_EQ(config_of(m, GetParam()), b);
    }
}

TEST_P(base_npc_records, stateRoundTripsAnglesFramesParametersImmunitiesAndAnUnlockedLock) {
    npc_ptr a = make();
    base_npc& n = as(a);
    n.set_head_angles(0.1f, 0.2f, 0.3f);
    n.set_body_angles(-0.5f, 1.5f, 0.0f);
    n.body_angles_unaffected = {0.0f, 1.25f, 0.0f};
    n.move_angles = {0.0f, 2.0f, 0.0f};
    n.ai_pos = {6.0f, 0.0f, 8.0f};
    // Two different frames fill both slots: after 10 and 12 the current one is 12 and the previous
    // one is 10.
    n.on_visible_frame(10);
    n.on_visible_frame(12);
    n.anim_speed_coef = 1.5f;
    n.ai_pos_changed = true;
    n.ik_update = false;
    // One number and one string, so the saved form must carry the kind of each parameter as well
    // as its value.
    ASSERT_TRUE(n.anim_params.resize(2));
    n.anim_params[0].set_fp32(0.75f);
    n.anim_params[1].set_string(str_shared("walk"));
    // Each factor names its own slot (slot 13 holds 1.3), so records that were shifted or swapped
    // would show.
    float types[14];
    for (int i = 0; i < 14; ++i)
        types[i] = 0.1f * float(i);
    const float special[3] = {2.0f, 3.0f, 4.0f};
    n.set_vs_immunities(types, special);
    n.patrol_wait_until = 6200; // 1.2 s left of a wait at a patrol point
    const bytes b = state_of(n, GetParam());

    npc_ptr c = make();
    base_npc& m = as(c);
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    // The clock still stands at 5000 ms when the state is loaded, so the 1200 ms left of the wait
    // end at 6200 again.
    ASSERT_TRUE(m.load_state(*r, 5));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_FLOAT_EQ(m.head_angles.z, 0.3f);
    EXPECT_FLOAT_EQ(m.body_angles.y, 1.5f);
    EXPECT_FLOAT_EQ(m.body_angles_unaffected.y, 1.25f);
    EXPECT_FLOAT_EQ(m.move_angles.y, 2.0f);
    EXPECT_FLOAT_EQ(m.ai_pos.z, 8.0f);
    EXPECT_EQ(m.cur_vis_frame, 12u);
    EXPECT_EQ(m.prev_vis_frame, 10u);
    EXPECT_EQ(m.anim_speed_coef, 1.5f);
    EXPECT_TRUE(m.ai_pos_changed);
    EXPECT_FALSE(m.body_angles_changed);
    EXPECT_FALSE(m.ik_update);
    ASSERT_EQ(m.anim_params.size(), 2u);
    EXPECT_EQ(m.anim_params[0].as_fp32(), 0.75f);
    EXPECT_STREQ(m.anim_params[1].string()->c_str(), "walk");
    float v = 0.0f;
    ASSERT_TRUE(m.vs_immunity(13, v));
    EXPECT_FLOAT_EQ(v, 1.3f);
    // Ids 0 to 13 ask the first table and 100 to 102 the special one, so 101 is special[1] = 3.0.
    // The neighbours 14, 99 and 103 belong to neither and get no answer.
    ASSERT_TRUE(m.vs_immunity(101, v));
    EXPECT_EQ(v, 3.0f);
    EXPECT_FALSE(m.vs_immunity(14, v));
    EXPECT_FALSE(m.vs_immunity(99, v));
    EXPECT_FALSE(m.vs_immunity(103, v));
    EXPECT_EQ(m.lock_vs(), nullptr);
    EXPECT_EQ(m.patrol_wait_until, 6200u);
    EXPECT_EQ(state_of(m, GetParam()), b);
}

// A keyed archive holds its field names as readable text, so a search of the raw bytes shows
// whether a field was written.
bool holds_text(const bytes& b, const std::string& text) {
    return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
}

// Appends the value lowest byte first, as the archive stores it: 14 becomes 0E 00 00 00.
void put_u32(bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// One record is five bytes, the id and then the float's bit pattern. The bits are copied with
// memcpy because reading a float through an integer pointer is undefined behaviour.
void put_immunity(bytes& b, uint8_t id, float v) {
    b.push_back(id);
    uint32_t u = 0;
    std::memcpy(&u, &v, 4);
    put_u32(b, u);
}

// An unlocked NPC writes the lock's entity as 0xFFFF and no container index after it. The state's
// immunity records are read by their own ids: an id the tables lack changes nothing, and a count
// that the record's bytes cannot hold refuses the state.
// A character without a face saves none ("_face" 0); a face saved by a character that has none
// when loaded (its actor gone) is read whole and let go, a cut one refused.
TEST_F(base_npc_records, aSavedFaceTheLoadedCharacterLacksIsReadAndLetGo) {
    npc_ptr a = make();
    base_npc& n = as(a);
    // The case rests on this: without kinematics the actor has no face, so it writes 0 and has
    // nowhere to put a face that it reads.
    ASSERT_EQ(n.get_kinematics(), nullptr);
    const uint8_t plain = uint8_t(archive_stream::flag_unsized);
    // (Each archive's first byte holds its flags.)
    EXPECT_EQ(test_support::archive_bytes(plain, [&](archive_stream& w) { n.io_face_state(w); }),
              (bytes{plain, 0x00}));
    // A face with nothing playing writes its flags byte alone.
    const bytes quiet = test_support::archive_bytes(plain, [](archive_stream& w) {
        uint8_t has = 1;
        io(w, "_face", has);
        facial_controller().save_state(w);
    });
    ASSERT_EQ(quiet.size(), 3u);
    struct face_case {
        const char* what;
        bytes record;
        bool loads;
    };
    const face_case cases[] = {
        {"none", {plain, 0x00}, true},
        {"a quiet face", quiet, true},
        {"a face cut before its flags", {plain, 0x01}, false},
    };
    for (const face_case& c : cases) {
        ref_ptr<archive_stream> r = test_support::archive_reader(c.record);
        EXPECT_EQ(n.io_face_state(*r), c.loads) << c.what;
        // A face that has no owner must still be read to its last byte, or whatever follows it in
        // a state would be read from the wrong place.
        if (c.loads) {
            EXPECT_EQ(r->bytes_left(0), 0u) << c.what;
        }
    }
}

TEST_F(base_npc_records, anUnlockedLockHasNoIndexAndImmunityRecordsAreReadByTheirIds) {
    npc_ptr a = make();
    base_npc& n = as(a);
    // The keyed form is used to prove absence: the index's name would stand in the bytes if the
    // field had been written.
    const bytes keyed = state_of(n, uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed));
    EXPECT_TRUE(holds_text(keyed, "_lock_vs_entity"));
    EXPECT_FALSE(holds_text(keyed, "_lock_vs_idx"));

    // In the plain state the lock's entity is followed by the two arrays (14 and 3 records of an id
    // byte and a value, all 1.0); the human layer's state comes after them.
    const bytes plain = state_of(n, uint8_t(archive_stream::flag_unsized));
    // The search pattern is long enough to be found with certainty: 2 bytes of lock, 4 + 14 * 5
    // for the first table and 4 + 3 * 5 for the special one, 95 bytes in all. It also fixes the
    // layout, since any change to it fails the search.
    bytes arrays{0xFF, 0xFF};
    put_u32(arrays, 14);
    for (uint8_t i = 0; i < 14; ++i)
        put_immunity(arrays, i, 1.0f);
    put_u32(arrays, 3);
    for (uint8_t i = 0; i < 3; ++i)
        put_immunity(arrays, i, 1.0f);
    const auto at = std::search(plain.begin(), plain.end(), arrays.begin(), arrays.end());
    ASSERT_NE(at, plain.end());
    // The state is split around the two tables. The head keeps the 0xFFFF of the lock, and the
    // rest begins with the field after the tables, so a case only has to supply the tables
    // themselves.
    const bytes head(plain.begin(), at + 2), rest(at + long(arrays.size()), plain.end());

    // The tail function appends a case's own tables; the three floats are the values expected
    // afterwards, used only where the state loads.
    struct array_case {
        const char* what;
        void (*tail)(bytes&);
        bool loads;
        float type_5, type_13, special_0;
    };
    // In the first case id 20 is skipped in both tables and id 5 takes 0.25, while slot 13 and the
    // special slots keep the 0.5 they had before. In the second, 1000 records would need 5000
    // bytes. In the third the first table is validly empty, so the refusal must come from the
    // special count.
    const array_case cases[] = {
        {"an id past the table",
         [](bytes& b) {
             put_u32(b, 2);
             put_immunity(b, 20, 0.3f);
             put_immunity(b, 5, 0.25f);
             put_u32(b, 1);
             put_immunity(b, 20, 0.75f);
         },
         true, 0.25f, 0.5f, 0.5f},
        {"more records than bytes",
         [](bytes& b) {
             put_u32(b, 1000);
             put_immunity(b, 5, 0.25f);
         },
         false, 0, 0, 0},
        {"a special count past the bytes",
         [](bytes& b) {
             put_u32(b, 0);
             put_u32(b, 0xFFFFFFF0u);
         },
         false, 0, 0, 0},
    };
    for (const array_case& c : cases) {
        bytes b = head;
        c.tail(b);
        b.insert(b.end(), rest.begin(), rest.end());
        npc_ptr other = make();
        base_npc& m = as(other);
        // 0.5 is neither the default 1.0 nor a value from the records, so a slot that was left
        // alone can be told from one that was reset or written.
        float types[14], special[3] = {0.5f, 0.5f, 0.5f};
        for (float& t : types)
            t = 0.5f;
        m.set_vs_immunities(types, special);
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        r->mute_failures();
        EXPECT_EQ(m.load_state(*r, 5), c.loads) << c.what;
        // After a refusal nothing is said about the actor's contents; only the result counts.
        if (!c.loads) continue;
        EXPECT_EQ(r->bytes_left(0), 0u) << c.what;
        EXPECT_EQ(m.lock_vs(), nullptr);
        // The state's flags said the script set no immunities: the values are kept unasked.
        float v = 0.0f;
        EXPECT_FALSE(m.vs_immunity(5, v));
        EXPECT_EQ(m.vs_immunities[5], c.type_5) << c.what;
        EXPECT_EQ(m.vs_immunities[13], c.type_13) << c.what;
        EXPECT_EQ(m.vs_immunities_scr[0], c.special_0) << c.what;
    }
}

// The class block hands the brain its combat values and the additional shell its collision bounds;
// a null block takes both away.
TEST_F(base_npc_records, theClassBlockReachesTheBrainAndTheShellAndNullClearsBoth) {
    npc_ptr a = make("HUMAN");
    base_npc& n = as(a);
    ASSERT_NE(n.brain, nullptr);
    // The actor keeps pointers into this block instead of copies, and the block is destroyed
    // before the actor, which was declared earlier. The null call at the end takes those pointers
    // back in time.
    npc_static_params block;
    n.set_class_params(&block);
    EXPECT_EQ(n.brain->combat_params(), &block.combat);
    EXPECT_EQ(n.add_shell.coll_attack, &block.coll_attack);
    EXPECT_EQ(n.skeleton_params(), nullptr) << "a block without a body describes none";
    // The block is changed after it was handed over, and the answer changes with it: a body is
    // looked for at each call, and a box size that is set is what makes one.
    block.skeleton.character.box_size[0] = {0.3f, 0.9f, 0.3f};
    EXPECT_EQ(n.skeleton_params(), &block.skeleton);
    n.set_class_params(nullptr);
    EXPECT_EQ(n.brain->combat_params(), nullptr);
    EXPECT_EQ(n.add_shell.coll_attack, nullptr);
    EXPECT_EQ(n.npc_params, nullptr);
}

// A configured brain joins the squad it names only when its configuration puts it in one: a name
// alone is not enough.
TEST_F(base_npc_records, theConfigurationsGroupFlagDecidesWhetherTheBrainJoinsItsSquad) {
    // Squads need the group system in place while the brains are configured; it is taken down
    // again at the end so that later tests start without it.
    game_ai_groups_install(true);
    for (const bool in_group : {false, true}) {
        npc_ptr a = make("HUMAN");
        base_npc& n = as(a);
        ASSERT_NE(n.brain, nullptr);
        n.brain->group_name = str_shared("records_squad");
        n.brain->in_group = in_group;
        const bytes b = config_of(n, uint8_t(archive_stream::flag_unsized));
        npc_ptr other = make("HUMAN");
        base_npc& m = as(other);
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        ASSERT_TRUE(m.load_config(*r, 5));
        EXPECT_STREQ(m.brain->group_name.c_str(), "records_squad");
        // The brain has a membership in both runs; only the group behind it depends on the flag,
        // so the group is what must be tested.
        ASSERT_NE(m.brain->membership(), nullptr);
        const ai_group* g = m.brain->membership()->group();
        EXPECT_EQ(g != nullptr, in_group) << in_group;
        if (g) {
            EXPECT_STREQ(g->name().c_str(), "records_squad");
        }
        // Done on both passes, in a squad or not, so that no brain still belongs to a squad when
        // its actor is destroyed or the group system goes.
        m.brain->leave_group();
    }
    game_ai_groups_install(false);
}

// The first six own scripts travel with the state in slot order; the seventh stays behind.
TEST_P(base_npc_records, theSixSavedOwnScriptsRoundTripAndTheSeventhIsNotSaved) {
    npc_ptr a = make();
    base_npc& n = as(a);
    // Each slot gets one part whose number is 10 plus the slot's index, so a slot loaded out of
    // order would show the wrong part. Only slot 3 has a name, which leaves the other saved slots
    // to cover an empty one.
    for (uint32_t i = 0; i < base_npc::script_slot_count; ++i) {
        n.script_slots[i].reset(ai_script::own_id, i == 3 ? "goto_target" : nullptr);
        ASSERT_NE(n.script_slots[i].add_part(uint8_t(10 + i)), nullptr);
    }
    // A script is more than its parts: the part's data and the interrupt set have to travel as
    // well, so slot 3 is given one value of each.
    n.script_slots[3].parts[0].data[0].set_u32(77);
    n.script_slots[3].interrupts.set(20);
    const bytes b = state_of(n, GetParam());
    npc_ptr c = make();
    base_npc& m = as(c);
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    ASSERT_TRUE(r && m.load_state(*r, 5));
    EXPECT_EQ(r->bytes_left(0), 0u);
    for (uint32_t i = 0; i < base_npc::saved_script_slots; ++i) {
        ASSERT_EQ(m.script_slots[i].parts.size(), 1u) << i;
        EXPECT_EQ(m.script_slots[i].parts[0].part, 10 + i) << i;
    }
    EXPECT_STREQ(m.script_slots[3].name.c_str(), "goto_target");
    EXPECT_EQ(m.script_slots[3].parts[0].data[0].as_u32(), 77u);
    EXPECT_TRUE(m.script_slots[3].interrupts.test(20));
    // Slot 6 had a part in the saved actor, so an empty one here shows that the saved slots end at
    // index 5.
    EXPECT_EQ(m.script_slots[6].parts.size(), 0u);
}

// The hook is a plain function pointer that can carry no state, so the messages are collected in a
// global. A test clears it before installing the hook.
std::vector<std::string> g_dev_messages;
void keep_dev_message(const char* text) {
    g_dev_messages.emplace_back(text);
}

// The additional shell: asking for the state it is in changes nothing; switching a shell that the
// model never named tells the development log for a living actor and nothing for a dead one.
TEST_F(base_npc_records, theAdditionalShellSwitchesOnlyOnAChangeAndSaysWhenItHasNoShell) {
    npc_ptr a = make("HUMAN");
    base_npc& n = as(a);
    n.name = str_shared("yard_npc_worker");
    g_dev_messages.clear();
    debug_msg_set_hook(&keep_dev_message);
    // The return value is the state asked for, not whether anything changed: false here, and true
    // for both the first and the repeated request to switch on.
    EXPECT_FALSE(n.add_shell.set_enabled(false)) << "already off";
    EXPECT_TRUE(g_dev_messages.empty());
    n.health = 1.0f;
    EXPECT_TRUE(n.add_shell.set_enabled(true));
    EXPECT_TRUE(n.add_shell.enabled());
    EXPECT_TRUE(n.add_shell.set_enabled(true)) << "already on";
    // With no health and a clear dying mask the actor counts as dead, so this real switch stays
    // silent and the count below remains at the one message from switching on.
    n.health = 0.0f;
    n.dying_mask = 0;
    EXPECT_FALSE(n.add_shell.set_enabled(false));
    // The hook is removed before the checks, since an ASSERT that fails leaves the test at once
    // and would otherwise leave it installed.
    debug_msg_set_hook(nullptr);
    ASSERT_EQ(g_dev_messages.size(), 1u);
    EXPECT_NE(g_dev_messages[0].find("!there's no add shell for [yard_npc_worker]"), std::string::npos);
    // A configuration load of an actor whose model names no second physics model makes none.
    const bytes b = config_of(n, uint8_t(archive_stream::flag_unsized));
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    ASSERT_TRUE(r && n.load_config(*r, 5));
    EXPECT_EQ(n.add_shell.shell(), nullptr);
}

// A living NPC's body hit deals its class's collision attack: drawn in the bounds on the NPC's own
// sequence, nothing under the lower power bound, power doubled and impulse tripled while its brain
// makes cover jumps; a dead body or one without class bounds hits as any object.
TEST_F(base_npc_records, aBodyHitDealsTheClassCollisionAttackScaledWhileJumpingCovers) {
    struct row {
        const char* what;
        bool alive, bounds, jumping;
        float power, impulse;
        float want_power, want_impulse; // negative: the draw of the bounds (scaled by k_p, k_i)
        float k_p, k_i;
    };
    // Both lower bounds are inclusive: 0.5 and 10 still draw, 0.49 and 9 give 0. Power and impulse
    // are judged apart: while jumping, a power of 0.2 gives 0 and the impulse of 30 is still drawn
    // and tripled.
    const row rows[] = {
        {"drawn in the bounds", true, true, false, 1.0f, 30.0f, -1, -1, 1, 1},
        {"at the lower power bound", true, true, false, 0.5f, 10.0f, -1, -1, 1, 1},
        {"under both lower bounds", true, true, false, 0.49f, 9.0f, 0, 0, 1, 1},
        {"making cover jumps", true, true, true, 1.0f, 30.0f, -1, -1, 2, 3},
        {"under the bound while jumping", true, true, true, 0.2f, 30.0f, 0, -1, 1, 3},
        {"a dead body", false, true, false, 1.0f, 30.0f, 1.0f, 30.0f, 1, 1},
        {"no class bounds", true, false, false, 1.0f, 30.0f, 1.0f, 30.0f, 1, 1},
    };
    npc_ptr a = make("HUMAN");
    base_npc& n = as(a);
    ASSERT_NE(n.brain, nullptr);
    // The jump state lives in the motor, so the brain needs one before the rows can switch it.
    if (!n.brain->movement.current_motor()) n.brain->movement.attach(&n);
    ai_motor* m = n.brain->movement.current_motor();
    ASSERT_NE(m, nullptr);
    npc_static_params block;
    block.coll_attack = coll_attack_ranges{0.5f, 1.5f, 10.0f, 20.0f};
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        // The last row passes null, which also leaves the actor without a pointer to the block by
        // the time the block is destroyed.
        n.set_class_params(c.bounds ? &block : nullptr);
        n.health = c.alive ? 1.0f : 0.0f;
        if (c.jumping)
            m->jump_enter();
        else
            m->jump_leave();
        // The draw is predicted from a copy of the NPC's seed, taken before adjust_impact uses the
        // real one. Taken afterwards, the copy could already stand at the next number of the
        // sequence.
        uint32_t seed = n.add_shell.attack_seed;
        float dp = c.power, di = c.impulse;
        block.coll_attack.roll(dp, di, &seed);
        float p = c.power, i = c.impulse;
        n.adjust_impact(0xFFFF, p, i);
        const float wp = c.want_power < 0 ? dp * c.k_p : c.want_power;
        const float wi = c.want_impulse < 0 ? di * c.k_i : c.want_impulse;
        EXPECT_FLOAT_EQ(p, wp);
        EXPECT_FLOAT_EQ(i, wi);
        // The prediction uses the same roll as the code under test, so a wrong roll would agree
        // with itself. The bounds are a separate check: 0.5 to 1.5 for power, or 1 to 3 while
        // jumping, and 10 to 20 for impulse, or 30 to 60.
        if (c.want_power < 0) {
            EXPECT_GE(p, 0.5f * c.k_p);
            EXPECT_LE(p, 1.5f * c.k_p);
        }
        if (c.want_impulse < 0) {
            EXPECT_GE(i, 10.0f * c.k_i);
            EXPECT_LE(i, 20.0f * c.k_i);
        }
    }
    m->jump_leave();
}

// A save made before the station camera kept its pivots holds only the mode's base state and no
// pivot bit: it loads with everything after the camera intact and the rider off the gun. A save
// of today keeps the pivots.
TEST_F(base_npc_records, anActorCameraSavedWithoutTheStationPivotsLoadsWhatFollowsIntact) {
    constexpr uint8_t flags = archive_stream::flag_unsized;
    npc_ptr a = make();
    base_npc& n = as(a);
    actor_camera* cam = n.create_actor_camera();
    ASSERT_NE(cam, nullptr);
    // Every station value is made nonzero where the checks look, so a pivot that was not loaded
    // cannot be mistaken for one that was.
    cam->set_pivots({1, 2, 3}, {1, 2.5f, 3}, 1.75f, 0.1f);
    static_cast<station_camera_mode*>(cam->mode(camera_station))->last_yaw = -0.5f;
    cam->amount = 0.625f;
    n.set_head_angles(0.1f, 0.2f, 0.3f);
    n.ai_pos = {6.0f, 0.0f, 8.0f};
    n.anim_speed_coef = 1.5f;
    const bytes today = state_of(n, flags);

    // The old layout: the camera's bytes without the station's values, the pivot bit clear.
    auto body = [](bytes b) { return bytes(b.begin() + 1, b.end()); }; // past the flags byte
    const bytes cam_new = body(test_support::archive_bytes(flags, [&](archive_stream& w) { cam->io(w); }));
    const bytes cam_old =
        body(test_support::archive_bytes(flags, [&](archive_stream& w) { cam->io(w, false); }));
    // The fields that the state writes between its flags byte and the camera: the angle offset,
    // then the camera's owner. Their order must follow save_state, or the search below finds
    // nothing.
    const bytes lead = body(test_support::archive_bytes(flags, [&](archive_stream& w) {
        cam->angle_offset.save_state(w);
        n.actor_cam_owner->io(w);
    }));
    ASSERT_EQ(cam_new.size(), cam_old.size() + 37u) << "six values: 4 + 1 + 12 + 12 + 4 + 4 bytes";
    bytes tail = lead;
    tail.insert(tail.end(), cam_new.begin(), cam_new.end());
    // The lead and the camera together are located in today's state; the byte just before them
    // holds the state's flags.
    const auto at = std::search(today.begin(), today.end(), tail.begin(), tail.end());
    ASSERT_NE(at, today.end());
    ASSERT_NE(at, today.begin());
    const size_t flag_at = size_t(at - today.begin()) - 1;
    // Bit 0x08 says that a camera follows and bit 0x40 that it has its pivots. Only 0x40 is
    // cleared for the old layout, because the camera itself is still there.
    ASSERT_EQ(today[flag_at] & 0x48, 0x48) << "camera and pivot bits set in today's flags";
    // The old state is today's with two changes: the flags byte without the pivot bit and the
    // shorter camera. Everything after the camera is copied unchanged, so a reader that took 37
    // bytes too many would spoil those fields.
    bytes old(today.begin(), today.begin() + long(flag_at));
    old.push_back(uint8_t(today[flag_at] & ~0x40));
    old.insert(old.end(), lead.begin(), lead.end());
    old.insert(old.end(), cam_old.begin(), cam_old.end());
    old.insert(old.end(), at + long(tail.size()), today.end());

    struct layout {
        const char* what;
        const bytes* b;
        float hpivot_dist, last_yaw;
    };
    const layout layouts[] = {{"old", &old, 0.0f, 0.0f}, {"today", &today, 1.75f, -0.5f}};
    for (const layout& l : layouts) {
        npc_ptr c = make();
        base_npc& m = as(c);
        // The camera is made before the load, so that the state has one to read into and this
        // pointer can be checked afterwards.
        actor_camera* loaded = m.create_actor_camera();
        ASSERT_NE(loaded, nullptr);
        // A rider on a gun in the running game: an old save puts it off the gun.
        loaded->set_pivots({9, 9, 9}, {9, 9, 9}, 5.0f, 5.0f);
        ref_ptr<archive_stream> r = test_support::archive_reader(*l.b);
        ASSERT_TRUE(m.load_state(*r, 5)) << l.what;
        EXPECT_EQ(r->bytes_left(0), 0u) << l.what;
        EXPECT_FLOAT_EQ(loaded->amount, 0.625f) << l.what;
        EXPECT_FLOAT_EQ(m.head_angles.z, 0.3f) << l.what;
        EXPECT_FLOAT_EQ(m.ai_pos.z, 8.0f) << l.what;
        EXPECT_FLOAT_EQ(m.anim_speed_coef, 1.5f) << l.what;
        const auto* s = static_cast<const station_camera_mode*>(loaded->mode(camera_station));
        EXPECT_EQ(s->hpivot_dist, l.hpivot_dist) << l.what;
        // The distance tells the layouts apart: 1.75 goes with the saved pivot height of 2.5,
        // while 0 means that the station was cleared, including the 9s set before the load.
        EXPECT_EQ(s->vpivot.y, l.hpivot_dist ? 2.5f : 0.0f) << l.what;
        EXPECT_EQ(s->last_yaw, l.last_yaw) << l.what;
    }
}

// Runs each TEST_P of the fixture twice, once without field names in the archive and once with
// them.
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, base_npc_records,
                         ::testing::Values(uint8_t(archive_stream::flag_unsized),
                                           uint8_t(archive_stream::flag_unsized |
                                                   archive_stream::flag_keyed)));

struct base_npc_frames : game_test::factory_fixture {};

// The update is wanted in the frame after the one in which the actor was seen: not in 10 itself,
// and no longer in 12.
TEST_F(base_npc_frames, seenInFrameTenNeedsInverseKinematicsInElevenOnly) {
    npc_ptr a(create_entity(make_clsid("NPC")));
    base_npc& n = *uobject_cast<base_npc>(a.get());
    EXPECT_FALSE(n.was_visible(5)); // never seen: both frames unset
    n.on_visible_frame(10);
    // A second report for the same frame must not change the answers below.
    n.on_visible_frame(10);
    struct frame_case {
        uint32_t frame;
        bool needs;
    };
    for (const frame_case c : {frame_case{10, false}, frame_case{11, true}, frame_case{12, false}})
        EXPECT_EQ(n.needs_ik_update(c.frame), c.needs) << c.frame;
    // The switch overrides visibility for the update only; was_visible still answers from the
    // frames.
    n.ik_update = false;
    EXPECT_FALSE(n.needs_ik_update(11));
    EXPECT_TRUE(n.was_visible(11));
}

// The tuning makes the burn rules easy to trace: death by burning starts below 0.6 health or above
// a damage sum of 0.5, and the sum loses 0.1 per second. The block is a member of the fixture, so
// it outlives the actors made in a test.
struct base_npc_hits : game_test::factory_fixture {
    npc_static_params block;
    void SetUp() override {
        factory_fixture::SetUp();
        g_engine.timer.game_ms = 10000;
        block.npc.tuning.burn_health_border = 0.6f;
        block.npc.tuning.burn_health_sum = 0.5f;
        block.npc.tuning.burn_health_falloff = 0.1f;
    }
};

TEST_F(base_npc_hits, aBurnHitBelowTheBorderOrPastTheSumStartsTheBurningDeathOnce) {
    struct burn_case {
        const char* what;
        uint8_t type;
        float health, power;
        uint8_t dying_from;
        float health_after;
        uint8_t dying_after;
    };
    // Traced: 1.0 - 0.5 = 0.5 is under the border, so health becomes -1. 1.0 - 0.3 = 0.7 is above
    // it and the sum of 0.3 is under 0.5, so it is a plain hit. 2.0 - 0.55 = 1.45 is far above the
    // border, but the sum of 0.55 is too high. Another hit type, or an actor with dying_from
    // already set, only loses the power.
    const burn_case cases[] = {
        {"below the border", 0, 1.0f, 0.5f, 0, -1.0f, 1},
        {"above the border, under the sum", 0, 1.0f, 0.3f, 0, 0.7f, 0},
        {"above the border, past the sum", 0, 2.0f, 0.55f, 0, -1.0f, 1},
        {"another type below the border", 3, 1.0f, 0.5f, 0, 0.5f, 0},
        {"already burning", 0, 1.0f, 0.5f, 1, 0.5f, 1},
        {"fallen while burning", 0, 1.0f, 0.5f, 2, 0.5f, 2},
    };
    for (const burn_case& c : cases) {
        npc_ptr a(create_entity(make_clsid("NPC")));
        base_npc& n = *uobject_cast<base_npc>(a.get());
        n.set_class_params(&block);
        // Each row needs an empty damage sum, since a single hit is meant to decide it.
        n.hits.reset(0);
        n.dying_from = c.dying_from;
        hit_desc h;
        h.type = c.type;
        h.power = c.power;
        float health = c.health;
        n.health_after_hit(h, &health);
        EXPECT_FLOAT_EQ(health, c.health_after) << c.what;
        EXPECT_EQ(n.dying_from, c.dying_after) << c.what;
        n.set_class_params(nullptr);
    }
}

// A script's immunities scale the damage of their hit types while on, the scripted types too; the
// defaults (all 1) leave a hit as it was, and without them the hit is unscaled.
TEST_F(base_npc_hits, scriptImmunitiesScaleTheDamageOfTheirHitTypes) {
    struct row {
        const char* what;
        bool set;
        uint8_t type;
        float power_after;
    } rows[] = {
        {"a wound at half", true, 3, 5.0f},          {"a burn at a quarter", true, 0, 2.5f},
        {"a scripted ultrasound", true, 101, 20.0f}, {"a type outside both lists", true, 14, 10.0f},
        {"no immunities set", false, 3, 10.0f},
    };
    for (const row& c : rows) {
        npc_ptr a(create_entity(make_clsid("NPC")));
        base_npc& n = *uobject_cast<base_npc>(a.get());
        if (c.set) {
            float all[17];
            for (float& f : all)
                f = 1.0f;
            // The script's list is the 14 plain types followed by the 3 special ones, so index 15
            // is special[1], hit type 101. Hit type 14 is not index 14: it lies outside both
            // ranges and stays unscaled.
            all[0] = 0.25f, all[3] = 0.5f, all[15] = 2.0f;
            n.vs_set_immunities(all);
        }
        hit_desc h;
        h.type = c.type;
        h.power = 10.0f;
        n.scale_damage(h);
        EXPECT_FLOAT_EQ(h.power, c.power_after) << c.what;
    }
    npc_ptr a(create_entity(make_clsid("NPC")));
    base_npc& n = *uobject_cast<base_npc>(a.get());
    float ones[17];
    for (float& f : ones)
        f = 1.0f;
    n.vs_set_immunities(ones);
    for (const uint8_t type : {uint8_t(0), uint8_t(3), uint8_t(5), uint8_t(100)}) {
        hit_desc h;
        h.type = type;
        h.power = 7.0f;
        n.scale_damage(h);
        EXPECT_FLOAT_EQ(h.power, 7.0f) << int(type);
    }
}

TEST_F(base_npc_hits, burnHitsSumWithAFalloffPerSecond) {
    npc_ptr a(create_entity(make_clsid("NPC")));
    base_npc& n = *uobject_cast<base_npc>(a.get());
    n.set_class_params(&block);
    n.hits.reset(0);
    hit_desc h;
    h.type = 0;
    h.power = 0.3f;
    // Health is high enough that the border of 0.6 is never near (5.0 falls to 4.7 and 4.4), so
    // only the damage sum can start the burning.
    float health = 5.0f;
    n.health_after_hit(h, &health);
    // Two seconds at 0.1 per second leave 0.1 of the first hit; the second brings the sum to 0.4,
    // still under the limit of 0.5. The third comes with no time between and passes it.
    g_engine.timer.game_ms += 2000; // the 0.3 fell to 0.1
    n.health_after_hit(h, &health);
    EXPECT_EQ(n.dying_from, 0);
    EXPECT_NEAR(n.hits.damage_sum, 0.4f, 1e-5f);
    n.health_after_hit(h, &health); // 0.7 at once
    EXPECT_EQ(n.dying_from, 1);
    EXPECT_EQ(health, -1.0f);
    n.set_class_params(nullptr);
    EXPECT_EQ(n.tuning(), nullptr);
    EXPECT_EQ(n.params, nullptr);
}

TEST_F(base_npc_hits, anglesFromATransformAndAVerticalForwardTakeTheRightAxisYaw) {
    npc_ptr a(create_entity(make_clsid("NPC")));
    base_npc& n = *uobject_cast<base_npc>(a.get());
    // Facing +x: yaw pi/2.
    matrix m = matrix::identity();
    m.m[0][0] = 0.0f, m.m[0][2] = -1.0f;
    m.m[2][0] = 1.0f, m.m[2][2] = 0.0f;
    // With false the transform sets the head's angles as well as the body's; with true, further
    // down, it sets the body's alone.
    n.set_angles_from_xform(m, false);
    EXPECT_NEAR(n.body_angles.y, 1.5707963f, 1e-6f);
    EXPECT_NEAR(n.head_angles.y, 1.5707963f, 1e-6f);
    EXPECT_NEAR(n.body_angles_unaffected.y, 1.5707963f, 1e-6f);
    // Forward straight down, right axis along -z: yaw from the right axis, no roll.
    matrix down{};
    down.m[0][0] = 0.0f, down.m[0][2] = -1.0f;
    down.m[1][0] = 1.0f;
    down.m[2][1] = -1.0f;
    down.m[3][3] = 1.0f;
    // A head yaw unlike the one the transform would give, so that an overwrite shows.
    n.set_head_angles(0.0f, 0.25f, 0.0f);
    n.set_angles_from_xform(down, true);
    EXPECT_NEAR(n.body_angles.y, 1.5707963f, 1e-6f);
    EXPECT_NEAR(n.body_angles.x, 1.5707963f, 1e-6f) << "pitch down";
    EXPECT_EQ(n.body_angles.z, 0.0f);
    EXPECT_EQ(n.head_angles.y, 0.25f) << "body only";
}

TEST_F(base_npc_hits, aSmallUnforcedMoveLeavesTheActorLayerAloneAndAForcedOneMovesTheAiPosition) {
    npc_ptr a(create_entity(make_clsid("NPC")));
    base_npc& n = *uobject_cast<base_npc>(a.get());
    n.ai_pos = {-5.0f, 0.0f, -5.0f};
    // Both flags are raised by hand, so that their clearing proves the actor layer took the move.
    n.ai_pos_changed = n.body_angles_changed = true;
    matrix m = matrix::identity();
    m.m[3][0] = 0.01f; // 0.0001 squared: below the threshold
    n.set_transform(m, 0);
    EXPECT_EQ(n.world.m[3][0], 0.01f) << "the entity base moves it";
    EXPECT_EQ(n.ai_pos.x, -5.0f);
    EXPECT_TRUE(n.ai_pos_changed);
    // The same matrix again: the entity already stands there, so the distance is zero and only the
    // forcing argument can carry the move to the AI position.
    n.set_transform(m, 1);
    EXPECT_EQ(n.ai_pos.x, 0.01f);
    EXPECT_FALSE(n.ai_pos_changed);
    EXPECT_FALSE(n.body_angles_changed);
    // Facing +x after a move of a metre, unforced.
    matrix turned = matrix::identity();
    turned.m[0][0] = 0.0f, turned.m[0][2] = -1.0f;
    turned.m[2][0] = 1.0f, turned.m[2][2] = 0.0f;
    // From x = 0.01 to z = 1 the squared distance is about 1.0, well over the threshold, so this
    // move reaches the AI position and the body's angles without being forced.
    turned.m[3][2] = 1.0f;
    n.set_transform(turned, 0);
    EXPECT_EQ(n.ai_pos.z, 1.0f);
    EXPECT_NEAR(n.body_angles.y, 1.5707963f, 1e-6f);
}

TEST_F(base_npc_hits, theNpcBecomesFullyDeadOnceHealthIsGoneAndTheDyingMaskClear) {
    npc_ptr a(create_entity(make_clsid("NPC")));
    base_npc& n = *uobject_cast<base_npc>(a.get());
    struct state_case {
        float health;
        uint32_t dying_mask;
        bool fully_dead;
    };
    // The middle row has no health left but a dying mask still set, so death is not complete; both
    // conditions have to hold.
    for (const state_case c :
         {state_case{1.0f, 0, false}, state_case{0.0f, 1, false}, state_case{-1.0f, 0, true}}) {
        // One actor serves all the rows, so the result of the row before is cleared first.
        n.fully_dead = false;
        n.health = c.health;
        n.dying_mask = c.dying_mask;
        n.update_post(16);
        EXPECT_EQ(n.fully_dead, c.fully_dead) << c.health << " " << c.dying_mask;
    }
    // Saved with the configuration, so a loaded corpse stays one.
    const bytes b = config_of(n, uint8_t(archive_stream::flag_unsized));
    npc_ptr other(create_entity(make_clsid("NPC")));
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    ASSERT_TRUE(uobject_cast<base_npc>(other.get())->load_config(*r, 5));
    EXPECT_TRUE(uobject_cast<base_npc>(other.get())->fully_dead);
}

} // namespace
