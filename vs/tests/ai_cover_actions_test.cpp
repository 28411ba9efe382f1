// The AI and cover action blocks: the lead and follow records (defaults, raised maxima, values that
// are no numbers, copies over links already held), the lead marker test, the pin lists stored
// links index, and what each block asks of the entities it acts on.
#include "vs/blocks/actions/npc/ai_cover_actions.h"
#include "vs/blocks/actions/npc/npc_combat_actions.h"
#include "core/math/engine_random.h"
#include "core/storage/storage_data.h"
#include "vs/blocks/cover_choice_blocks.h"
#include "vs/blocks/script_start_enemy_blocks.h"
#include "vs/u_vs_core/vs_cover_ops.h"
#include "testing/log_recorder.h"
#include "vs/u_vs_core/vs_script_target.h"
#include "vs/tests/compiled_script.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using vs_test::loaded_script;
using names = std::vector<std::string>;

// Registration runs before each lookup, so a test can make a block without any set-up of its own.
// A name with no factory gives an empty pointer instead of a crash, which is what the
// ASSERT_TRUE(b) lines in the tests catch.
std::unique_ptr<vs_block> make(const char* name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(make_clsid(name)));
    return std::unique_ptr<vs_block>(f ? f->create() : nullptr);
}
// The cast is unchecked: T has to be the class registered under this name, or a base of it.
// Ownership moves from the vs_block pointer to the typed one, and an empty pointer from make()
// stays empty, so callers can still test it.
template <class T> std::unique_ptr<T> make_as(const char* name) {
    return std::unique_ptr<T>(static_cast<T*>(make(name).release()));
}
// The pin is kept untyped because inputs and outputs share this record. A reader has to know which
// list it came from before casting back; ai_rig::watch casts to pin_output and therefore asks for
// outputs only. The name is copied, so it does not depend on the text handed to the visitor.
struct pin_ref {
    void* pin;
    std::string name;
};
// Collects the pins in the order the block enumerates them. The visitor captures nothing and
// reaches the result through the user pointer, so the type it casts to must stay the same as the
// type of the vector passed as &out.
std::vector<pin_ref> pins(vs_block& b, bool inputs) {
    std::vector<pin_ref> out;
    auto visit = [](void* u, void* p, const char* n) {
        static_cast<std::vector<pin_ref>*>(u)->push_back({p, n});
    };
    if (inputs)
        b.enumerate_inputs(visit, &out);
    else
        b.enumerate_outputs(visit, &out);
    return out;
}
names names_of(const std::vector<pin_ref>& v) {
    names out;
    for (const pin_ref& p : v)
        out.push_back(p.name);
    return out;
}

// One row of the pin table: a registered block name and the full list of its input and output
// names, in enumeration order.
struct pin_case {
    const char* block;
    names inputs;
    names outputs;
};
class ai_cover_pins : public ::testing::TestWithParam<pin_case> {};

// The lists are compared whole, so a missing, added, renamed or swapped pin fails the row. A swap
// matters as much as a loss: a link stored by index would then reach the neighbouring pin.
TEST_P(ai_cover_pins, listInTheOrderStoredLinksIndex) {
    auto b = make(GetParam().block);
    ASSERT_TRUE(b) << GetParam().block;
    EXPECT_EQ(names_of(pins(*b, true)), GetParam().inputs);
    EXPECT_EQ(names_of(pins(*b, false)), GetParam().outputs);
}

// The block names hold slashes and spaces, which googletest does not accept in a test name, so
// each case is named by its place in the table, from case0 on. A row put in the middle therefore
// renames the cases after it.
INSTANTIATE_TEST_SUITE_P(
    table, ai_cover_pins,
    ::testing::Values(
        pin_case{"actions/ai/lead",
                 {"activate", "deactivate", "soft deactivate", "wait for", "resume leading",
                  "ignore combat on", "ignore combat off"},
                 {"target", "finish", "wait", "succeed", "follower lost", "follower found", "follower"}},
        pin_case{"actions/ai/follow",
                 {"activate", "deactivate", "soft deactivate", "wait for", "resume following",
                  "ignore combat on", "ignore combat off", "follow face on", "follow face off"},
                 {"target", "finish", "wait", "leader near", "leader far", "leader OK", "leader"}},
        pin_case{"actions/ai/cover escape",
                 {"activate", "force_out"},
                 {"target", "finish", "esc_sel", "ret_sel", "reached", "failed", "->escape", "->return"}},
        pin_case{"actions/ai/lock_melee_attack",
                 {"activate", "deactivate"},
                 {"target", "lock finished", "unlock finished", "fail"}},
        pin_case{"actions/cover link", {"activate"}, {"source", "dest", "finish"}},
        pin_case{"actions/ai/cover lock", {"activate", "deactivate"}, {"cover", "target", "finish"}},
        pin_case{"actions/weapon/laser control", {"activate", "deactivate", "reset"}, {"target", "finish"}},
        pin_case{"actions/ai/monster face enemy", {"activate", "deactivate"}, {"target", "finish"}}),
    [](const ::testing::TestParamInfo<pin_case>& i) { return "case" + std::to_string(i.index); });

// The listed name and the member differ here: the second output is shown as "lock finished" but is
// the block's own finish member. The address is compared because the name alone would not tell
// which member a stored link reaches. The size is asserted first so that out[1] exists.
TEST(ai_cover_actions, theMeleeLockListsItsFinishAsLockFinished) {
    auto b = make_as<action_lock_melee_attack>("actions/ai/lock_melee_attack");
    const std::vector<pin_ref> out = pins(*b, false);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1].pin, &b->finish);
}

// These values matter beyond construction, since a field that cannot be read keeps what the new
// block holds. The two flag words differ in kind: follow starts with all 32 bits set, lead with
// 10, which is bits 1 and 3.
TEST(ai_cover_actions, newBlocksHoldTheirDefaults) {
    auto follow = make_as<action_ai_follow>("actions/ai/follow");
    EXPECT_EQ(follow->params.flags, 0xFFFFFFFFu);
    EXPECT_EQ(follow->params.leader.id, link_no_id);
    auto lead = make_as<action_ai_lead>("actions/ai/lead");
    EXPECT_EQ(lead->params.flags, 10u);
    EXPECT_FLOAT_EQ(lead->params.max_distance, 120.0f);
    auto obstacle = make_as<action_static_obstacle>("actions/ai/static_obstacle");
    EXPECT_FLOAT_EQ(obstacle->radius, 0.0f);
    EXPECT_FLOAT_EQ(obstacle->height, 1000.0f);
    auto face = make_as<action_arahind_face_enemy>("actions/ai/arahind face enemy");
    EXPECT_EQ(face->face_enemy_move, 1);
    EXPECT_EQ(face->face_enemy_stand, 0);
}

