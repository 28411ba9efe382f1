// The NPC action blocks as a script file holds them: records compiled by the content tool, loaded
// into the blocks the registry makes, then listed, cloned and destroyed.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "testing/log_recorder.h"
#include "tools/contentc/script_graph.h"
#include "vs/blocks/block_classes.h"
#include "vs/blocks/npc_reports.h"
#include "vs/registry/block_table.h"
#include "vs/tests/compiled_script.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using vs_test::loaded_script;

// Wraps the shared loader so that each test names only its block text. The version defaults to 20,
// the same number the tests pass to load_props by hand; only the goto_target test asks for others.
loaded_script load_script(const std::string& blocks, uint16_t version = 20) {
    return vs_test::load_script("npc_actions", blocks, version);
}

// Registration runs on each lookup, so a test needs no set-up of its own and the tests may run
// singly or in any order. The result is the registry's own pointer and is not deleted by callers;
// make() treats null as an unknown name.
block_factory* factory(const char* name) {
    register_script_blocks();
    return block_registry::instance().find(int32_t(make_clsid(name)));
}
// The cast is unchecked, so T must be the class the registry builds under this name, or a base of
// it such as vs_block. The caller owns the block. An unknown name gives an empty pointer, which is
// why many tests assert the result before using it.
template <class T> std::unique_ptr<T> make(const char* name) {
    block_factory* f = factory(name);
    return std::unique_ptr<T>(f ? static_cast<T*>(f->create()) : nullptr);
}
// Goes back through the registry by the block's own id, as no clone call is made on the block
// itself. The lookup is not tested for null, so the block must carry a registered id; blocks from
// make() or a loaded script do. The clone belongs to the caller and is destroyed apart from its
// source.
template <class T> std::unique_ptr<T> clone_of(T& b) {
    return std::unique_ptr<T>(static_cast<T*>(block_registry::instance().find(b.class_id())->clone(&b)));
}

using names = std::vector<std::string>;
// Returns the names in the order the block reports them, so comparing two lists checks order as
// well as content. An extra, lost or swapped pin makes the comparison fail.
names pin_names(vs_block& b, bool inputs) {
    names out;
    // The lambda captures nothing, because only then does it convert to a plain function pointer.
    // The vector reaches it through the user argument instead, and each name is copied into a
    // std::string, so it need not outlive the callback.
    auto visit = [](void* user, void*, const char* name) { static_cast<names*>(user)->push_back(name); };
    if (inputs)
        b.enumerate_inputs(visit, &out);
    else
        b.enumerate_outputs(visit, &out);
    return out;
}

// Stands in for a block's input. A delegate bound to hit() holds this object's address and the
// pins hold the delegate's address, so both must stay in place while anything can still signal
// through them.
struct counter_input {
    int calls = 0;
    void hit() { ++calls; }
};

struct entity : ref_object {};

struct bytes_writer {
    // Must stay declared before ar: members are initialised in declaration order, and the stream
    // is created over this storage.
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> ar;
    explicit bytes_writer(uint8_t flags) : ar(archive_writer_create(storage.get(), flags)) {}
    // Ends the writing, so it is called once, after the last field. finish() has to come before
    // the bytes and their length are taken. The tests keep the writer in scope for as long as they
    // read from the result.
    ref_ptr<archive_stream> reader() {
        ar->finish();
        return archive_reader_create({}, storage->bytes(), storage->content_length());
    }
};

// ---- registration ----------------------------------------------------------------------------------

TEST(npc_actions, everyRowOfTheFamiliesMakesItsClassUnderItsOwnId) {
    register_script_blocks();
    uint32_t rows = 0;
    for (uint32_t i = 0; i < block_table_size; ++i) {
        const block_table_row& r = block_table[i];
        // Rows 281 to 352 are 72 rows; leaving out 348 makes 71, and row 489 brings the count back
        // to the 72 expected after the loop. A row added to or taken from the range therefore
        // fails the count, even if each block still builds.
        const bool ours = (r.row >= 281 && r.row <= 352 && r.row != 348) || r.row == 489;
        if (!ours) continue;
        ++rows;
        EXPECT_TRUE(r.built) << r.name;
        block_factory* f = factory(r.name);
        // Asserts rather than expects, because the next step calls through the factory and a null
        // would end the whole run instead of one test.
        ASSERT_NE(f, nullptr) << r.name;
        std::unique_ptr<vs_block> b(f->create());
        ASSERT_TRUE(b) << r.name;
        // Ties the name, the factory and the finished block together: a factory that built the
        // right class but stamped another id on it would fail here. clone_of() depends on this id
        // to find its way back to the factory.
        EXPECT_EQ(b->class_id(), int32_t(make_clsid(r.name))) << r.name;
    }
    EXPECT_EQ(rows, 72u);
    // The cover-combat pair is one class under two ids.
    auto first = make<vs_block>("actions/cover_combat");
    auto second = make<vs_block>("actions/ai/cover combat");
    // Without run-time types, one class shows as one table of virtual functions.
    EXPECT_EQ(*reinterpret_cast<void* const*>(first.get()), *reinterpret_cast<void* const*>(second.get()));
    // The id belongs to the block and not to its class. Code that picks a class by id must
    // therefore accept both values for this pair.
    EXPECT_NE(first->class_id(), second->class_id());
}

// Guards the pin lists of both kinds of action. The names are those a script links by, so a
// deactivate input that appears or vanishes changes which links a block can take.
TEST(npc_actions, oneShotActionsListNoDeactivateAndTheOthersDo) {
    const struct {
        const char* name;
        bool deactivate;
    } cases[] = {
        {"actions/open fire", true},       {"actions/one shot", false},
        {"actions/luminocity", true},      {"actions/set enemy", true},
        {"actions/make friend", false},    {"actions/make scripted", false},
        {"actions/static_combat", true},   {"actions/static_combat_anchor", false},
        {"actions/cover_combat", true},    {"actions/cover_task_params", false},
        {"actions/no_combat", false},      {"actions/set_turn_options", false},
        {"actions/check_threat", true},    {"actions/npc/immunities", true},
        {"actions/npc/hit_power", false},  {"actions/npc/dark_make_angry", true},
        {"actions/npc/anim_speed", false}, {"actions/npc/action feelings", false},
        {"actions/update ik", true},       {"actions/npc/flinch_clear", false},
        {"actions/unlock_cover", false},   {"actions/play cover path", true},
    };
    for (const auto& c : cases) {
        auto b = make<vs_block>(c.name);
        ASSERT_TRUE(b) << c.name;
        // The whole list is compared, so a block with a third input fails too. That is why
        // "actions/play path", which also has "soft deactivate", is checked in the next test and
        // not here.
        const names want = c.deactivate ? names{"activate", "deactivate"} : names{"activate"};
        EXPECT_EQ(pin_names(*b, true), want) << c.name;
    }
}

