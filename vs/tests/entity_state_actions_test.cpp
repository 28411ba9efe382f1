// The entity-state and special-object action blocks: pin lists that stored links index, what new
// and loaded blocks hold, and the saved poses of "move_restore" through clones and saved games.
#include "vs/blocks/actions/entity_state_actions.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "testing/log_recorder.h"
#include "vs/tests/compiled_script.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using vs_test::loaded_script;
using names = std::vector<std::string>;

// Looks the factory up by the class id of the name and gives the caller the new block, or null
// when no factory is found. Registration runs on each call, so a test that goes through here
// depends on no other test having run first.
std::unique_ptr<vs_block> make(const char* name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(make_clsid(name)));
    return std::unique_ptr<vs_block>(f ? f->create() : nullptr);
}
template <class T> std::unique_ptr<T> make_as(const char* name) {
    // The static_cast checks nothing at run time, so T must be the class registered under this
    // name. release() gives up the first pointer's ownership, which leaves a single owner; a null
    // from make() stays null.
    return std::unique_ptr<T>(static_cast<T*>(make(name).release()));
}
names pins(vs_block& b, bool inputs) {
    names out;
    // The callback captures nothing; the output list reaches it through the user pointer, so names
    // land in the order in which the block reports its pins.
    auto visit = [](void* u, void*, const char* n) { static_cast<names*>(u)->push_back(n); };
    if (inputs)
        b.enumerate_inputs(visit, &out);
    else
        b.enumerate_outputs(visit, &out);
    return out;
}

struct pin_case {
    const char* block;
    names inputs;
    names outputs;
};
class entity_state_pins : public ::testing::TestWithParam<pin_case> {};

// Whole lists are compared, so a pin added, dropped or moved fails here. In
// "actions/dynamite/throw_grenade" "finish" is output 2, in "actions/dynamite/throw" it is output
// 1; swapping two pins would send a stored index to the wrong one.
TEST_P(entity_state_pins, listInTheOrderStoredLinksIndex) {
    auto b = make(GetParam().block);
    // This has to be an ASSERT: the lines below dereference the block.
    ASSERT_TRUE(b) << GetParam().block;
    EXPECT_EQ(pins(*b, true), GetParam().inputs);
    EXPECT_EQ(pins(*b, false), GetParam().outputs);
}

// Cases are named by their index because gtest allows no slashes or spaces in a parameter name,
// and the block names have them. A row put in the middle renumbers the cases after it.
INSTANTIATE_TEST_SUITE_P(
    table, entity_state_pins,
    ::testing::Values(
        pin_case{"actions/arm_seige_bomb", {"activate", "destroy"}, {"target", "sapper", "finish"}},
        pin_case{"actions/dynamite/throw_grenade", {"activate"}, {"dest", "target", "finish", "fail"}},
        pin_case{"actions/dynamite/throw", {"activate"}, {"target", "finish", "object"}},
        pin_case{"actions/entity/move_restore",
                 {"savepos", "restore", "move"},
                 {"target", "finish", "saved", "restored", "moved"}},
        pin_case{"actions/headquarter", {"fwd", "bwd", "pause", "acc", "decc"}, {"target", "player"}},
        pin_case{"actions/break_ice", {"activate"}, {"target", "finish", "orient"}},
        pin_case{"actions/stretchy_man", {"activate", "deactivate"}, {"target", "finish", "object"}},
        pin_case{"actions/cap_health", {"activate", "deactivate"}, {"target", "finish", "finish detach"}},
        pin_case{"actions/howl", {"activate"}, {"target", "finish"}}),
    [](const ::testing::TestParamInfo<pin_case>& i) { return "case" + std::to_string(i.index); });