// The two records repair a bad range differently. Follow raises a maximum that is not above its
// minimum to the minimum plus a least range, so 4 and 4 become 4 and 4 + min_range. Lead raises a
// maximum only when it is smaller, and just up to the minimum, so 3 and 1 become 3 and 3 while 6
// and 6 stay.
TEST(ai_cover_actions, loadedMaximaStayAboveTheirMinima) {
    loaded_script s = vs_test::load_script("follow", R"(
    block "actions/ai/follow" {
        leader : entity_link, uobject_link = 12
        wait_point : entity_link, uobject_link = none
        flags : flags32 = 0x3
        far_distance_min : fp32 = 6
        far_distance_max : fp32 = 5
        follow_distance_min : fp32 = 4
        follow_distance_max : fp32 = 4
        near_distance_min : fp32 = 2
        near_distance_max : fp32 = 1
        near_delay_min : u32 = 6000
        near_delay_max : u32 = 6000
        max_distance : fp32 = 100
    }
    block "actions/ai/lead" {
        follower : entity_link, uobject_link = none
        goal_point : entity_link, uobject_link = none
        next_point : entity_link, uobject_link = none
        wait_point : entity_link, uobject_link = none
        flags : flags32 = 0
        wait_distance_min : fp32 = 3
        wait_distance_max : fp32 = 1
        lead_distance_min : fp32 = 6
        lead_distance_max : fp32 = 6
        retrieve_distance_min : fp32 = 12
        retrieve_distance_max : fp32 = 11
        success_distance : fp32 = 2
        max_distance : fp32 = 50
    })");
    // The blocks are fetched by their index in the script text, follow at 0 and lead at 1, so the
    // load has to have succeeded before either is touched.
    ASSERT_TRUE(s.container);
    const follow_params& f = s.block<action_ai_follow>(0).params;
    EXPECT_EQ(f.leader.id, 12u);
    EXPECT_EQ(f.flags, 3u);
    EXPECT_FLOAT_EQ(f.far_distance_max, 5.0f) << "the far range is kept as read";
    EXPECT_FLOAT_EQ(f.follow_distance_max, 4.0f + follow_params::min_range);
    // The new maximum is built from the minimum and not from the value read: 2 and 1 give 2 +
    // min_range, not 1 + min_range.
    EXPECT_FLOAT_EQ(f.near_distance_max, 2.0f + follow_params::min_range);
    // Delays are whole numbers, so their least range is 1: 6000 and 6000 become 6000 and 6001.
    EXPECT_EQ(f.near_delay_max, 6001u);
    const lead_params& l = s.block<action_ai_lead>(1).params;
    EXPECT_FLOAT_EQ(l.wait_distance_max, 3.0f);
    EXPECT_FLOAT_EQ(l.lead_distance_max, 6.0f) << "equal is not smaller";
    EXPECT_FLOAT_EQ(l.retrieve_distance_max, 12.0f);
    EXPECT_FLOAT_EQ(l.max_distance, 50.0f);
}

// Puts a NaN and both infinities into fields of the two records, saves the blocks and loads them
// into new ones. The fields checked cover minima, maxima and single distances, so the check on
// loading cannot be limited to ranges.
TEST(ai_cover_actions, rangesThatAreNoFiniteNumbersKeepTheDefaults) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    auto bad = make_as<action_ai_follow>("actions/ai/follow");
    bad->params.far_distance_min = nan;
    bad->params.follow_distance_max = inf;
    bad->params.max_distance = -inf;
    auto bad_lead = make_as<action_ai_lead>("actions/ai/lead");
    bad_lead->params.lead_distance_min = nan;
    bad_lead->params.success_distance = inf;
    // Both blocks take the same way through the archive. The pointer in b is later compared with
    // bad.get() to tell which of the two is in hand, both for the name to make and for the record
    // to check.
    for (vs_block* b : {static_cast<vs_block*>(bad.get()), static_cast<vs_block*>(bad_lead.get())}) {
        storage_ref storage{memory_writer::create()};
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
        b->save_props(*w);
        // The writer is finished before the bytes are read back, because the reader below works
        // straight on the content of the same storage.
        w->finish();
        // The values are loaded into a fresh block. Loading into the source block would prove
        // nothing, as it holds the bad values and not the defaults that are expected to survive.
        auto back = make(b == bad.get() ? "actions/ai/follow" : "actions/ai/lead");
        ref_ptr<archive_stream> r =
            archive_reader_create({}, storage->bytes(), uint32_t(storage->content_length()));
        back->load_props(*r, 20);
        // A value that is no finite number is skipped quietly; it does not put the archive into
        // its failed state, so the fields after it are still read.
        EXPECT_FALSE(r->failed());
        if (b == bad.get()) {
            const follow_params& f = static_cast<action_ai_follow&>(*back).params;
            EXPECT_FLOAT_EQ(f.far_distance_min, 8.0f);
            EXPECT_FLOAT_EQ(f.follow_distance_max, 5.0f);
            EXPECT_FLOAT_EQ(f.max_distance, 120.0f);
        } else {
            const lead_params& l = static_cast<action_ai_lead&>(*back).params;
            EXPECT_FLOAT_EQ(l.lead_distance_min, 5.0f);
            // The maximum was left alone in the source. It is checked to show that a NaN beside it
            // as the minimum does not disturb it when the range is compared.
            EXPECT_FLOAT_EQ(l.lead_distance_max, 7.0f);
            EXPECT_FLOAT_EQ(l.success_distance, 8.0f);
        }
    }
}

// The least object a weak_ref can point at: counted, with no data of its own. Links need a live
// object behind them, not an entity.
struct thing : ref_object {};

// Checks a copy by counting the references on each object's shared cell. A copy has to release
// what the target held, take one more reference for each link it gains, and clear the links that
// are empty in the source.
TEST(ai_cover_actions, aCopyOverHeldLinksDropsThemAndSharesTheSources) {
    ref_ptr<thing> a(new thing), b(new thing);
    weak_ref seen_a, seen_b;
    seen_a.set_object(a.get());
    seen_b.set_object(b.get());
    // Reads the number of references on the cell. The seen_a and seen_b references count too, and
    // they keep the cells readable after the links under test are gone.
    auto count = [](const weak_ref& r) { return r.cell()->count.load(); };

    auto from = make_as<action_ai_follow>("actions/ai/follow");
    auto onto = make_as<action_ai_follow>("actions/ai/follow");
    from->params.leader.link = seen_b;
    from->params.leader.id = 7;
    from->params.leader.valid = 1;
    from->params.near_delay_max = 12345;
    onto->params.leader.link = seen_a;
    // The same object is held by two links of the target on purpose. The source has its leader set
    // to another object and its wait point empty, so one link is replaced and the other cleared,
    // and both must give their reference back.
    onto->params.wait_point.link = seen_a;
    // The counts are taken after the links are set and before the copy, so the differences below
    // belong to copy_from alone.
    const int32_t a_before = count(seen_a), b_before = count(seen_b);
    onto->copy_from(*from);
    EXPECT_EQ(count(seen_a), a_before - 2) << "the links held are released";
    EXPECT_EQ(count(seen_b), b_before + 1);
    EXPECT_EQ(onto->params.leader.link.get(), b.get());
    EXPECT_EQ(onto->params.leader.id, 7u);
    EXPECT_TRUE(onto->params.wait_point.link.empty());
    EXPECT_EQ(onto->params.near_delay_max, 12345u);
    // A copy that first released its own links and then read the source would lose the leader
    // here, because source and target are one object.
    onto->copy_from(*onto);
    EXPECT_EQ(onto->params.leader.link.get(), b.get()) << "a copy onto itself changes nothing";

    // The lead record is copied directly, without a block around it, and follows the same rule:
    // the follower held before is dropped since the source has none, while the goal point and the
    // flags arrive.
    lead_params lp, lq;
    lp.follower.link = seen_a;
    lq.goal_point.link = seen_b;
    lq.flags = 3;
    lp.copy_from(lq);
    EXPECT_TRUE(lp.follower.link.empty());
    EXPECT_EQ(lp.goal_point.link.get(), b.get());
    EXPECT_EQ(lp.flags, 3u);
}

// An entity layer that places every entity at one point.
struct placed_entities final : vs_entities {
    // Member initialisers run before the constructor body, so the layer in use is saved before
    // this one takes its place. The destructor puts it back; layers that overlap have to be
    // destroyed in the reverse of the order they were made.
    vs_entities* previous = vs_get_entities();
    float at[3] = {0, 0, 0};
    placed_entities() { vs_set_entities(this); }
    ~placed_entities() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    bool position_of(const weak_ref& e, float (&out)[3]) override {
        // A dead entity has no position: the answer is false and out is left unwritten, so a
        // caller must look at the result before the numbers.
        if (!e.is_alive()) return false;
        for (int i = 0; i < 3; ++i)
            out[i] = at[i];
        return true;
    }
};