TEST(npc_actions, pinListsFollowTheirClassesOrder) {
    // The order is each class's own and cannot be derived from a common rule:
    // "action_set_interest" lists finish second, while its "_ex" form lists it last. "actions/play
    // dialog" has no outputs at all here, not even finish, since a fresh block has no dialog to
    // take roles from.
    const struct {
        const char* name;
        names inputs, outputs;
    } cases[] = {
        {"actions/open fire", {"activate", "deactivate"}, {"subject", "finish", "object"}},
        {"actions/set enemy", {"activate", "deactivate"}, {"target", "finish", "enemy", "failed"}},
        {"actions/take_cover", {"activate", "deactivate"}, {"point", "target", "success", "failed"}},
        {"actions/find_cover",
         {"activate", "deactivate"},
         {"target", "finish", "cover", "cover_failed", "failed"}},
        {"actions/action_set_interest", {"activate"}, {"target", "finish", "object", "success"}},
        {"actions/action_set_interest_ex", {"activate"}, {"npc", "object", "success", "finish"}},
        {"actions/play path",
         {"activate", "deactivate", "soft deactivate"},
         {"target", "finish", "failed", "start point"}},
        {"actions/play cover path ex",
         {"activate", "deactivate"},
         {"target", "from", "to", "success", "failed", "canceled"}},
        {"actions/npc can play motion", {"check"}, {"target", "out", "out fail"}},
        {"actions/npc/set_hide_cover", {"activate"}, {"target", "cover", "finished", "failed", "reached"}},
        {"actions/npc/remove_from_lvl_mental",
         {"activate", "deactivate"},
         {"target", "finish", "finish detach"}},
        {"actions/human/action", {"activate"}, {"object", "target", "finish"}},
        {"actions/npc/biomass_attack",
         {"activate", "default_state"},
         {"target", "finish", "attack_target", "attack_left", "attack_right"}},
        {"actions/npc/broadened_lian_attack", {"activate", "default_state"}, {"target", "finish"}},
        {"actions/play dialog", {"activate"}, {}},
    };
    for (const auto& c : cases) {
        auto b = make<vs_block>(c.name);
        ASSERT_TRUE(b) << c.name;
        EXPECT_EQ(pin_names(*b, true), c.inputs) << c.name;
        EXPECT_EQ(pin_names(*b, false), c.outputs) << c.name;
    }
}

// ---- loading ------------------------------------------------------------------------------------------

TEST(npc_actions, loadersRaiseMaximaSplitFlagsAndKeepFixedValues) {
    // Each value is picked to show one rule. A maximum of 2 under a minimum of 5 is raised to 5,
    // while the interval maximum of 900 is already above 300 and stays. A flags0 of 2 has bit 0
    // clear and bit 1 set, so instant reads 0 and ignore_ammo() reads true.
    loaded_script s = load_script(R"(
    block "actions/open fire" {
        target : entity_link, uobject_link = 12
        min_queue_size : u32 = 5
        max_queue_size : u32 = 2
        min_queue_interval : u32 = 300
        max_queue_interval : u32 = 900
        flags0 : bool8 = 2
    }
    block "actions/npc/action feelings" {
        flags : bool8 = 2
    }
    block "actions/one shot" {
        flags0 : bool8 = 0xFC
    }
    block "actions/play patrol path" {
        start_point : entity_link, uobject_link = none
        start_from_nearest : bool = false
        body_state : stringz = "crouch"
        anim_state : stringz = "alert"
        movement_type : stringz = "run"
        weapon_state : stringz = "aim"
        action : stringz = "look"
        target : entity_link, uobject_link = 3
        flags : flags32 = 0x6
        anim_state_approach_speed : fp32 = 3
        approaching_accel : fp32 = 0.5
        flags0 : bool8 = 6
    })");
    // Stops the test when the script did not load, since the block references below are taken out
    // of s. They stay usable only while s is in scope, and the number given to block() is the
    // block's place in the text.
    ASSERT_TRUE(s.container);
    auto& fire = s.block<action_open_fire>(0);
    EXPECT_EQ(fire.min_queue_size(), 5u);
    EXPECT_EQ(fire.max_queue_size(), 5u);
    EXPECT_EQ(fire.max_queue_interval(), 900u);
    EXPECT_EQ(fire.instant, 0);
    EXPECT_TRUE(fire.ignore_ammo());
    EXPECT_EQ(fire.fire_link.id, 12u);
    auto& feel = s.block<action_npc_feelings>(1);
    EXPECT_FALSE(feel.feelings[0]);
    EXPECT_TRUE(feel.feelings[1]);
    // Bits past the class's own are dropped.
    auto& shot = s.block<action_one_shot>(2);
    // 0xFC has its two lowest bits clear and the six above them set. The two fields that read 0
    // show that the low bits land where they should, and disable_effects reads 1, not a larger
    // number, because it takes a single bit.
    EXPECT_EQ(shot.ai_sound, 0);
    EXPECT_EQ(shot.skip_delta, 0);
    EXPECT_EQ(shot.disable_effects, 1);
    auto& patrol = s.block<action_play_patrol_path>(3);
    // flags0 is 6, binary 110: bit 0 is clear and bits 1 and 2 are set, which gives one false and
    // two true answers.
    EXPECT_FALSE(patrol.state_from_first());
    EXPECT_TRUE(patrol.match_exact_goal());
    EXPECT_TRUE(patrol.fire_while_move());
    // From the request's flags of 0x6 the bit comes back in its place, as 2 and not as 1. Test the
    // result for non-zero rather than comparing it with 1 or true.
    EXPECT_EQ(patrol.request_flag_bit1(), 2u);
    // patrol() answers the block itself on a patrol block and null on a plain path block, so a
    // caller can tell the two apart without a cast, provided it tests for null.
    EXPECT_EQ(patrol.patrol(), &patrol);
    EXPECT_EQ(make<action_play_path>("actions/play path")->patrol(), nullptr);

    // No property moves the light bounds.
    auto lum = make<action_luminocity>("actions/luminocity");
    // With the bounds a fresh block has, apply() clamps to 0..1: -0.5 becomes 0, 0.25 passes
    // unchanged and 3 becomes 1.
    EXPECT_EQ(lum->apply(-0.5f), 0.0f);
    EXPECT_EQ(lum->apply(0.25f), 0.25f);
    EXPECT_EQ(lum->apply(3.0f), 1.0f);
    auto state = make<action_play_patrol_path>("actions/play patrol path");
    // These are the values of a block that has loaded nothing. The script above sets 3 and 0.5 for
    // the same two fields, so the defaults are not hidden by loaded values.
    EXPECT_EQ(state->request.anim_state_approach_speed, 2.0f);
    EXPECT_EQ(state->request.approaching_accel, -1.0f);
}