TEST(entity_state_actions, newBlocksHoldTheirDefaults) {
    auto useful = make_as<action_set_useful>("actions/entity/useful for player");
    EXPECT_TRUE(useful->flag);
    EXPECT_TRUE(useful->check_attached_loot);
    EXPECT_FALSE(make_as<action_turn_ladder>("actions/turn ladder")->enabled) << "made, not loaded";
    // 3 is the value at which the turn_light cases below let the stored flag decide.
    EXPECT_EQ(make_as<action_turn_light>("actions/turn light")->onoff, 3);
    EXPECT_FLOAT_EQ(make_as<action_show_hitmark>("actions/show_hitmark")->hit_power, -1.0f);
    auto cap = make_as<action_cap_health>("actions/cap_health");
    EXPECT_FLOAT_EQ(cap->low_health_border, -1.0f);
    EXPECT_FLOAT_EQ(cap->high_health_border, -1.0f);
    auto aux = make_as<action_set_aux_value>("actions/entity/set aux value");
    EXPECT_TRUE(aux->looped && aux->enabled_x && aux->enabled_y && aux->enabled_z);
    auto restore = make_as<action_move_restore>("actions/entity/move_restore");
    EXPECT_TRUE(restore->saved_poses.empty());
    // Memory that was only zeroed would read 0 here, so this shows that the matrix was really set
    // up.
    EXPECT_FLOAT_EQ(restore->movepos.m[3][3], 1.0f);
    // The factory's allocation has to honour 16-byte alignment: the low four bits of the address
    // are zero.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(restore.get()) % 16, 0u);
}

// The first two fields are written into the script text; held is what the block's onoff must be
// after loading.
struct light_case {
    int onoff;
    bool on_or_off;
    uint8_t held;
};
class turn_light : public ::testing::TestWithParam<light_case> {};

// With 3 stored, the flag picks the result: true gives 1, false gives 0. With another value the
// flag is ignored, which the opposed pairs show: 0 with true stays 0, and 1 with false stays 1.
TEST_P(turn_light, theStoredFlagDecidesOnlyWhenTheSwitchIsAsStored) {
    const light_case& c = GetParam();
    loaded_script s = vs_test::load_script(
        "light", "block \"actions/turn light\" {\n onoff : u8 = " + std::to_string(c.onoff) +
                     "\n on_or_off : bool = " + (c.on_or_off ? "true" : "false") + "\n}");
    ASSERT_TRUE(s.container);
    EXPECT_EQ(s.block<action_turn_light>(0).onoff, c.held);
}
INSTANTIATE_TEST_SUITE_P(table, turn_light,
                         ::testing::Values(light_case{3, true, 1}, light_case{3, false, 0},
                                           light_case{2, true, 2}, light_case{0, true, 0},
                                           light_case{1, false, 1}));

// Stored values mostly differ from the defaults checked above, so a key that was not read shows
// up. The components of a vector differ from each other, which exposes a shifted or swapped read.
TEST(entity_state_actions, storedValuesKeepTheirBitsAndComponents) {
    loaded_script s = vs_test::load_script("values", R"(
    block "actions/entity/set dao value" {
        dao_val : u32 = 0xC000002A
        flags : bool8 = 1
    }
    block "actions/entity/set aux value" {
        coloranim : ref_coloranim = "pulse"
        looped : bool = false
        enabled_x : bool = false
        enabled_y : bool = true
        enabled_z : bool = false
        color : color, vec4f = 0.25 0.5 0.75 0.125
        blend_time : vec3i = 100 200 300
    }
    block "actions/cap_health" {
        low_health_border : fp32 = 0.2
        high_health_border : fp32 = 0.9
        full_protection : bool = true
        exclude_collision : bool = false
    })");
    ASSERT_TRUE(s.container);
    auto& dao = s.block<action_set_dao_value>(0);
    // 0xC000002A has its two top bits set; masking to the low 30 leaves 0x2A.
    EXPECT_EQ(dao.dao_val(), 0x2Au) << "only 30 bits are the value";
    // The word is compared whole, so a leftover bit beside the value and auto_bit would fail.
    EXPECT_EQ(dao.word, 0x2Au | action_set_dao_value::auto_bit) << "the flags come from \"flags\"";
    auto& aux = s.block<action_set_aux_value>(1);
    EXPECT_STREQ(aux.coloranim.c_str(), "pulse");
    EXPECT_FLOAT_EQ(aux.color.z, 0.75f) << "an animated value still reads its colour";
    EXPECT_EQ(aux.blend_time.z, 300);
    EXPECT_FALSE(aux.enabled_x);
    EXPECT_TRUE(aux.enabled_y);
    // Equality, not a mask test: "exclude_collision" is stored as false and must leave no bit
    // behind.
    EXPECT_EQ(s.block<action_cap_health>(2).bits, action_cap_health::full_protection_bit);
}