// One question to the marker test: the radius, the entity's x, whether the link names a live
// entity, and the answer expected.
struct marker_case {
    float radius;
    float x;
    bool alive;
    bool passed;
};
class lead_marker : public ::testing::TestWithParam<marker_case> {};

// The marker and the entity share y = 2 and z = 0, so the distance between them is simply the
// absolute value of x. With radius 5, x = 5 is not yet beyond, while 5.001 and -6 are.
TEST_P(lead_marker, isPassedOnlyBeyondASetRadiusByALiveEntity) {
    const marker_case& c = GetParam();
    placed_entities level;
    level.at[0] = c.x;
    level.at[1] = 2.0f;
    ref_ptr<thing> t(new thing);
    // Without a live entity the link stays as constructed, naming nothing. The marker must then
    // count as not passed, even at x = 6, where a live entity would have passed it.
    uobject_link link;
    if (c.alive) link.link.set_object(t.get());
    // The fourth value of the point does not count.
    EXPECT_EQ(lead_marker_passed(vec4f{0.0f, 2.0f, 0.0f, 1000.0f}, c.radius, link), c.passed);
}
// The first row has a negative radius, which stands for no radius set: even a distance of 100 does
// not pass it. The last puts the entity on the marker with radius 0, and a distance of 0 is not
// greater than 0.
INSTANTIATE_TEST_SUITE_P(
    table, lead_marker,
    ::testing::Values(marker_case{-1.0f, 100.0f, true, false}, marker_case{5.0f, 5.0f, true, false},
                      marker_case{5.0f, 5.001f, true, true}, marker_case{5.0f, -6.0f, true, true},
                      marker_case{5.0f, 6.0f, false, false}, marker_case{0.0f, 0.0f, true, false}));

} // namespace

// ---- what the blocks ask of their targets ---------------------------------------------------------

namespace {

// A target as the AI blocks see it: a character (with a brain while `brained`) or a bare prop, which
// records every command in order and keeps one obstacle of the AI map at most.
struct ai_thing final : ref_object, vs_script_target, vs_npc_target {
    std::string name;
    // The switches a test sets before it activates a block. The first two together decide whether
    // as_npc answers, has_attack decides the answer to a melee lock, and obstacle is state the
    // target keeps between calls.
    bool character = true, brained = true, has_attack = true, obstacle = false;
    // The block each task serves, or null while there is none. Only the address is kept, and it is
    // compared, not followed, so a test may look at it after the block has been destroyed.
    const void* lead_block = nullptr;
    const void* follow_block = nullptr;
    std::vector<std::string> calls;

    // A prop and a character without a brain look the same from here: both give null, and a block
    // has to skip them. Obstacle commands do not come this way, which lets a prop take them.
    vs_npc_target* as_npc() override { return character && brained ? this : nullptr; }
    obstacle_answer vs_static_obstacle(bool add, float radius, float height) override {
        calls.push_back((add ? "obstacle+ " : "obstacle- ") + std::to_string(radius) + " " +
                        std::to_string(height));
        // Adding while one is there and removing while none is there are the two cases in which
        // the request equals the state. The first answers already_present, the second absent, and
        // neither changes anything. The call has been recorded by then, so refused requests show
        // in calls as well.
        if (add == obstacle) return add ? obstacle_answer::already_present : obstacle_answer::absent;
        obstacle = add;
        return obstacle_answer::done;
    }
    bool vs_lead(const lead_params& config, vs_escort_block* block) override {
        const ai_thing* f = config.follower.link.get<ai_thing>();
        calls.push_back("lead " + (f ? f->name : std::string("-")));
        // Without a follower the task does not start: lead_block is untouched and the false answer
        // tells the block it has nothing to stop later. The attempt is still recorded, with "-"
        // for the name.
        if (!f) return false;
        lead_block = block;
        return true;
    }
    void vs_stop_lead(const void* block) override {
        calls.push_back("stop lead");
        // Another block's stop is recorded but leaves the running task alone, so a test can tell a
        // stop that was sent from one that took effect.
        if (block == lead_block) lead_block = nullptr;
    }
    bool vs_follow(const follow_params& config, vs_escort_block* block) override {
        const ai_thing* l = config.leader.link.get<ai_thing>();
        calls.push_back("follow " + (l ? l->name : std::string("-")));
        // Follow works as lead does, with the leader in the follower's place: no leader, no task,
        // and follow_block keeps its value.
        if (!l) return false;
        follow_block = block;
        return true;
    }
    void vs_stop_follow(const void* block) override {
        calls.push_back("stop follow");
        if (block == follow_block) follow_block = nullptr;
    }
    bool vs_lock_melee(bool lock) override {
        calls.push_back(lock ? "lock" : "unlock");
        // The same answer serves lock and unlock, so a character without the attack refuses both.
        return has_attack;
    }
    void vs_stop_melee() override { calls.push_back("stop melee"); }
    void vs_slowdown(float speed, uint32_t interval, uint32_t speedup) override {
        calls.push_back("slow " + std::to_string(speed) + " " + std::to_string(interval) + " " +
                        std::to_string(speedup));
    }
    void vs_face_enemy(bool on, bool moving, bool standing, float speed) override {
        calls.push_back("face " + std::to_string(on) + std::to_string(moving) + std::to_string(standing) +
                        " " + std::to_string(speed));
    }
    void vs_set_state(const vs_npc_state& s) override {
        // The action name may hold no text, in which case c_str() is null. Building a string from
        // null is undefined, hence the empty text in its place.
        calls.push_back("state " + std::to_string(s.body) + " " + std::to_string(s.mental) + " " +
                        std::to_string(s.movement) + " " + (s.action.c_str() ? s.action.c_str() : "") + " " +
                        std::to_string(s.approach_speed));
    }
    bool vs_has_scripted_task() const override { return true; }
    // The routine record: its label and parts as handed over, while the task runs it.
    std::string routine_label;
    // The parts are copied and kept after the routine is stopped or withdrawn, so a test can still
    // invoke or inspect their calls.
    std::vector<vs_routine_part> routine;
    bool routine_on = false;
    // Counts the starts. It tells a routine handed over again from one left running, which the
    // parts alone cannot show when both are alike.
    int routines_run = 0;
    bool vs_routine_running() const override { return routine_on; }
    bool vs_run_routine(const char* label, const vs_routine_part* parts, uint32_t count) override {
        routine_label = label;
        routine.assign(parts, parts + count);
        routine_on = true;
        ++routines_run;
        return true;
    }
    void vs_stop_routine() override {
        calls.push_back("stop routine");
        routine_on = false;
    }
    // Only records the request; the routine itself stays as it is, and the wait part keeps its
    // value.
    bool vs_cut_routine_wait(uint32_t ms) override {
        calls.push_back("cut wait " + std::to_string(ms));
        return true;
    }
    // Gives each kind its own distance, so a test can see which kind was asked for: kind 3 gives
    // 4.5.
    float vs_arrival_distance(uint8_t kind) override { return 1.5f + kind; }
    // Where it stands on the ground and the way it faces (atan2 of its forward x and z).
    float x = 0.0f, z = 0.0f, heading = 0.0f;
    delegate action_done;
    void vs_action(uint32_t action, float angle, const delegate& on_done) override {
        char text[48];
        std::snprintf(text, sizeof(text), "action %u %.3f", unsigned(action), double(angle));
        calls.push_back(text);
        // Action 0 starts nothing, so its callback is not kept and action_done stays empty. For
        // another action the test invokes the kept callback itself, which plays the part of the
        // action coming to its end.
        if (action != 0) action_done = on_done;
    }
    enemy_answer vs_set_enemy(const weak_ref& enemy, const weak_ref& point, bool threat, bool lock) override {
        // Both references must name live things here, as their names are read without a check.
        calls.push_back("enemy " + enemy.get<ai_thing>()->name + " at " + point.get<ai_thing>()->name +
                        (threat ? " threat" : "") + (lock ? " locked" : ""));
        return enemy_answer::taken;
    }
    void vs_withdraw_calls(const void* object, size_t size) override {
        for (vs_routine_part& p : routine)
            for (vs_value& v : p.data) {
                const uintptr_t t = reinterpret_cast<uintptr_t>(v.as_delegate().target()),
                                b = reinterpret_cast<uintptr_t>(object);
                // A call is withdrawn when its target lies anywhere in the size bytes from the
                // object's address, the end not included. This catches calls bound to the block
                // through any of its base parts or members, whose addresses need not equal the
                // block's own. The part stays in place with an empty call, so part indices do not
                // shift.
                if (v.type == vs_value::type_words && t >= b && t < b + size) v.assign_delegate(delegate());
            }
        calls.push_back("withdraw");
    }