// The key was renamed between versions 0 and 1, so the loader must choose it by the version of the
// file. Reading an old file under the new key, or the reverse, would lose the movement type.
TEST(npc_actions, goToTargetTakesItsMovementTypeUnderTheKeyOfTheFilesVersion) {
    const std::string keys = R"(
        target_range : fp32 = 1
        not_going_range : fp32 = 2
        %s : u8 = 3
        arrival_type : u8 = 1
        flags : bool8 = 2)";
    // Versions 0 and 1 sit on either side of the change of key, and 20 is the one the other tests
    // load with. A comparison that is off by one in the loader shows up at 0 or 1.
    for (uint16_t version : {uint16_t(0), uint16_t(1), uint16_t(20)}) {
        std::string body = keys;
        // Puts the key name over the two characters of "%s". The text must contain that mark: with
        // none, find() returns npos and replace() throws std::out_of_range.
        body.replace(body.find("%s"), 2, version == 0 ? "movement_type" : "goto_movement_type");
        loaded_script s = load_script("block \"actions/goto_target\" {" + body + "\n}", version);
        ASSERT_TRUE(s.container) << version;
        auto& go = s.block<action_goto_target>(0);
        EXPECT_EQ(go.movement_type, 3) << version;
        // The flags value is 2, so the lowest bit is clear and the next is set:
        // do_not_unlock_cover reads 0 and need_turn reads 1.
        EXPECT_EQ(go.do_not_unlock_cover, 0) << version;
        EXPECT_EQ(go.need_turn, 1) << version;
        cover_search_params p;
        EXPECT_FALSE(go.search_params(p));
    }
    auto find = make<action_find_cover>("actions/find_cover");
    cover_search_params p;
    // The return value tells whether the block searches for cover at all. goto_target answers
    // false above, and find_cover answers true and fills the structure; a caller should use the
    // parameters only after true.
    ASSERT_TRUE(find->search_params(p));
    EXPECT_EQ(p.min_dist, 1.0f);
    EXPECT_EQ(p.max_dist, 10.0f);
    EXPECT_FALSE(p.result.empty());
}

TEST(npc_actions, playSeqRoundsBlendSpeedsSaturatingAndRefusesImpossibleCounts) {
    // The percentage is scaled to the full 16-bit range and rounded: 50 gives 32767.5, stored as
    // 32768, where truncation would give 32767. The limits have to be applied before the
    // conversion, because turning an out-of-range float or a NaN into an integer is undefined in
    // C++. NaN fits neither limit and is stored as 0.
    const struct {
        float percent;
        uint16_t stored;
    } blends[] = {{50.0f, 32768},
                  {0.0f, 0},
                  {100.0f, 65535},
                  {-5.0f, 0},
                  {250.0f, 65535},
                  {1e30f, 65535},
                  {std::numeric_limits<float>::quiet_NaN(), 0},
                  {std::numeric_limits<float>::infinity(), 65535},
                  {-std::numeric_limits<float>::infinity(), 0}};
    for (const auto& b : blends)
        EXPECT_EQ(play_seq_record::blend_speed_of(b.percent), b.stored) << b.percent;

    loaded_script s = load_script(R"(
    block "actions/npc/play seq" {
        dbg_model : ref_model = ""
        dbg_skel : stringz = ""
        bone_part : part_id = "upper"
        anims : array "rec_%04d" {
            {
                dbg_object_model : ref_model = ""
                object_attp_id : locator_str = "hand"
                flags0 : bool8 = 0xFF
                p2p_offset : fp32 = 0.5
                animation : animation_str = "first"
                blend_speed : fp32 = 50
            }
        }
    })");
    ASSERT_TRUE(s.container);
    auto& seq = s.block<action_npc_play_seq>(0);
    ASSERT_EQ(seq.anims.size(), 1u);
    EXPECT_EQ(seq.anims[0].blend_speed, 32768);
    // Of the eight bits set in 0xFF the record keeps the low six, which is 0x3F.
    EXPECT_EQ(seq.anims[0].flags, 0x3F);
    EXPECT_STREQ(seq.anims[0].animation.c_str(), "first");
    auto copy = clone_of(seq);
    ASSERT_EQ(copy->anims.size(), 1u);
    EXPECT_EQ(copy->anims[0].animation.c_str(), seq.anims[0].animation.c_str()) << "shared, not copied";
    // Releasing the clone must give up its array storage and leave the source's alone. The check
    // on seq below shows that the two hold separate arrays, even though their strings are shared.
    copy->on_release();
    EXPECT_TRUE(copy->anims.empty());
    EXPECT_FALSE(copy->anims.allocated());
    EXPECT_EQ(seq.anims.size(), 1u);

    // An empty sequence holds no storage, nor does its clone.
    auto empty = make<action_npc_play_seq>("actions/npc/play seq");
    EXPECT_FALSE(clone_of(*empty)->anims.allocated());

    // A count the bytes left cannot hold is refused with a line; the records already held stay.
    bytes_writer w(archive_stream::flag_unsized);
    // The fields are written by hand, in the order load_props takes them. A change to that order
    // in the class must be repeated here and in the second stream below, or the count will be read
    // from the wrong bytes.
    w.ar->write_u16(0, "posx", 0);
    w.ar->write_u16(0, "posy", 0);
    w.ar->write_stringz(8, "dbg_model", "");
    w.ar->write_stringz(8, "dbg_skel", "");
    w.ar->write_stringz(0, "bone_part", "upper");
    // 40000 is below 65535, so the upper limit does not catch it. No record bytes follow, so the
    // refusal can come only from comparing the count with what is left in the stream. Without that
    // check a damaged count could ask for a large array before any read fails.
    w.ar->write_u32(0, "count", 40000);
    // Has to exist before load_props runs in order to catch its line. It stays in place for the
    // second stream too, which works because the two refusals have different wording.
    test_support::log_recorder log;
    ref_ptr<archive_stream> r = w.reader();
    seq.load_props(*r, 20);
    EXPECT_TRUE(log.contains("play seq animations refused")) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(seq.anims.size(), 1u);
    // So is one above 65535 that the bytes could hold.
    bytes_writer big(archive_stream::flag_unsized);
    big.ar->write_u16(0, "posx", 0);
    big.ar->write_u16(0, "posy", 0);
    big.ar->write_stringz(8, "dbg_model", "");
    big.ar->write_stringz(8, "dbg_skel", "");
    big.ar->write_stringz(0, "bone_part", "upper");
    big.ar->write_u32(0, "count", 70000);
    // One byte for each claimed record gets the count past the check on remaining bytes, leaving
    // the limit of 65535 as the one that refuses. The message carries the number, so the test can
    // tell which check spoke.
    for (int i = 0; i < 70000; ++i)
        big.ar->write_u8(0, "pad", 0);
    ref_ptr<archive_stream> rb = big.reader();
    seq.load_props(*rb, 20);
    EXPECT_TRUE(log.contains("play seq with 70000 animations refused"));
    EXPECT_EQ(seq.anims.size(), 1u);
}