// ---- saved poses ---------------------------------------------------------------------------------

matrix_43T pose_at(float x) {
    matrix_43T p = matrix_43T::identity();
    // One element carries the number that tells poses apart; the tests read back just this one.
    p.m[0][3] = x;
    return p;
}

// Runs fill on a keyed writer and returns the bytes. fill is a plain function pointer, so a lambda
// passed here can't capture, and the count travels as n.
std::vector<uint8_t> written(void (*fill)(archive_stream&, uint32_t), uint32_t n) {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    fill(*w, n);
    w->finish();
    // The bytes are copied out because the local storage reference ends with this function.
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

TEST(move_restore, aCloneHoldsTheSavedPosesInStorageOfItsOwnAndAGameSavesThem) {
    auto b = make_as<action_move_restore>("actions/entity/move_restore");
    b->saved_poses.push_back(pose_at(1.0f));
    b->saved_poses.push_back(pose_at(2.0f));
    // Two poses must be enough to leave the list's inline buffer. Inline buffers of two blocks
    // differ in address anyway, so without this the pointer comparison below would prove nothing.
    ASSERT_FALSE(b->saved_poses.is_inline());
    std::unique_ptr<action_move_restore> c(
        static_cast<action_move_restore*>(block_registry::instance().find(b->class_id())->clone(b.get())));
    ASSERT_EQ(c->saved_poses.size(), 2u);
    EXPECT_NE(c->saved_poses.begin(), b->saved_poses.begin());
    EXPECT_FLOAT_EQ(c->saved_poses[1].m[0][3], 2.0f);
    // The source goes away before the clone's first pose is read and before the clone is saved, so
    // neither step can lean on the source's storage.
    b.reset();
    EXPECT_FLOAT_EQ(c->saved_poses[0].m[0][3], 1.0f) << "the clone outlives its source's storage";

    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    c->save_state(*w);
    w->finish();
    auto back = make_as<action_move_restore>("actions/entity/move_restore");
    ref_ptr<archive_stream> r =
        archive_reader_create({}, storage->bytes(), uint32_t(storage->content_length()));
    back->load_state(*r);
    EXPECT_FALSE(r->failed());
    ASSERT_EQ(back->saved_poses.size(), 2u);
    EXPECT_FLOAT_EQ(back->saved_poses[1].m[0][3], 2.0f);
}

TEST(move_restore, aPoseCountPastTheRecordOrTheLimitIsRefusedAndThePosesStay) {
    // The count says more than the record holds: two poses written for each case.
    for (uint32_t count : {5u, 70000u}) {
        // The record is built by hand so that its count can disagree with its poses. Its keys and
        // their order have to follow what load_state reads, or the load would fail for another
        // reason than the count.
        const std::vector<uint8_t> bytes = written(
            [](archive_stream& ar, uint32_t n) {
                bool finished = false;
                io(ar, "finish_sig", finished);
                io(ar, "savedposes", n);
                for (int i = 0; i < 2; ++i) {
                    // 9 marks poses from the record, 4 the pose the block already holds, so the
                    // checks below can tell which survived.
                    matrix_43T p = pose_at(9.0f);
                    io(ar, "savedpose", p);
                }
            },
            count);
        auto b = make_as<action_move_restore>("actions/entity/move_restore");
        b->saved_poses.push_back(pose_at(4.0f));
        // The recorder has to exist before load_state, whose message it collects.
        test_support::log_recorder log;
        ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        b->load_state(*r);
        // Refusal is all or nothing: the list is neither emptied nor given the two poses that the
        // record does hold.
        ASSERT_EQ(b->saved_poses.size(), 1u) << count;
        EXPECT_FLOAT_EQ(b->saved_poses[0].m[0][3], 4.0f);
        // Other log lines may be present; one that has the count followed by the refusal is
        // enough.
        bool told = false;
        for (const std::string& l : log.lines())
            told = told || l.find(std::to_string(count) + " saved poses refused") != std::string::npos;
        EXPECT_TRUE(told) << count;
    }
}

} // namespace