    // The rest of the target interface answers with nothing and records nothing. A block that used
    // one of these would leave calls unchanged, so a test that needs to see such a command has to
    // give it a record first.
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
};

// Counts whole lines that are equal to the text, not lines that contain it, so a change in the
// prefix or the name in brackets makes the count 0.
size_t count_of(const test_support::log_recorder& logs, const std::string& line) {
    size_t n = 0;
    for (const std::string& l : logs.lines())
        n += l == line;
    return n;
}

// The reference does not keep the thing alive; something else, such as the rig's owned list, has
// to hold it for as long as the reference is used.
weak_ref ref_to(ai_thing* t) {
    weak_ref r;
    r.set_object(t);
    return r;
}

struct ai_things final : vs_entities {
    vs_entities* previous = vs_get_entities();
    ai_things() { vs_set_entities(this); }
    ~ai_things() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    // Hands out each thing as a target, props included. Whether it can take brain commands is
    // settled later by its as_npc, so the blocks themselves have to make that check.
    vs_script_target* script_target(const weak_ref& e) override { return e.get<ai_thing>(); }
    str_shared name_of(const weak_ref& e) override { return str_shared(e.get<ai_thing>()->name.c_str()); }
    // Reads the thing without a check, so the entity must be alive. The ground is flat: y is 0 for
    // all, and only x and z differ.
    bool position_of(const weak_ref& e, float (&out)[3]) override {
        const ai_thing* t = e.get<ai_thing>();
        out[0] = t->x, out[1] = 0.0f, out[2] = t->z;
        return true;
    }
    bool heading_of(const weak_ref& e, float& yaw) override {
        yaw = e.get<ai_thing>()->heading;
        return true;
    }
};

// Things linked to a block's pins through reference blocks; counters on named outputs.
struct ai_rig {
    // The rig is declared before the block in the tests that make their own block, so the block is
    // destroyed first, while the things, reference blocks and counters its pins lead to still
    // exist.
    vs_test::call_lists lists;
    ai_things ents;
    std::vector<ref_ptr<ai_thing>> owned;
    std::vector<std::unique_ptr<vs_test::entity_ref_block>> refs;
    // Counters, delegates and reference blocks are each allocated on their own. Pins and tests
    // keep their addresses, and a vector of plain values would move them when it grows.
    struct counter {
        int n = 0;
        void hit() { ++n; }
    };
    std::vector<std::unique_ptr<counter>> counters;
    std::vector<std::unique_ptr<delegate>> inputs;

    // Makes a character with a brain by default and links it to the pin. Things on one pin are
    // linked in the order they are added. The pointer returned is owned by the rig; callers use it
    // to turn the thing into a prop, say, before the block is activated.
    ai_thing* add_to(pin_output& pin, const char* name) {
        owned.emplace_back(new ai_thing);
        owned.back()->name = name;
        refs.emplace_back(new vs_test::entity_ref_block);
        refs.back()->entity = ref_to(owned.back().get());
        pin.push(&refs.back()->in);
        return owned.back().get();
    }
    // The count of signals on the output of that name.
    int* watch(vs_block& b, const char* output) {
        // Goes through the enumerated outputs and links a counter to the first one with that name.
        // The count starts at 0 when it is linked, so signals fired earlier are missed and the
        // watch has to be set before the activation.
        for (const pin_ref& p : pins(b, false))
            if (p.name == output) {
                counters.emplace_back(new counter);
                inputs.emplace_back(new delegate(counters.back().get(), member_function<&counter::hit>()));
                static_cast<pin_output*>(p.pin)->push(inputs.back().get());
                return &counters.back()->n;
            }
        // An unknown name fails the test without ending it, so the caller goes on and reads the
        // pointer. It gets the address of a constant 0 instead of null for that reason.
        ADD_FAILURE() << "no output " << output;
        static int none = 0;
        return &none;
    }
    // Runs what waits for the next frame. The blocks that defer their commands show no calls and
    // no signals until this has been run after invoke().
    void frame() { lists.run(vs_call_lists::frame_list); }
};

} // namespace

// Each brain block once activated and once deactivated on a character, then on a bare prop and on
// a character without a brain: what the character was asked and which outputs fired.
TEST(ai_cover_actions, brainBlocksCommandTheCharacterAndSkipTargetsWithoutABrain) {
    // What one block must do to a full character. The lock fills all three counts: with the
    // attack, lock and unlock each end on their own output; without it both requests are refused,
    // which makes two fails and no end.
    struct row {
        const char* block;
        bool has_attack;
        names calls; // asked of a character with a brain, activation then deactivation
        int ends;    // "finish" (the lock: "lock finished")
        int unlocks; // the lock's "unlock finished"
        int fails;   // the lock's "fail"
    } rows[] = {
        {"actions/ai/lock_melee_attack", true, {"lock", "unlock"}, 1, 1, 0},
        {"actions/ai/lock_melee_attack", false, {"lock", "unlock"}, 0, 0, 2},
        {"actions/ai/stop_melee_attack", true, {"stop melee"}, 0, 0, 0},
        {"actions/ai/slowdown", true, {"slow 0.250000 1500 0", "slow 0.000000 0 0"}, 1, 0, 0},
        {"actions/ai/monster face enemy", true, {"face 111 2.000000", "face 011 2.000000"}, 1, 0, 0},
        {"actions/ai/arahind face enemy", true, {"face 110 0.000000", "face 010 0.000000"}, 1, 0, 0},
        // Names by their codes, unknown ones unchanged (255); a one-shot: no deactivation.
        {"actions/ai/state", true, {"state 1 1 255 wave 0.500000"}, 1, 0, 0},
    };
    for (const row& c : rows) {
        // Each kind gets its own rig and block, so calls and counts start from nothing and a row
        // cannot see what the one before it left.
        for (int kind = 0; kind < 3; ++kind) { // 0 a character, 1 a bare prop, 2 a character without a brain
            ai_rig r;
            auto b = make_as<action>(c.block);
            ASSERT_TRUE(b) << c.block;
            if (std::string(c.block) == "actions/ai/slowdown") {
                // Values other than the defaults show that the activation sends the block's
                // fields. std::to_string prints six decimals, hence 0.250000 in the expected text,
                // and the deactivation sends zeros in place of the speed and the interval.
                auto* s = static_cast<action_ai_slowdown*>(b.get());
                s->target_speed = 0.25f;
                s->slowdown_interval = 1500;
            }
            if (std::string(c.block) == "actions/ai/state") {
                // "gallop" is the unknown name of the three and must come out as 255, while
                // "crouch" and "alert" each give the code 1. The action name is passed on as text.
                npc_state_request& q = static_cast<action_ai_state*>(b.get())->request;
                q.body_state = str_shared("crouch");
                q.anim_state = str_shared("alert");
                q.movement_type = str_shared("gallop");
                q.action = str_shared("wave");
                q.anim_state_approach_speed = 0.5f;
            }
            if (std::string(c.block) == "actions/ai/monster face enemy") {
                auto* f = static_cast<action_monster_face_enemy*>(b.get());
                // Turns the standing flag on over the default of moving only. The character then
                // gets "face 111", and on deactivation "face 011": the first digit alone changes,
                // and the speed is sent again.
                f->face_enemy_stand = 1;
                f->face_enemy_stand_speed = 2.0f;
            }
            ai_thing* t = r.add_to(b->target, "npc");
            t->has_attack = c.has_attack;
            t->character = kind != 1;
            t->brained = kind != 2;
            const bool lock = std::string(c.block) == "actions/ai/lock_melee_attack";
            int* ends = r.watch(*b, lock ? "lock finished" : "finish");
            // The two extra outputs exist on the lock alone. For the other blocks the pointers
            // stay null and are read only under the same condition below.
            int* unlocks = lock ? r.watch(*b, "unlock finished") : nullptr;
            int* fails = lock ? r.watch(*b, "fail") : nullptr;
            b->activate_input.invoke();
            r.frame();
            // A one-shot block is finished with its activation, so the deactivation input is used
            // for continuous blocks only.
            if (b->continuous()) {
                b->deactivate_input.invoke();
                r.frame();
            }
            const std::string what = std::string(c.block) + " on target kind " + std::to_string(kind);
            // For a prop or a character without a brain both the calls and the signals must be
            // absent: a skipped target does not count as a finished one.
            EXPECT_EQ(t->calls, kind == 0 ? c.calls : names{}) << what;
            EXPECT_EQ(*ends, kind == 0 ? c.ends : 0) << what;
            if (lock) {
                EXPECT_EQ(*unlocks, kind == 0 ? c.unlocks : 0) << what;
                EXPECT_EQ(*fails, kind == 0 ? c.fails : 0) << what;
            }
        }
    }
}