// ---- clones and destruction ------------------------------------------------------------------------------

TEST(npc_actions, clonesKeepLinksSharedNamesAndCoefficients) {
    loaded_script s = load_script(R"(
    block "actions/set enemy" {
        enemy : entity_link, uobject_link = 7
        point : entity_link, uobject_link = 9
        threat : bool = true
        lock : bool = false
    }
    block "actions/play patrol path" {
        start_point : entity_link, uobject_link = none
        start_from_nearest : bool = true
        body_state : stringz = "crouch"
        anim_state : stringz = "alert"
        movement_type : stringz = "run"
        weapon_state : stringz = "aim"
        action : stringz = "look"
        target : entity_link, uobject_link = 4
        flags : flags32 = 0
        anim_state_approach_speed : fp32 = 3
        approaching_accel : fp32 = 0.5
        flags0 : bool8 = 1
    }
    block "actions/set_speech_groups" {
        allowed_speech_groups : stringz = "a text of more than thirty-two characters"
    })");
    ASSERT_TRUE(s.container);
    // Both links are compared by id: 7 and 9 differ, so a clone that filled one link from the
    // other would be noticed.
    auto enemy = clone_of(s.block<action_set_enemy>(0));
    EXPECT_EQ(enemy->enemy_link.id, 7u);
    EXPECT_EQ(enemy->point_link.id, 9u);
    EXPECT_TRUE(enemy->threat);

    auto& patrol = s.block<action_play_patrol_path>(1);
    auto copy = clone_of(patrol);
    const npc_state_request &a = patrol.request, &b = copy->request;
    // Walks the five strings through pointers to members, so that each gets the same two checks.
    // The test for null comes first because two empty strings would also compare equal as pointers
    // and would prove nothing about sharing.
    for (auto m :
         {&npc_state_request::body_state, &npc_state_request::anim_state, &npc_state_request::movement_type,
          &npc_state_request::weapon_state, &npc_state_request::action}) {
        EXPECT_NE((b.*m).c_str(), nullptr);
        EXPECT_EQ((a.*m).c_str(), (b.*m).c_str());
    }
    EXPECT_EQ(b.target.id, 4u);
    EXPECT_EQ(b.anim_state_approach_speed, 3.0f);
    EXPECT_TRUE(copy->state_from_first());
    EXPECT_TRUE(copy->start_from_nearest());

    auto fresh = make<action_set_speech_groups>("actions/set_speech_groups");
    // Short text lives inside the string object and long text in a separate buffer. The script's
    // text has 41 characters and so leaves the inline space. The clone needs a buffer of its own,
    // which is why the characters must match while the addresses differ.
    EXPECT_TRUE(fresh->allowed_speech_groups.empty());
    EXPECT_TRUE(fresh->allowed_speech_groups.is_inline());
    auto& speech = s.block<action_set_speech_groups>(2);
    EXPECT_FALSE(speech.allowed_speech_groups.is_inline());
    auto speech_copy = clone_of(speech);
    EXPECT_STREQ(speech_copy->allowed_speech_groups.c_str(), speech.allowed_speech_groups.c_str());
    EXPECT_NE(speech_copy->allowed_speech_groups.c_str(), speech.allowed_speech_groups.c_str());

    auto imm = make<action_immunities>("actions/npc/immunities");
    for (float c : imm->coefficients)
        EXPECT_EQ(c, 1.0f);
    // Each slot gets a different number, and none is the default 1.0, so a slot that is skipped,
    // shifted or swapped by the clone cannot pass unnoticed.
    for (uint32_t i = 0; i < action_immunities::coefficient_count; ++i)
        imm->coefficients[i] = 0.5f + float(i);
    auto imm_copy = clone_of(*imm);
    for (uint32_t i = 0; i < action_immunities::coefficient_count; ++i)
        EXPECT_EQ(imm_copy->coefficients[i], 0.5f + float(i));
    // Copying a block onto itself must leave it as it was. The next check reads a coefficient
    // afterwards, so values cleared before being copied would show there.
    imm->copy_from(*imm);
    // The argument is a type number and not an index: 102 leads to slot 16, which holds 0.5 + 16 =
    // 16.5. A number with no slot, such as 14, gives null, so callers must test the pointer before
    // reading through it.
    EXPECT_EQ(*imm->coefficient(102), 16.5f);
    EXPECT_EQ(imm->coefficient(14), nullptr);
}

// Threat and lock exclude each other in what is stored. With both set, the threat survives the
// round trip, the lock reads back false and the warning is logged; either flag alone comes back as
// it was, without a line.
TEST(npc_actions, setEnemyWritesNoLockBesideAThreat) {
    register_script_blocks();
    struct row {
        bool threat, lock;
        bool lock_back, logged;
    } rows[] = {{true, true, false, true}, {false, true, true, false}, {true, false, false, false}};
    for (const row& c : rows) {
        // Made anew for each row, so the warning from the first row cannot count for the later
        // ones. It covers both the saving and the loading.
        test_support::log_recorder log;
        auto b = make<action_set_enemy>("actions/set enemy");
        ASSERT_TRUE(b);
        b->threat = c.threat;
        b->lock = c.lock;
        bytes_writer w(archive_stream::flag_unsized);
        b->save_props(*w.ar);
        // The bytes are read into a second, fresh block, so what is compared came through the
        // stream and is not left over from the block that wrote it.
        auto back = make<action_set_enemy>("actions/set enemy");
        ref_ptr<archive_stream> r = w.reader();
        back->load_props(*r, 20);
        EXPECT_EQ(back->threat, c.threat) << c.threat << c.lock;
        EXPECT_EQ(back->lock, c.lock_back) << c.threat << c.lock;
        EXPECT_EQ(log.has_line("!G cannot lock a threat, 'lock' flag will be skipped"), c.logged)
            << c.threat << c.lock;
    }
}

TEST(npc_actions, obstacleNamesOutliveTheirSourceAndHideCoverClonesFireIntoTheSameInputs) {
    auto unnamed = make<action_npc_obstacle>("actions/npc/obstacle");
    // A block that was never given a name holds a null string, and cloning must carry the null
    // across without reading through it.
    EXPECT_EQ(clone_of(*unnamed)->obstacle.c_str(), nullptr);
    auto named = make<action_npc_obstacle>("actions/npc/obstacle");
    named->obstacle = str_shared("yard_fence");
    auto keeps = clone_of(*named);
    EXPECT_EQ(keeps->obstacle.c_str(), named->obstacle.c_str());
    // The source goes first, on purpose. The clone held the same characters a moment ago, so they
    // last only if the clone keeps its own share of the string.
    named.reset();
    EXPECT_STREQ(keeps->obstacle.c_str(), "yard_fence");

    counter_input hits;
    delegate in(&hits, member_function<&counter_input::hit>());
    auto hide = make<action_npc_set_hide_cover>("actions/npc/set_hide_cover");
    // One delegate is linked to three pins, so each pin that fires adds one to the same counter.
    // The clone's three signals give 3, and the source's later signal gives 4.
    for (pin_output* p : {&hide->cover, &hide->failed, &hide->reached})
        p->push(&in);
    {
        auto copy = clone_of(*hide);
        copy->cover.signal();
        copy->failed.signal();
        copy->reached.signal();
        EXPECT_EQ(hits.calls, 3);
    }
    hide->reached.signal();
    EXPECT_EQ(hits.calls, 4) << "destroying the clone left the source's links";

    auto human = make<action_human_action>("actions/human/action");
    human->object.push(&in);
    human->attack_type = 1;
    human->set_enemy = true;
    auto human_copy = clone_of(*human);
    ASSERT_EQ(human_copy->object.size(), 1u);
    // The entry is the address of the very same delegate: cloning a pin copies its links, not the
    // inputs they lead to. An input must therefore outlive the clones as well as the block it was
    // first linked to.
    EXPECT_EQ(human_copy->object.entry(0), &in);
    EXPECT_EQ(human_copy->attack_type, 1);
    EXPECT_TRUE(human_copy->set_enemy);
    uint32_t n = 0;
    // The call returns the table and writes its length into n, so n is meaningful only afterwards.
    // Index 1 is the same number attack_type was set to above.
    EXPECT_STREQ(human->attack_types(n)[1].name, "attack_knee");
    EXPECT_EQ(n, 2u);
}

// ---- activation ------------------------------------------------------------------------------------------

TEST(npc_actions, darkAngerFinishesOncePerTargetBothWaysAndAnimSpeedRunsAtOnce) {
    // Blocks are not handed this object, yet their queued calls show up in it, so it has to exist
    // before an input is invoked. Declared ahead of the graph, it also outlives the blocks, which
    // withdraw queued calls as they are destroyed.
    vs_test::call_lists lists;
    ref_ptr<entity> one(new entity), two(new entity);
    vs_container graph(nullptr);
    auto* angry = new action_dark_make_angry;
    auto* speed = new action_anim_speed;
    auto* to_one = new vs_test::entity_ref_block;
    auto* to_two = new vs_test::entity_ref_block;
    to_one->entity.set_object(one.get());
    to_two->entity.set_object(two.get());
    // The blocks are made with plain new and passed to the graph; the test does not delete them.
    // The asserts matter because the wiring below goes on using the raw pointers.
    ASSERT_TRUE(graph.add_block(angry));
    ASSERT_TRUE(graph.add_block(speed));
    ASSERT_TRUE(graph.add_block(to_one));
    ASSERT_TRUE(graph.add_block(to_two));
    angry->target.push(&to_one->in);
    angry->target.push(&to_two->in);
    counter_input finished;
    delegate in(&finished, member_function<&counter_input::hit>());
    angry->finish.push(&in);
    angry->activate_input.invoke();
    // Invoking the input only queues the activation; the work happens when list 1 runs. Finish
    // then fires once for each of the two targets, giving 2, and the deactivation adds 2 more for
    // a total of 4.
    lists.run(1);
    EXPECT_EQ(finished.calls, 2);
    angry->deactivate_input.invoke();
    lists.run(1);
    EXPECT_EQ(finished.calls, 4);

    // Marks the block finished beforehand, so that finding it unfinished after the invoke proves
    // the activation has run. No list is run in between, and list 1 stays empty, unlike the queued
    // activation of the other block.
    speed->finish_once();
    ASSERT_TRUE(speed->finished());
    speed->activate_input.invoke();
    EXPECT_FALSE(speed->finished()) << "the activation ran within the call";
    EXPECT_EQ(lists.size(1), 0u);
}

// A biomass as its script sees it: what it was asked to strike at and by which block.
struct biomass_thing final : ref_object, vs_script_target {
    std::vector<std::vector<const void*>> attacks; // first, second, listener
    int resets = 0;
    void vs_play_sound(vs_sound_request&, const delegate&, const delegate&) override {}
    void vs_stop_sound(vs_sound_request&) override {}
    void vs_release_sound_request(vs_sound_request&) override {}
    void vs_set_active(uint32_t) override {}
    void vs_set_active_value(bool) override {}
    void vs_set_flag_a(bool) override {}
    void vs_set_flag_b(bool) override {}
    void vs_place(const matrix&, const vec3f&, uint8_t) override {}
    void vs_remove(uint32_t) override {}
    void vs_set_net_prop(const vs_container*, uint32_t, int32_t, int32_t, const str_shared&,
                         int32_t) override {}
    void vs_skeleton_flag(uint8_t) override {}
    void vs_animation_event(const anim_event_request&) override {}
    void vs_stop_motion(const str_shared&, const str_shared&) override {}
    playing_motion* vs_play_motion(const vs_motion_request&, motion_listener*) override { return nullptr; }
    void vs_play_particles(const particles_request&, const matrix*) override {}
    void vs_stop_particles(const particles_request&) override {}
    void vs_play_particles_modifier(const particles_modifier_request&) override {}
    void vs_stop_particles_modifier(const particles_modifier_request&) override {}
    void vs_particles_color(const vec4f&) override {}
    void vs_hit(const script_hit_block&) override {}
    void vs_restart_scripts() override {}
    bool vs_pass_on(action&, vs_command, vs_direct_command*) override { return false; }
    bool vs_biomass_attack(const weak_ref& first, const weak_ref& second,
                           biomass_attack_listener* listener) override {
        // An empty weak reference yields null here, which is how the case with one linked target
        // gets nullptr as its second entry.
        attacks.push_back({first.get<ref_object>(), second.get<ref_object>(), listener});
        return true;
    }
    bool vs_biomass_default_state() override {
        ++resets;
        return true;
    }
};

struct biomass_entities final : vs_entities {
    // Initialised before the constructor body runs, so it holds the earlier lookup and not this
    // object. The destructor puts that one back, which keeps later tests from calling into a dead
    // local. Two of these must be destroyed in reverse order of creation.
    vs_entities* previous = vs_get_entities();
    biomass_entities() { vs_set_entities(this); }
    ~biomass_entities() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    vs_script_target* script_target(const weak_ref& e) override {
        return e.get<biomass_thing>(); // only the mass is ever a block's target here
    }
};