TEST(ai_cover_actions, aStaticObstacleIsAddedOnceAndSaysWhenItIsThereOrMissing) {
    ai_rig r;
    // The recorder is made before the block is activated, so the lines counted below come from
    // this test's commands.
    test_support::log_recorder logs;
    auto b = make_as<action_static_obstacle>("actions/ai/static_obstacle");
    ASSERT_TRUE(b);
    b->radius = 0.5f;
    // Any entity may stand as an obstacle: the prop is no character.
    ai_thing* prop = r.add_to(b->target, "crate");
    prop->character = false;
    int* ends = r.watch(*b, "finish");
    const std::string present = "! action_static_obstacle : [crate] static_obstacle already present";
    const std::string absent = "! action_static_obstacle : [crate] static_obstacle absent";
    // Both activations are queued before a single frame runs. Both reach the prop, in order: the
    // first adds the obstacle, the second is answered with already_present, is logged and does not
    // signal finish.
    b->activate_input.invoke();
    b->activate_input.invoke();
    r.frame();
    EXPECT_EQ(prop->calls, (names{"obstacle+ 0.500000 1000.000000", "obstacle+ 0.500000 1000.000000"}));
    EXPECT_TRUE(prop->obstacle);
    EXPECT_EQ(count_of(logs, present), 1u);
    EXPECT_EQ(*ends, 1) << "only the activation that added it ends";
    // The first removal finds the obstacle and must stay silent; the second is answered with
    // absent and logs once. The count of the other message is read again at the end to show that
    // removal does not log it.
    b->deactivate_input.invoke();
    r.frame();
    EXPECT_FALSE(prop->obstacle);
    EXPECT_EQ(count_of(logs, absent), 0u);
    b->deactivate_input.invoke();
    r.frame();
    EXPECT_EQ(count_of(logs, absent), 1u) << "a second removal finds none";
    EXPECT_EQ(count_of(logs, present), 1u);
}

TEST(ai_cover_actions, theCoverEscapeRefusesEveryTargetButALiveCharacter) {
    // Being a character is not enough to be accepted, and the third row shows it: without a brain
    // as_npc gives null, and the target is refused as the prop is.
    struct row {
        bool character, brained;
        bool refused;
    } rows[] = {{true, true, false}, {false, true, true}, {true, false, true}};
    for (const row& c : rows) {
        ai_rig r;
        test_support::log_recorder logs;
        auto b = make_as<action_cover_escape>("actions/ai/cover escape");
        ASSERT_TRUE(b);
        ai_thing* t = r.add_to(b->target, "arena_prop");
        t->character = c.character;
        t->brained = c.brained;
        // "activate" runs at once, not at the next frame.
        b->activate_input.invoke();
        // One line for each refused target, with its name in brackets, and none for the accepted
        // one. No frame is run before the count.
        EXPECT_EQ(count_of(logs, "[GP] action_cover_escape can be applied to live base_npc only (trying to "
                                 "[arena_prop])"),
                  c.refused ? 1u : 0u)
            << c.character << c.brained;
    }
}

// Lead and follow hand the character the entity on their pin (else the record's link) and stop
// only their own task; a block that goes stops the tasks it still serves, so none reports to it.
TEST(ai_cover_actions, leadAndFollowServeTheirBlockAndStopWhenItGoes) {
    // The same steps serve both blocks; the name picks the pin for the other entity, the record of
    // the task on the NPC and the words expected.
    for (const char* name : {"actions/ai/lead", "actions/ai/follow"}) {
        const bool lead = std::string(name) == "actions/ai/lead";
        ai_rig r;
        auto b = make_as<action>(name);
        ASSERT_TRUE(b) << name;
        pin_output& other = lead ? static_cast<action_ai_lead*>(b.get())->follower
                                 : static_cast<action_ai_follow*>(b.get())->leader;
        ai_thing* npc = r.add_to(b->target, "npc");
        r.add_to(other, "player");
        // A task knows its block by the block's reporting side.
        const void* self = lead ? static_cast<const void*>(
                                      static_cast<vs_escort_block*>(static_cast<action_ai_lead*>(b.get())))
                                : static_cast<const void*>(
                                      static_cast<vs_escort_block*>(static_cast<action_ai_follow*>(b.get())));
        b->activate_input.invoke();
        const void* served = lead ? npc->lead_block : npc->follow_block;
        EXPECT_EQ(served, self) << name << ": activate runs at once";
        EXPECT_EQ(npc->calls, (names{lead ? "lead player" : "follow player"})) << name;
        if (lead) {
            // The entity from the pin is also written into the block's record. The player was
            // added last, so it is the back of the owned list.
            EXPECT_TRUE(static_cast<action_ai_lead*>(b.get())->params.follower.link.get<ai_thing>() ==
                        r.owned.back().get());
        }
        // Unlike activate, deactivate takes effect at the next frame, so the frame has to run
        // before the task is looked at.
        b->deactivate_input.invoke();
        r.frame();
        EXPECT_EQ(lead ? npc->lead_block : npc->follow_block, nullptr) << name;

        // Active again, then unlinked: the task is told, and no more after that.
        b->activate_input.invoke();
        ASSERT_EQ(lead ? npc->lead_block : npc->follow_block, self) << name;
        b->stop();
        EXPECT_EQ(lead ? npc->lead_block : npc->follow_block, nullptr)
            << name << ": unlinked, it still leads";
        // With the list cleared, a stop sent twice would show up as a call. The block must forget
        // the NPC once it has told it to stop.
        npc->calls.clear();
        b->stop();
        EXPECT_EQ(npc->calls, names{}) << name << ": a second unlink tells no one";

        // Active again, then destroyed: the task is told before the block goes.
        b->activate_input.invoke();
        ASSERT_EQ(lead ? npc->lead_block : npc->follow_block, self) << name;
        // The rig still owns the NPC, so it can be examined after the block is gone. A task that
        // kept its block would later report to freed memory.
        b.reset();
        EXPECT_EQ(lead ? npc->lead_block : npc->follow_block, nullptr)
            << name << ": the task still names a gone block";
        EXPECT_EQ(npc->calls.back(), lead ? "stop lead" : "stop follow") << name;
    }
}