// The mass strikes at the first two entities its attack pin reaches, reporting to the block; with
// none reached it is not asked. Its reports fire the block's three outputs.
TEST(npc_actions, biomassAttackPassesTheFirstTwoTargetsAndTheBlockHearsTheStrike) {
    biomass_entities ents;
    ref_ptr<biomass_thing> mass(new biomass_thing);
    ref_ptr<entity> a(new entity), b(new entity), c(new entity);
    vs_test::entity_ref_block to_mass, to_a, to_b, to_c;
    to_mass.entity.set_object(mass.get());
    to_a.entity.set_object(a.get());
    to_b.entity.set_object(b.get());
    to_c.entity.set_object(c.get());
    const struct {
        std::vector<vs_test::entity_ref_block*> linked;
        std::vector<const void*> first_second; // empty: no attack asked
    } cases[] = {
        {{&to_a, &to_b}, {a.get(), b.get()}},
        {{&to_b}, {b.get(), nullptr}},
        {{&to_a, &to_b, &to_c}, {a.get(), b.get()}},
        {{}, {}},
    };
    for (const auto& k : cases) {
        vs_test::call_lists lists;
        // The mass is shared by all the cases, so its record is cleared for each. The block is
        // made anew instead, because its links would otherwise add up from case to case.
        mass->attacks.clear();
        auto blk = make<action_biomass_attack>("actions/npc/biomass_attack");
        ASSERT_TRUE(blk);
        blk->target.push(&to_mass.in);
        for (vs_test::entity_ref_block* to : k.linked)
            blk->attack_target.push(&to->in);
        blk->activate_input.invoke();
        lists.run(1);
        // k is a reference into the array, so the difference of addresses is the index of the
        // case. Iterating by value would break this.
        const size_t at = size_t(&k - cases);
        if (k.first_second.empty()) {
            EXPECT_TRUE(mass->attacks.empty()) << at;
            continue;
        }
        ASSERT_EQ(mass->attacks.size(), 1u) << at;
        EXPECT_EQ(mass->attacks[0][0], k.first_second[0]) << at;
        EXPECT_EQ(mass->attacks[0][1], k.first_second[1]) << at;
        // The cast is needed: the mass stored the address of the listener part, and as a void
        // pointer that may differ from the address of the whole block. Comparing with blk.get()
        // directly would depend on the order of the base classes.
        EXPECT_EQ(mass->attacks[0][2], static_cast<biomass_attack_listener*>(blk.get())) << at;
    }

    vs_test::call_lists lists;
    auto blk = make<action_biomass_attack>("actions/npc/biomass_attack");
    blk->target.push(&to_mass.in);
    counter_input finished, left, right;
    delegate fin(&finished, member_function<&counter_input::hit>());
    delegate l(&left, member_function<&counter_input::hit>());
    delegate r(&right, member_function<&counter_input::hit>());
    blk->finish.push(&fin);
    blk->attack_left.push(&l);
    blk->attack_right.push(&r);
    // Reports arrive through the listener interface, as the mass would send them. One left strike
    // and two right ones are sent, so a swap of the two outputs changes the counts.
    biomass_attack_listener& heard = *blk;
    heard.left_attack();
    heard.right_attack();
    heard.right_attack();
    heard.attack_finished();
    lists.run(1);
    EXPECT_EQ(left.calls, 1);
    EXPECT_EQ(right.calls, 2);
    EXPECT_EQ(finished.calls, 1);
    blk->default_state_input.invoke();
    lists.run(1);
    EXPECT_EQ(mass->resets, 1) << "the default state goes to the mass itself";
}

// Stands in for the dialog data. It knows the one dialog "known", and count can be changed between
// calls to act as an edited dialog.
struct fake_dialogs final : vs_dialog_lookup {
    uint32_t count = 2;
    std::vector<std::vector<const void*>> casts; // each start's cast, in order
    bool phrase_count(const char*, uint32_t&) override { return false; }
    bool phrase_at(const char*, uint32_t, uint32_t&, uint32_t&) override { return false; }
    bool role_count(const char* d, uint32_t& n) override {
        // The number is written even for an unknown dialog, so the caller has to go by the
        // returned flag and not by n.
        n = count;
        return std::string(d) == "known";
    }
    bool start_dialog_cast(const char*, const weak_ref* cast, uint32_t n) override {
        casts.emplace_back();
        for (uint32_t i = 0; i < n; ++i)
            casts.back().push_back(cast[i].get<ref_counted>());
        return true;
    }
};

TEST(npc_actions, playDialogListsOnePinPerRoleAndLogsOnceWhenTheDialogChanges) {
    fake_dialogs dialogs;
    vs_set_dialog_lookup(&dialogs);
    auto d = make<action_play_dialog>("actions/play dialog");
    d->dialog = str_shared("unknown");
    EXPECT_EQ(pin_names(*d, false), names{});
    // Starts after the unknown dialog was listed, so only lines from the later lists are counted.
    test_support::log_recorder log;
    d->dialog = str_shared("known");
    EXPECT_EQ(pin_names(*d, false), (names{"Role 0", "Role 1", "finish"}));
    // Listing the outputs is what brings the pins up to date: the block is not told of the new
    // count, yet the next list has three roles. Each of the two lists that alters the set of pins
    // logs one line.
    dialogs.count = 3;
    EXPECT_EQ(pin_names(*d, false), (names{"Role 0", "Role 1", "Role 2", "finish"}));
    size_t changed = 0;
    for (const std::string& l : log.lines())
        changed += l.find("Dialog were changed, please remake links!") != std::string::npos;
    EXPECT_EQ(changed, 2u) << "once for the first list, once for the changed dialog";
    auto copy = clone_of(*d);
    EXPECT_EQ(copy->dialog_pins.size(), 3u);
    // With auto_assign set, the role pins give way to a single target pin in the list, although
    // the dialog still has three roles.
    d->auto_assign = true;
    EXPECT_EQ(pin_names(*d, false), (names{"target", "finish"}));
    // dialogs is a local of this test, so its address must not stay behind as the lookup for
    // whatever runs next.
    vs_set_dialog_lookup(nullptr);
}