// The NPC refuses a lead without a follower, and the block must not count it among those it
// serves. The single "lead -" is the whole exchange, with no "stop lead" when the block is
// destroyed.
TEST(ai_cover_actions, aLeadWithNoFollowerStartsNothingAndStopsNothingWhenItGoes) {
    ai_rig r;
    auto b = make_as<action_ai_lead>("actions/ai/lead");
    ASSERT_TRUE(b);
    ai_thing* npc = r.add_to(b->target, "npc");
    b->activate_input.invoke();
    EXPECT_EQ(npc->calls, (names{"lead -"}));
    b.reset();
    EXPECT_EQ(npc->calls, (names{"lead -"})) << "a lead that never started has nothing to stop";
}

namespace {

// The routine's parts by name, with the value each holds as text: u<n>, f<n>, b<n>, s<text>,
// id<n>, d (a call), - (none).
std::string value_text(const vs_value& v) {
    switch (v.type) {
    case vs_value::type_u32:
        return "u" + std::to_string(v.as_u32());
    case vs_value::type_fp32:
        return "f" + std::to_string(v.as_fp32());
    case vs_value::type_bool:
        return v.as_bool() ? "b1" : "b0";
    case vs_value::type_string:
        return "s" + std::string(v.string()->c_str());
    case vs_value::type_named_id:
        // The id is read as a signed 16-bit number, so 0xFFF3 is shown as -13.
        return "id" + std::to_string(int16_t(v.named_id()));
    case vs_value::type_words:
        // A delegate has no readable value, so the text says only whether one is set. Where it
        // leads is tested by invoking it.
        return v.as_delegate().empty() ? "d0" : "d";
    default:
        return "-";
    }
}
// Empty values are left out, so the text does not show at which place in the data a value stood. A
// part marked to run on exit gets that word at the end.
std::string part_text(const vs_routine_part& p) {
    std::string t = p.part;
    for (const vs_value& v : p.data)
        if (v.type != vs_value::type_none) t += " " + value_text(v);
    return p.on_exit ? t + " exit" : t;
}

} // namespace

// The number has three groups of three digits: minimum, maximum, type. Distances lose their
// fraction, and each group is held between 0 and 999 so that it cannot spill into the next. So
// 1.9, 1500 and 3 give 1, 999 and 3, packed as 1999003; a minimum of -3 gives 0, and a type of
// 1200 gives 999.
TEST(ai_cover_actions, aPackedCoverQueryCutsEachGroupToItsWidth) {
    struct row {
        float min, max;
        uint32_t type, packed;
    } rows[] = {{1.9f, 1500.0f, 3, 1999003u},
                {8.0f, 8.001f, 4, 8008004u},
                {0.5f, 20.0f, 1200, 20999u},
                {-3.0f, 10.0f, 0, 10000u}};
    for (const row& c : rows)
        EXPECT_EQ(action_cover_escape::packed_query(c.min, c.max, c.type), c.packed) << c.min << " " << c.max;
}

// The routine a live character takes: its 25 parts in order with their values, the draws taken in
// order from the engine's random step, the chooser named by its evaluator; a second activation
// while it runs changes nothing.
TEST(ai_cover_actions, theCoverEscapeHandsTheCharacterItsRoutineOnce) {
    ai_rig r;
    auto b = make_as<action_cover_escape>("actions/ai/cover escape");
    ASSERT_TRUE(b);
    // These fields are chosen to leave a mark in the parts: the distances give 1999003, arrival
    // kind 3 gives 4.5 from the target, movement type 2 gives "part_move_path u2", and the path
    // flag gives the follow-links part at index 9.
    b->escape_min_dist = 1.9f;
    b->escape_max_dist = 1500.0f;
    b->escape_play_cover_path = true;
    b->movement_type = 2;
    b->arrival_type = 3;
    auto chooser = make("logic/ai/cover/escape");
    ASSERT_TRUE(chooser);
    // The linked chooser is where the text "escape" in the second part comes from; with nothing on
    // esc_sel that part carries the query alone.
    b->esc_sel.push(&static_cast<cover_choice_block*>(chooser.get())->in_input);
    ai_thing* t = r.add_to(b->target, "npc");
    // The generator is seeded twice with the same value: once to learn the next three numbers,
    // once so that the block draws the same three. A draw added, dropped or reordered in the block
    // changes the waits expected below.
    engine_random_seed(77);
    const uint32_t r1 = engine_random_step(), r2 = engine_random_step(), r3 = engine_random_step();
    engine_random_seed(77);
    b->activate_input.invoke();
    ASSERT_EQ(t->routines_run, 1);
    EXPECT_EQ(t->routine_label, "action_cover_escape::execute");
    // The draws land at indices 12, 20 and 21, each as the minimum plus the draw modulo the range,
    // here 2000 wide. The return query 1020004 is 1, 20 and 4 packed. The return keeps its path
    // flag off by default, so index 18 plays a cover action where index 9 follows links.
    const names expected = {
        "part_set_scr_failed_callback d",
        "part_find_lock_cover u1999003 sescape",
        "part_lock_task u0",
        "part_stop_moving u1",
        "part_get_path_to_cover u0 f4.500000",
        "part_move_path u2",
        "part_wait_for_movement u0",
        "part_call_callback d",
        "part_set_move_ideal_cover id-13 b1",
        "part_get_cover_path_follow_links",
        "part_clear_move_ideal",
        "part_call_callback d",
        "part_wait u" + std::to_string(4000 + r1 % 2000),
        "part_clear_cover u1000",
        "part_find_lock_cover_return u1020004 b0 b1",
        "part_teleport_to_cover u0",
        "part_call_callback d",
        "part_set_move_ideal_cover id-13 b1",
        "part_play_cover_action",
        "part_clear_move_ideal",
        "part_clear_cover u" + std::to_string(8000 + r2 % 2000) + " exit",
        "part_monster_add_angry u" + std::to_string(2000 + r3 % 2000),
        "part_call_callback d",
        "part_unlock_task u0",
        "part_set_scr_failed_callback exit",
    };
    names got;
    for (const vs_routine_part& p : t->routine)
        got.push_back(part_text(p));
    EXPECT_EQ(got, expected);
    // The routine is still marked as running, so the block must leave it alone. Handing it over
    // again would raise the count to 2 and start the character from the first part.
    b->activate_input.invoke();
    EXPECT_EQ(t->routines_run, 1) << "a running routine is left as it is";
}

// A loaded escape whose maxima are not above their minima gets the least range above them: its
// wait is then always the minimum. Without a movement type the NPC runs; an arrival kind past 5
// gives no distance.
TEST(ai_cover_actions, aLoadedCoverEscapeKeepsEachMaximumAboveItsMinimum) {
    // Four of the five ranges are equal or reversed, and the angry range is sound, to show that a
    // good maximum is kept. Distances get 0.001 above the minimum and times get 1.
    loaded_script s = vs_test::load_script("escape", R"(
    block "actions/ai/cover escape" {
        escape_min_dist : fp32 = 8
        escape_max_dist : fp32 = 5
        escape_cover_type : u32 = 3
        escape_cover_wait_min : u32 = 4000
        escape_cover_wait_max : u32 = 4000
        escape_play_cover_path : bool = false
        return_min_dist : fp32 = 2
        return_max_dist : fp32 = 2
        return_cover_type : u32 = 4
        return_lock_min : u32 = 9000
        return_lock_max : u32 = 100
        angry_on_return_min : u32 = 2000
        angry_on_return_max : u32 = 4000
        return_play_cover_path : bool = true
        movement_type : u8 = 255
        arrival_type : u8 = 6
    })");
    ASSERT_TRUE(s.container);
    action_cover_escape& b = s.block<action_cover_escape>(0);
    EXPECT_FLOAT_EQ(b.escape_max_dist, 8.001f);
    EXPECT_FLOAT_EQ(b.return_max_dist, 2.001f);
    EXPECT_EQ(b.escape_cover_wait_max, 4001u);
    // Here the maximum read is far below the minimum, 100 against 9000. The result is 9001, built
    // from the minimum, so the width of the range cannot be zero or wrap around when the times are
    // drawn.
    EXPECT_EQ(b.return_lock_max, 9001u);
    EXPECT_EQ(b.angry_on_return_max, 4000u);
    ai_rig r;
    ai_thing* t = r.add_to(b.target, "npc");
    b.activate_input.invoke();
    ASSERT_EQ(t->routine.size(), 25u);
    // The raised maximum of 8.001 loses its fraction in the query, so the packed number holds 8
    // twice: 8008003.
    EXPECT_EQ(part_text(t->routine[1]), "part_find_lock_cover u8008003") << "no chooser linked";
    // The character would answer 7.5 for kind 6, so the -1 shows that the block does not take its
    // distance for such a kind.
    EXPECT_EQ(part_text(t->routine[4]), "part_get_path_to_cover u0 f-1.000000");
    EXPECT_EQ(part_text(t->routine[5]), "part_run_path u255");
    // With 4000 and 4001 the range is 1 wide, and a number modulo 1 is 0, so the wait is 4000
    // whatever is drawn. The lock time at index 20 comes out as 9000 in the same way.
    EXPECT_EQ(part_text(t->routine[12]), "part_wait u4000");
    EXPECT_EQ(part_text(t->routine[18]), "part_get_cover_path_follow_links");
    EXPECT_EQ(part_text(t->routine[20]), "part_clear_cover u9000 exit");
}

// The routine's calls fire the block's outputs, its end "finish" once; a failure first takes the
// routine from the targets still running it. "force_out" cuts a running routine's wait only. A
// block that goes takes its calls back from the NPC.
TEST(ai_cover_actions, theCoverEscapesCallsReportItsStagesAndAFailureCancelsIt) {
    // Two characters take the routine from one block. One of them later leaves it, so each command
    // can be checked for reaching just the target that still runs it.
    ai_rig r;
    auto b = make_as<action_cover_escape>("actions/ai/cover escape");
    ai_thing* running = r.add_to(b->target, "a");
    ai_thing* idle = r.add_to(b->target, "b");
    int* escape = r.watch(*b, "->escape");
    int* reached = r.watch(*b, "reached");
    int* back = r.watch(*b, "->return");
    int* ends = r.watch(*b, "finish");
    int* failed = r.watch(*b, "failed");
    b->activate_input.invoke();
    ASSERT_EQ(running->routine.size(), 25u);
    // Plays the character's part: invokes the call held as the first value of the routine part at
    // that index. The indices are those of the 25 part list, 0 for the failure and 7, 11, 16 and
    // 22 for the stages.
    const auto call = [&](uint32_t part) { running->routine[part].data[0].as_delegate().invoke(); };
    call(7);
    call(11);
    call(16);
    call(22);
    // The part at index 22 is invoked a second time on purpose: finish must stay at 1, even though
    // the same call comes again.
    call(22);
    EXPECT_EQ((std::vector<int>{*escape, *reached, *back, *ends, *failed}),
              (std::vector<int>{1, 1, 1, 1, 0}));
    // Stands for a character that was given something else to do. It still holds the parts, but it
    // no longer reports that the routine runs.
    idle->routine_on = false;
    b->force_out_input.invoke();
    EXPECT_EQ(running->calls, names{"cut wait 1000"});
    EXPECT_EQ(idle->calls, names{});
    // The failure call cancels the routine on the target still running it and signals "failed".
    // The other one must not get "stop routine", as that would end whatever it does now.
    call(0);
    EXPECT_EQ(*failed, 1);
    EXPECT_EQ(running->calls, (names{"cut wait 1000", "stop routine"}));
    EXPECT_EQ(idle->calls, names{}) << "a target no longer running the routine keeps its script";
    EXPECT_FALSE(running->routine_on);
    // Unlinked, the block takes its calls back as well; a block that goes does so again.
    running->routine_on = false;
    // The routine is marked as not running, so this activation hands over a new one with fresh
    // calls. The check that the first call is set gives the empty one after stop() its meaning.
    b->activate_input.invoke();
    ASSERT_FALSE(running->routine[0].data[0].as_delegate().empty());
    b->stop();
    EXPECT_EQ(running->calls.back(), "withdraw");
    EXPECT_TRUE(running->routine[0].data[0].as_delegate().empty());
    running->routine_on = false;
    b->activate_input.invoke();
    // The character keeps its parts after the block is destroyed. Their calls have to be empty by
    // then, or the next one to run would enter freed memory; the failure call and the finish call
    // are both checked.
    b.reset();
    EXPECT_EQ(running->calls.back(), "withdraw");
    EXPECT_TRUE(running->routine[0].data[0].as_delegate().empty());
    EXPECT_TRUE(running->routine[22].data[0].as_delegate().empty());
}

namespace {

// The level's covers as the cover blocks change them: every call in order; locks succeed unless
// refused, links exist unless missing.
struct cover_table final : vs_cover_ops {
    // Saved before the constructor installs this table and restored by the destructor, so tests do
    // not see each other's covers.
    vs_cover_ops* previous = vs_get_cover_ops();
    cover_table() { vs_set_cover_ops(this); }
    ~cover_table() { vs_set_cover_ops(previous); }
    names calls;
    // Each switch turns the answer of its call to false. The call is recorded all the same, so a
    // test sees both that the block asked and how it took the refusal.
    bool refuse_lock = false, link_missing = false;
    bool set_cover_type(uint16_t c, uint8_t t) override {
        calls.push_back("type " + std::to_string(c) + " " + std::to_string(t));
        return true;
    }
    bool set_cover_flags(uint16_t c, uint8_t f) override {
        calls.push_back("flags " + std::to_string(c) + " " + std::to_string(f));
        return true;
    }
    bool set_link_cost(uint16_t from, uint16_t to, uint32_t cost) override {
        calls.push_back("link " + std::to_string(from) + " " + std::to_string(to) + " " +
                        std::to_string(cost));
        return !link_missing;
    }
    bool lock_cover(uint16_t c, const weak_ref& owner) override {
        // The owner's name is part of the record, which shows for which of several targets the
        // cover was asked. The owner must be alive, as its name is read without a check.
        calls.push_back("lock " + std::to_string(c) + " " + owner.get<ai_thing>()->name);
        return !refuse_lock;
    }
    void release_cover(uint16_t c, const weak_ref& owner, uint32_t delay) override {
        calls.push_back("release " + std::to_string(c) + " " + owner.get<ai_thing>()->name + " " +
                        std::to_string(delay));
    }
};

// Cover references naming covers by table id.
struct cover_refs {
    std::vector<std::unique_ptr<vs_block>> blocks;
    // One live object stands behind all the references, since they need a live link but are told
    // apart by their id. The blocks are owned here as well, because the pins keep pointers into
    // them.
    ref_ptr<ai_thing> cover_thing{new ai_thing};
    void add_to(pin_output& pin, uint16_t id) {
        blocks.push_back(make("covers/ref"));
        auto& ref = *static_cast<cover_ref_block*>(blocks.back().get());
        ref.target.link.set_object(cover_thing.get());
        ref.target.id = id;
        ref.target.valid = 1;
        pin.push(&ref.connection);
    }
};

} // namespace