// The cast is the first character of each linked role, in role order; the first role's
// characters each start it once.
TEST(npc_actions, playDialogCastsTheLinkedRolesOncePerFirstRoleCharacter) {
    ref_ptr<entity> a(new entity), b(new entity), c(new entity);
    vs_test::entity_ref_block to_a, to_b, to_c;
    to_a.entity.set_object(a.get());
    to_b.entity.set_object(b.get());
    to_c.entity.set_object(c.get());
    const struct {
        uint32_t roles;
        std::vector<std::vector<vs_test::entity_ref_block*>> links; // per role
        // Expected starts in order. In the case with two characters on the first role both starts
        // carry the same cast, a and b: the second character adds a start but does not take the
        // first one's place in it.
        std::vector<std::vector<const void*>> casts;
    } cases[] = {
        {2, {{&to_a}, {&to_b}}, {{a.get(), b.get()}}},
        {3, {{&to_a}, {}, {&to_c}}, {{a.get(), c.get()}}}, // the unlinked role moves the next up
        {2, {{}, {&to_b}}, {}},                            // no first role: nothing starts
        {2, {{&to_a, &to_c}, {&to_b}}, {{a.get(), b.get()}, {a.get(), b.get()}}}, // once per first-role one
        {2, {{&to_a}, {&to_b, &to_c}}, {{a.get(), b.get()}}},                     // a role's first only
    };
    // Inside the loop c names the case and hides the third entity; the table was filled
    // beforehand, while c still meant the entity.
    for (const auto& c : cases) {
        fake_dialogs dialogs;
        dialogs.count = c.roles;
        vs_set_dialog_lookup(&dialogs);
        vs_test::call_lists lists;
        auto d = make<action_play_dialog>("actions/play dialog");
        d->dialog = str_shared("known");
        // The role pins exist only once the dialog has been looked up, so this must succeed before
        // dialog_pins is indexed below.
        ASSERT_TRUE(d->rebuild_pins());
        for (size_t r = 0; r < c.links.size(); ++r)
            for (vs_test::entity_ref_block* to : c.links[r])
                d->dialog_pins[uint32_t(r)].pin.push(&to->in);
        counter_input finished;
        delegate in(&finished, member_function<&counter_input::hit>());
        d->finish.push(&in);
        d->activate_input.invoke();
        lists.run(1);
        EXPECT_EQ(dialogs.casts, c.casts) << c.roles << " roles, case " << (&c - cases);
        // Finish fires once for the activation and not once per start: the case with two starts
        // still expects 1. With no start at all it does not fire.
        EXPECT_EQ(finished.calls, c.casts.empty() ? 0 : 1) << (&c - cases);
        d.reset();
        vs_set_dialog_lookup(nullptr);
    }
}

} // namespace

namespace {

// ---- monsters
// -----------------------------------------------------------------------------------------------

// The new aggression from what is left: added to it, or the block's own unless a bound refuses.
TEST(monster_actions, librarianAggroTakesItsTimeUnlessABoundRefuses) {
    const struct {
        bool add, no_increase, no_decrease;
        uint32_t current;
        bool set;
        uint32_t next;
    } cases[] = {
        {true, true, true, 1000, true, 3500}, // adding ignores the bounds
        {false, false, false, 9000, true, 2500}, {false, true, false, 9000, false, 0}, // more left stays
        {false, true, false, 1000, true, 2500},                                        // less left is raised
        {false, false, true, 1000, false, 0},                                          // less left stays
        {false, false, true, 9000, true, 2500},
    };
    for (const auto& c : cases) {
        // new_time() works from the block's fields and its arguments, so a block on the stack is
        // enough, with no registry and no lists. All rows use an aggro_time of 2500: adding it to
        // 1000 left gives 3500.
        action_set_librarian_aggro a;
        a.aggro_time = 2500;
        a.only_add_aggro = c.add;
        a.do_not_increase = c.no_increase;
        a.do_not_decrease = c.no_decrease;
        uint32_t next = 0;
        // The bounds compare what is left with the block's 2500. Under do_not_increase, 9000 left
        // is kept and 1000 is replaced; under do_not_decrease it is the other way round. The
        // result says whether to write at all.
        EXPECT_EQ(a.new_time(c.current, next), c.set) << c.current << c.add << c.no_increase << c.no_decrease;
        // next is compared only after true; the 0 in the refusing rows is a filler and not an
        // expected value.
        if (c.set) {
            EXPECT_EQ(next, c.next) << c.current;
        }
    }
}

TEST(monster_actions, librarianAggroHoldsWholeMillisecondsSaturatingOutOfRange) {
    // Fractions of a millisecond are cut off, not rounded: 0.0009 seconds is 0.9 ms and becomes 0.
    // This differs from the blend speeds above, which round. Values beyond 32 bits stop at the
    // nearest limit, and NaN becomes 0.
    const struct {
        float seconds;
        int32_t ms;
    } cases[] = {{2.5f, 2500},
                 {0.0009f, 0},
                 {-1.25f, -1250},
                 {1e12f, INT32_MAX},
                 {-1e12f, INT32_MIN},
                 {std::numeric_limits<float>::quiet_NaN(), 0},
                 {std::numeric_limits<float>::infinity(), INT32_MAX}};
    for (const auto& c : cases)
        EXPECT_EQ(action_set_librarian_aggro::milliseconds_of(c.seconds), c.ms) << c.seconds;
    loaded_script s = load_script(R"(
    block "actions/monster/set_librarian_aggro" {
        aggro_time : fp32 = 2.5
        force : bool = false
        do_not_increase : bool = false
        do_not_decrease : bool = false
        only_add_aggro : bool = false
    })");
    ASSERT_TRUE(s.container);
    // The script gives seconds and the field holds milliseconds, so 2.5 has become 2500 by the
    // time loading ends.
    EXPECT_EQ(s.block<action_set_librarian_aggro>(0).aggro_time, 2500);
    EXPECT_EQ(pin_names(s.block<vs_block>(0), false), (names{"librarian", "finished"}));
}

TEST(monster_actions, aquaMaleModeIsOneClassUnderBothNamesAndNosalisAnchorClonesKeepTheirWiring) {
    auto first = make<action_aqua_male_mode>("actions/monster/aqua_male_mode");
    auto second = make<action_aqua_male_mode>("actions/monster/aqua_monster_mode");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*reinterpret_cast<void* const*>(first.get()), *reinterpret_cast<void* const*>(second.get()));
    // Each name keeps its own id on the block, although both share one class, as with the
    // cover-combat pair.
    EXPECT_EQ(second->class_id(), int32_t(make_clsid("actions/monster/aqua_monster_mode")));
    EXPECT_FALSE(second->set_water || second->water || second->set_tired || second->tired);
    EXPECT_EQ(pin_names(*second, false), (names{"aqua_monster", "finished"}));