// The type and flags edits change the cover through "target" and end, but only while "target"
// reaches fewer than two entities; without a cover they change nothing.
TEST(ai_cover_actions, aCoverEditChangesItsOneCoverAndEnds) {
    // The same pin takes both covers and entities, and the rows vary the two apart. One entity
    // beside the cover changes nothing about the edit, two stop it, and a missing cover leaves
    // both the table and finish untouched.
    struct row {
        const char* block;
        int entities;
        bool cover;
        names calls;
        int ends;
    } rows[] = {
        {"actions/cover type", 0, true, {"type 7 3"}, 1},
        {"actions/cover type", 1, true, {"type 7 3"}, 1},
        {"actions/cover type", 2, true, {}, 0},
        {"actions/cover type", 0, false, {}, 0},
        {"actions/cover flags", 0, true, {"flags 7 3"}, 1},
        {"actions/cover flags", 2, true, {}, 0},
    };
    for (const row& c : rows) {
        ai_rig r;
        cover_table covers;
        cover_refs refs;
        auto b = make_as<action>(c.block);
        ASSERT_TRUE(b) << c.block;
        if (std::string(c.block) == "actions/cover type")
            static_cast<action_cover_type*>(b.get())->cover_type = 3;
        else
            static_cast<action_cover_flags*>(b.get())->cover_flags = 3;
        // The cover is linked before the entities, so in the rows with two of them the edit is
        // refused although its cover was reached first.
        if (c.cover) refs.add_to(b->target, 7);
        for (int i = 0; i < c.entities; ++i)
            r.add_to(b->target, "npc");
        int* ends = r.watch(*b, "finish");
        b->activate_input.invoke();
        r.frame();
        EXPECT_EQ(covers.calls, c.calls) << c.block << " " << c.entities << c.cover;
        EXPECT_EQ(*ends, c.ends) << c.block << " " << c.entities << c.cover;
    }
}

// The link edit joins the covers through "source" and "dest": a negative cost is stored as 10000;
// it needs both covers and never ends.
TEST(ai_cover_actions, aCoverLinkCostsItsCostAndANegativeOneTenThousand) {
    // Only a cost below zero is replaced: 0 is stored as 0, and 250 as it is. The last two rows
    // leave out one end each, and no link is written for half a pair.
    struct row {
        int32_t cost;
        bool source, dest;
        names calls;
    } rows[] = {{-5, true, true, {"link 4 9 10000"}},
                {250, true, true, {"link 4 9 250"}},
                {0, true, true, {"link 4 9 0"}},
                {250, false, true, {}},
                {250, true, false, {}}};
    for (const row& c : rows) {
        ai_rig r;
        cover_table covers;
        cover_refs refs;
        auto b = make_as<action_cover_link>("actions/cover link");
        ASSERT_TRUE(b);
        b->cost = c.cost;
        if (c.source) refs.add_to(b->source, 4);
        if (c.dest) refs.add_to(b->dest, 9);
        int* ends = r.watch(*b, "finish");
        b->activate_input.invoke();
        r.frame();
        EXPECT_EQ(covers.calls, c.calls) << c.cost << c.source << c.dest;
        EXPECT_EQ(*ends, 0);
    }
}

// A cover lock takes the cover for each creature it targets (a bare prop is skipped) and ends on a
// lock taken; deactivation gives it back with the reuse delay, and an unlinked block gives back
// what it still holds.
TEST(ai_cover_actions, aCoverLockHoldsTheCoverUntilDeactivatedOrUnlinked) {
    // The same steps run with the lock granted and refused. The recorded calls agree up to the
    // deactivation; finish and the unlink show the difference.
    for (bool refuse : {false, true}) {
        ai_rig r;
        cover_table covers;
        covers.refuse_lock = refuse;
        cover_refs refs;
        auto b = make_as<action_cover_lock>("actions/ai/cover lock");
        ASSERT_TRUE(b);
        b->reuse_delay = 1500;
        refs.add_to(b->cover, 5);
        r.add_to(b->target, "npc");
        r.add_to(b->target, "crate")->character = false;
        int* ends = r.watch(*b, "finish");
        b->activate_input.invoke();
        r.frame();
        EXPECT_EQ(covers.calls, names{"lock 5 npc"});
        EXPECT_EQ(*ends, refuse ? 0 : 1);
        b->deactivate_input.invoke();
        r.frame();
        // Deactivation releases the cover in both runs, with the block's reuse delay, even where
        // the lock was refused.
        EXPECT_EQ(covers.calls, (names{"lock 5 npc", "release 5 npc 1500"}));
        covers.calls.clear();
        b->activate_input.invoke();
        r.frame();
        b->stop();
        // The unlink works from what the block holds: a granted lock is released with the same
        // delay, a refused one leaves the lock request as the only call.
        EXPECT_EQ(covers.calls, refuse ? names{"lock 5 npc"} : (names{"lock 5 npc", "release 5 npc 1500"}))
            << "only a held lock is given back at the unlink";
    }
}

// A human's action turns toward the first entity through "object" by the angle from where it faces;
// "_set_enemy" locks the object as its enemy first. Type "none" still records the enemy but starts
// nothing and never ends; without an object nothing happens at all.
TEST(ai_cover_actions, aHumanActionAimsAtItsObjectAndNoneNeverEnds) {
    // The calls are listed in the order the NPC must get them: the enemy first, then the action.
    // The object serves both as the enemy and as the point it is fought at, hence its name twice.
    struct row {
        uint8_t type;
        bool set_enemy, object;
        names calls;
        int ends;
    } rows[] = {
        // The object stands to the NPC's right (+x) while it faces +z: a quarter turn.
        {1, true, true, {"enemy dummy at dummy locked", "action 1 1.571"}, 1},
        {1, false, true, {"action 1 1.571"}, 1},
        {0, true, true, {"enemy dummy at dummy locked", "action 0 1.571"}, 0},
        {1, true, false, {}, 0},
    };
    for (const row& c : rows) {
        ai_rig r;
        auto b = make_as<action_human_action>("actions/human/action");
        ASSERT_TRUE(b);
        b->attack_type = c.type;
        b->set_enemy = c.set_enemy;
        ai_thing* npc = r.add_to(b->target, "npc");
        // The object goes to x = 2 and z = 0 while the NPC stays at the origin with heading 0. The
        // angle is atan2(2, 0), a quarter turn, printed as 1.571.
        if (c.object) r.add_to(b->object, "dummy")->x = 2.0f;
        int* ends = r.watch(*b, "finish");
        b->activate_input.invoke();
        r.frame();
        // The action ends when its callback is invoked, so the test does that by hand. For type 0
        // the NPC kept none, and finish stays at 0.
        if (!npc->action_done.empty()) npc->action_done.invoke();
        EXPECT_EQ(npc->calls, c.calls) << int(c.type) << c.set_enemy << c.object;
        EXPECT_EQ(*ends, c.ends) << int(c.type) << c.set_enemy << c.object;
    }
}

// The angle is atan2 of the offsets in x and z, less the heading, brought into half a turn either
// way. A heading of 3/2 pi toward an object straight ahead on z gives -3/2 pi, which wraps to pi /
// 2.
TEST(ai_cover_actions, theActionAngleIsTakenFromTheHeadingIntoHalfATurnEitherWay) {
    constexpr float pi = 3.14159265f;
    struct row {
        // Straight behind has two names, and the fourth row fixes it as -pi, not +pi. In the last
        // row the object stands on the NPC: the direction counts as 0, and the heading of 1 leaves
        // -1.
        float ox, oz, heading, angle;
    } rows[] = {{0.0f, 1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, pi / 2},          {-1.0f, 0.0f, 0.0f, -pi / 2},
                {0.0f, -1.0f, 0.0f, -pi}, {0.0f, 1.0f, 3.0f * pi / 2, pi / 2}, {0.0f, 0.0f, 1.0f, -1.0f}};
    const float npc[3] = {0.0f, 0.0f, 0.0f};
    for (const row& c : rows) {
        const float object[3] = {c.ox, 0.0f, c.oz};
        EXPECT_NEAR(action_human_action::facing_angle(npc, c.heading, object), c.angle, 1e-5f)
            << c.ox << " " << c.oz << " " << c.heading;
    }
}