    counter_input hits;
    delegate in(&hits, member_function<&counter_input::hit>());
    auto anchor = make<action_nosalis_female_anchor>("actions/monster/nosalis_female_anchor");
    anchor->radius = 4.0f;
    anchor->anchor.push(&in);
    anchor->failed.push(&in);
    auto copy = clone_of(*anchor);
    EXPECT_EQ(copy->radius, 4.0f);
    // Only the clone is signalled, so the 2 calls can come only from links that were copied into
    // it, one from each pin.
    copy->anchor.signal();
    copy->failed.signal();
    EXPECT_EQ(hits.calls, 2);

    auto group = make<action_group_behaviour_params>("actions/monster/group_behaviour_params");
    EXPECT_EQ(group->orbit_radius, -1.0f);
    EXPECT_EQ(group->group_model, 255);
    auto nosalis = make<action_nosalis_female_action>("actions/monster/nosalis_female_action");
    EXPECT_TRUE(nosalis->set_enemy);
    EXPECT_EQ(pin_names(*nosalis, false), (names{"object", "target", "finish"}));
    uint32_t n = 0;
    // Index 5 is the last of the six entries, so the check covers the end of the table as well as
    // its length.
    EXPECT_STREQ(nosalis->attack_types(n)[5].name, "attack_ground");
    EXPECT_EQ(n, 6u);
}

} // namespace

namespace {

// ---- entity movement, damage and attachment
// -----------------------------------------------------------------

TEST(entity_actions, moveKeepsItsUpperFlagBitsAndItsCoverSearchDefaults) {
    auto move = make<action_move>("actions/move");
    ASSERT_TRUE(move);
    EXPECT_EQ(move->offset.x, 0.0f);
    EXPECT_EQ(move->offset.y, 0.0f);
    EXPECT_EQ(move->offset.z, 0.0f);
    // Bits 5 to 7 make 0xE0. The stream below sets bits 0 and 2, which is 0x05, and together with
    // 0xE0 that gives the 0xE5 expected after the load.
    move->flags = 0xE0;
    bytes_writer w(archive_stream::flag_unsized);
    w.ar->write_u16(0, "posx", 0);
    w.ar->write_u16(0, "posy", 0);
    // The call takes one name for each of the eight bits, and here they all carry the same one.
    // The position in the array decides the bit.
    const char* const bits[8] = {"flags", "flags", "flags", "flags", "flags", "flags", "flags", "flags"};
    const bool on[8] = {true, false, true, false, false, true, true, true};
    w.ar->write_bool8(0, bits, on);
    w.ar->write_vec3f(0, "offset", vec3f{1, 2, 3});
    ref_ptr<archive_stream> r = w.reader();
    move->load_props(*r, 20);
    EXPECT_EQ(move->flags, 0xE5) << "the low 5 bits read, the upper 3 kept";
    EXPECT_EQ(move->offset.y, 2.0f);
    EXPECT_EQ(clone_of(*move)->flags, 0xE5) << "a clone copies the whole byte";
    EXPECT_EQ(pin_names(*move, false), (names{"target", "finish", "dest", "failed"}));

    auto cover = make<action_move2cover>("actions/move2cover");
    EXPECT_EQ(cover->cover_type, 255);
    EXPECT_EQ(cover->follow_link, 255);
    EXPECT_EQ(cover->max_distance, 5.0f);
    auto reg = make<action_activate_deactivate>("actions/activate-deactivate");
    EXPECT_FALSE(reg->register_flag());
    // Starts as true so that the false expected below must have been written by query_active().
    // Its return value is separate from the state it stores.
    bool stored = true;
    EXPECT_TRUE(reg->query_active(stored));
    EXPECT_FALSE(stored);
}

TEST(entity_actions, attachOwnersSurviveEitherBlockAndTogglesAreWithdrawnWithTheirBlock) {
    EXPECT_EQ(alignof(action_attach), 16u);
    EXPECT_EQ(alignof(action_attach_to_hud), 16u);
    auto attach = make<action_attach>("actions/attach");
    ASSERT_TRUE(attach);
    // alignof describes only the type; the address shows that the factory's allocation honours it
    // too. The compiler may rely on the 16 bytes, so a block created from less strictly aligned
    // memory would not be usable.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(attach.get()) % 16, 0u);
    ref_ptr<entity> chosen(new entity);
    counter_input hits;
    delegate in(&hits, member_function<&counter_input::hit>());
    attach->owner.push(&in);
    attach->owner_link.link.set_object(chosen.get());
    attach->owner_link.id = 5;
    auto copy = clone_of(*attach);
    // Destroys the source before the clone is examined. The owner pin and the stored link must
    // both have been copied, and tearing down the source must not undo them. chosen keeps the
    // entity itself alive throughout.
    attach.reset();
    ASSERT_EQ(copy->owner.size(), 1u);
    EXPECT_EQ(copy->owner.entry(0), &in);
    EXPECT_EQ(copy->owner_link.link.get<ref_counted>(), chosen.get());
    EXPECT_EQ(copy->owner_link.id, 5u);

    vs_test::call_lists lists;
    auto toggle = make<action_toggle>("actions/toggle");
    EXPECT_EQ(pin_names(*toggle, true), (names{"activate", "deactivate", "toggle"}));
    toggle->toggle_input.invoke();
    EXPECT_EQ(lists.size(1), 1u);
    // Destroyed with its call still queued. If the entry stayed in the list, the next run would
    // call into a block that no longer exists.
    toggle.reset();
    EXPECT_EQ(lists.size(1), 0u) << "the queued toggle went with its block";

    // With nothing through its pin, a hit's clone names the stored initiator as its source does.
    auto hit = make<action_gasmask_hit>("actions/gasmask hit");
    EXPECT_EQ(hit->hit_type, 3);
    EXPECT_FALSE(hit->hit_flags[0]);
    EXPECT_TRUE(hit->hit_flags[1]);
    // Nothing is linked to the initiator pin, so hit_initiator() has only this stored link to
    // answer from. The link, its id and its valid mark are set by hand here, as no script is
    // loaded.
    hit->initiator_link.link.set_object(chosen.get());
    hit->initiator_link.id = 6;
    hit->initiator_link.valid = 1;
    auto hit_copy = clone_of(*hit);
    EXPECT_EQ(hit_copy->hit_initiator().get<ref_counted>(), chosen.get());
    EXPECT_EQ(hit->hit_initiator().get<ref_counted>(), chosen.get());
    EXPECT_EQ(pin_names(*hit_copy, false), (names{"target", "finish", "initiator"}));

    auto destroy = make<action_destroy>("actions/destroy");
    // As with the animation speed block, the mark is set first so that its clearing proves the
    // activation ran during the invoke and was not queued.
    destroy->finish_once();
    destroy->activate_input.invoke();
    EXPECT_FALSE(destroy->finished()) << "the activation ran within the call";
    EXPECT_EQ(lists.size(1), 0u);
}

} // namespace
