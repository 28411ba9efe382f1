// The device's machine (dress and remove with their motions, effects and the busy reports, silent
// mode, dress by event, the idle that must loop) and the gas mask's filter time: the transfer from
// and back to the spare filter, and its consumption.
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "core/delayed/delayed_call_queue.h"
#include "engine/shell/cengine.h"
#include "game/devices/charger_hud.h"
#include "game/devices/device_classes.h"
#include "physics/world/hit_desc.h"
#include "game/npc/actor/hands_request.h"
#include "game/npc/actor/inventory.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/player/player_class_params.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/cgame.h"
#include "game/session/game_records.h"
#include "game/tests/game_test_support.h"
#include "game/tests/test_entity.h"
#include "testing/log_recorder.h"
#include "urender/scene/lighting/light_desc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A device of class D whose record keys a test sets; it records the motions it asks for, the
// one-shot sounds and the starts of a removal.
template <class D> struct probe : D {
    // One number serves as both the kind and the forced slot, so a test that passes gasmask_slot
    // or filter_slot gets a probe that sorts under that slot. The keys are filled here, after D's
    // own constructor has run, so nothing in that constructor can see them. The motion and sound
    // names are the exact strings the tests compare with `motions` and `sounds`.
    explicit probe(uint8_t k = 22) {
        this->kind = k;
        this->forced_slot = k;
        this->force_slot = true;
        k_.dress_anim = str_shared("dress");
        k_.remove_anim = str_shared("remove");
        k_.idle_anim = str_shared("idle");
        k_.snd_dress = str_shared("snd_dress");
        k_.snd_remove = str_shared("snd_remove");
    }
    // Hands out the address of the live member, not a copy, so a test may change a key after
    // construction, as the dress-by-event and lighter tests do, and the device reads the new value
    // at its next look.
    const device_section* own_device_keys() const override { return &k_; }
    // The base method runs first and its answer is what gets recorded, so `motions` shows the
    // motion the class settled on and not just which method was called. The value passes through
    // unchanged, so the device goes on exactly as it would without the probe.
    str_shared play_dress_anim() override { return note(D::play_dress_anim()); }
    str_shared play_idle_anim() override { return note(D::play_idle_anim()); }
    str_shared play_remove_anim() override { return note(D::play_remove_anim()); }
    // The base is not called: the name is kept and success reported, so no sound system is needed.
    // Tests therefore count requests for a sound, in the order they came.
    bool play_once(const str_shared& s) override {
        sounds.push_back(s.c_str());
        return true;
    }
    // The count goes up before the base runs its own start of a removal, so tests can tell a
    // removal that had its effects from one that merely asked for the motion.
    void on_remove_started() override {
        ++removal_starts;
        D::on_remove_started();
    }
    // An empty name is recorded as an empty string and not skipped, so the length of `motions`
    // counts requests, including those that found no motion. A test that wants real motions alone
    // has to filter them, as the medkit test does.
    str_shared note(str_shared name) {
        motions.push_back(name.empty() ? "" : name.c_str());
        return name;
    }
    // Network state is cut out: writing puts nothing in the stream, reading takes nothing from it
    // and reports success, and the update mask is zero.
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    bool is_held() const override { return true; }
    device_section k_;
    std::vector<std::string> motions, sounds;
    int removal_starts = 0;
};

// The holder's inventory part, counting the busy reports its items pass on.
struct busy_owner : inventory_owner {
    // The player inventory has to be installed in the constructor, because inv() casts
    // get_inventory() to player_inventory without a check.
    busy_owner() : inventory_owner(nullptr) { use_player_inventory(); }
    // Reports are appended and never merged, so the vector keeps their order and any repeats:
    // {true, false} is one busy spell that has ended.
    void notify_busy(bool on) override { reports.push_back(on); }
    player_inventory& inv() { return *static_cast<player_inventory*>(get_inventory()); }
    // Listed as the player's hands find it, whatever the pick-up rules would say.
    void carry(inventory_item* i) {
        // The list and the back link are set by hand and must agree: the inventory finds the item
        // through `items`, and the item reaches its owner through `holder`. Clearing
        // slot_table_valid marks the slot table as out of date, so a table made before this push
        // isn't taken for current. The inventory gets no ownership here; the probe still belongs
        // to its unique pointer.
        inv().items.push_back(i);
        i->holder = &inv();
        inv().slot_table_valid = 0;
    }
    void drop(inventory_item* i) { inv().release_item(i, true); }
    std::vector<bool> reports;
};

// Probes are made with game_new, so the pointer carries the matching entity_deleter; a plain
// unique_ptr would release them with the ordinary delete.
template <class D> using probe_ptr = std::unique_ptr<probe<D>, game_test::entity_deleter>;
template <class D> probe_ptr<D> make_probe(uint8_t k = 22) {
    return probe_ptr<D>(game_new<probe<D>>(16, k));
}

// A whole dress or removal happens inside one call, so the passing states can't be seen from
// outside. What shows that they were gone through is the trail they leave: the motion names, the
// sounds and the pair of busy reports.
TEST(device_machine, aDressAndARemovalRunTheirMotionsEffectsAndBusyReports) {
    auto d = make_probe<device>();
    busy_owner owner;
    owner.carry(d.get());
    // A reference to the owner's own vector, so reports that arrive later show up here without
    // fetching it again.
    std::vector<bool>& reports = owner.reports;
    EXPECT_EQ(d->fsm.state, item_fsm::state_none);
    EXPECT_TRUE(d->activate());
    // Without a first-person view no motion tells an end: each step ends at once.
    EXPECT_EQ(d->fsm.state, device::st_worn);
    EXPECT_EQ(d->activation_flag, 1);
    EXPECT_EQ(d->motions, (std::vector<std::string>{"dress", "idle"}));
    EXPECT_EQ(d->sounds, (std::vector<std::string>{"snd_dress"}));
    EXPECT_EQ(reports, (std::vector<bool>{true, false})) << "busy while dressing, then free";
    // Motions and sounds are cleared but the reports are not. The removal is thus checked by
    // itself, while the last report check covers both steps: busy, free, busy, free.
    d->motions.clear();
    d->sounds.clear();
    d->deactivate_device();
    EXPECT_EQ(d->fsm.state, device::st_off);
    EXPECT_EQ(d->activation_flag, 0);
    EXPECT_EQ(d->motions, (std::vector<std::string>{"remove"}));
    EXPECT_EQ(d->sounds, (std::vector<std::string>{"snd_remove"}));
    EXPECT_EQ(d->removal_starts, 1);
    EXPECT_EQ(reports, (std::vector<bool>{true, false, true, false}));
    // The device is taken off the list before the locals go. The owner is declared last and so
    // destroyed first, and it should not still list an item at that point.
    owner.drop(d.get());
}

// The session's side of the entity base: the object actions the uses post.
struct use_recorder final : uobject_services {
    void ground_graph_remove(uobject*) override {}
    // The code is kept for any pair of objects, so the size of `codes` is the number of actions
    // posted and its order is the order of posting. The swap test further down relies on that
    // order.
    void net_action(uobject*, uobject*, uint32_t code, uint32_t) override { codes.push_back(code); }
    bool camera_position(vec3f*) override { return false; }
    int32_t ai_map_vertex(int32_t v) override { return v; }
    const ai_vertex_record* ai_vertex(int32_t) override { return nullptr; }
    std::vector<uint32_t> codes;
};

// The four rows separate off from the rest: with the machine in st_off a use posts nothing, while
// before the first switch, worn and in the middle of a removal it posts one action.
TEST(device_machine, theUseIsIgnoredWhileOffButTakenBeforeTheFirstSwitchAndOtherwise) {
    uobject_services* saved = uobject_get_services();
    const struct {
        uint8_t state;
        size_t uses;
    } cases[] = {
        {item_fsm::state_none, 1}, {device::st_off, 0}, {device::st_worn, 1}, {device::st_removing, 1}};
    for (const auto& c : cases) {
        use_recorder session;
        // The services pointer is global and the recorder lives for one pass of the loop, so the
        // saved pointer is put back at the end of the pass, before the recorder is destroyed.
        uobject_set_services(&session);
        auto d = make_probe<device>();
        // Naming item_fsm explicitly runs the base machine's switch and bypasses the device
        // machine's own. The state is set without motions, sounds or reports, which is how tests
        // here place a device in the middle of a step. A plain switch_state call would not be the
        // same thing.
        if (c.state != item_fsm::state_none) d->fsm.item_fsm::switch_state(c.state, 0);
        d->use(nullptr);
        EXPECT_EQ(session.codes.size(), c.uses) << "state " << int(c.state);
        uobject_set_services(saved);
    }
}

// The motion and the effects are decided separately. From worn, the removal has one start and one
// sound; from off or removing it still asks for the "remove" motion and still ends in st_off, but
// with no start and no sound.
TEST(device_machine, aRemovalFromOffOrRemovingPlaysTheMotionWithoutItsTracksAndSound) {
    const struct {
        const char* what;
        uint8_t from;
        int starts;
    } cases[] = {
        {"worn", device::st_worn, 1}, {"off", device::st_off, 0}, {"removing", device::st_removing, 0}};
    for (const auto& c : cases) {
        auto d = make_probe<device>();
        // Set through the base switch, so `motions` is still empty when the removal begins and the
        // comparison with exactly {"remove"} holds.
        d->fsm.item_fsm::switch_state(c.from, 1);
        d->deactivate_device();
        EXPECT_EQ(d->motions, (std::vector<std::string>{"remove"})) << c.what;
        EXPECT_EQ(d->removal_starts, c.starts) << c.what;
        EXPECT_EQ(d->sounds.size(), size_t(c.starts)) << c.what;
        EXPECT_EQ(d->fsm.state, device::st_off) << c.what;
    }
}

TEST(device_machine, aDeviceHeldBySomeoneElseIsMarkedActiveButDoesNotDress) {
    auto d = make_probe<device>();
    std::unique_ptr<test_entity, game_test::entity_deleter> other(game_new<test_entity>(16));
    // The parent link is what makes the device count as somebody else's. It is reset at the end
    // because `other` was declared after the device and is destroyed before it, and the link must
    // not outlast its target.
    d->parent.set_object(static_cast<uobject*>(other.get()));
    EXPECT_TRUE(d->activate());
    EXPECT_EQ(d->activation_flag, 1);
    EXPECT_EQ(d->fsm.state, item_fsm::state_none);
    EXPECT_TRUE(d->motions.empty());
    d->parent.reset();
}

// The dress step still runs and still ends in worn; it merely asks for "idle" where the dress
// motion would be. The last check reads the animation part itself, to see that the motion it holds
// is an idle too and not just the one that was asked for.
TEST(device_machine, silentModeDressesOverTheIdleMotionAndTakesAnIdleVariantBeforeWorn) {
    auto d = make_probe<device>();
    d->silent_mode = true;
    d->activate();
    EXPECT_EQ(d->fsm.state, device::st_worn);
    // A fatal check, because front() on an empty vector is undefined and the next line would run
    // after a plain failed expectation.
    ASSERT_GE(d->motions.size(), 1u);
    EXPECT_EQ(d->motions.front(), "idle") << "no dress motion";
    EXPECT_EQ(std::string(d->anim.motion.c_str()), "idle");
}

// Both settings end with exactly one dress sound but get it at different moments. Without the
// option it sounds during activate() and the later "dress_fx" adds nothing; with it, activate() is
// silent, "other" is ignored and "dress_fx" brings the sound.
TEST(device_machine, dressByEventTakesTheDressEffectsOnlyFromTheNamedEvent) {
    for (const bool by_event : {false, true}) {
        auto d = make_probe<device>();
        d->k_.dress_by_event = by_event;
        d->k_.event_dress = str_shared("dress_fx");
        d->activate();
        EXPECT_EQ(d->sounds.size(), by_event ? 0u : 1u) << by_event;
        d->on_hud_motion_event(str_shared("other"), 0.1f);
        d->on_hud_motion_event(str_shared("dress_fx"), 0.2f);
        EXPECT_EQ(d->sounds, (std::vector<std::string>{"snd_dress"})) << by_event;
    }
}

TEST(device_machine, anIdleMotionThatEndsIsToldOnceAndChangesNothing) {
    auto d = make_probe<device>();
    d->activate();
    ASSERT_EQ(d->fsm.state, device::st_worn);
    test_support::log_recorder log;
    // Counts the matching lines in the whole log so far, so the results are running totals: 0
    // after the first end, then 1 after two more. The comparison is with the full text, so a
    // changed wording of the message would make the count 0.
    const auto told = [&] {
        int n = 0;
        for (const std::string& l : log.lines())
            n += l == "!idle animation of idle is expected to be looped!";
        return n;
    };
    // A motion the model lacks ends after the part's short wait: no content fault.
    d->anim.on_anim_end(str_shared("idle"), 0);
    EXPECT_EQ(told(), 0);
    // One the model has that ends anyway.
    d->motion_known = true;
    d->anim.on_anim_end(str_shared("idle"), 0);
    d->anim.on_anim_end(str_shared("idle"), 0);
    EXPECT_EQ(d->fsm.state, device::st_worn);
    EXPECT_EQ(told(), 1);
}

// Going on and off at once leaves no sound and no start of a removal, yet the animation part is
// not left alone: across the two calls two motions are asked for, both "idle", and neither "dress"
// nor "remove".
TEST(device_machine, theInstantAndAtOnceSwitchesSkipTheMotionsEffects) {
    auto d = make_probe<device>();
    d->activate_at_once();
    EXPECT_EQ(d->fsm.state, device::st_worn);
    d->deactivate_at_once();
    EXPECT_EQ(d->fsm.state, device::st_off);
    EXPECT_TRUE(d->sounds.empty());
    EXPECT_EQ(d->removal_starts, 0);
    EXPECT_EQ(d->motions, (std::vector<std::string>{"idle", "idle"}));
}

// ---- the gas mask's filter time -----------------------------------------------------------------

struct mask_fixture : ::testing::Test {
    // The mask and the spare find each other through this inventory, which is why both are carried
    // in SetUp and dropped in TearDown. The spare reads its capacity through item_params, which
    // must be set before time is moved into or out of it.
    busy_owner owner;
    probe_ptr<gasmask> mask = make_probe<gasmask>(gasmask_slot);
    probe_ptr<filter> spare = make_probe<filter>(filter_slot);
    inventory_item_section spare_section;
    void SetUp() override {
        spare_section.u32_params[5] = 600; // the spare stock's capacity
        spare->item_params = &spare_section;
        owner.carry(mask.get());
        owner.carry(spare.get());
    }
    void TearDown() override {
        owner.drop(mask.get());
        owner.drop(spare.get());
    }
};

// A filter time of under a millisecond counts as empty. Empty with 500 in the spare: 300 move over
// and 200 remain. At 0.0005 with 100: all 100 move, giving 100.0005. With 120 still mounted
// nothing moves to the mask; the spare is cut so that both together stay within 600, so 600
// becomes 480, while 100 already fits and stays.
TEST_F(mask_fixture, puttingItOnTakesSpareTimeOnlyWhenNearlyEmptyElseKeepsTheSpareWithinCapacity) {
    const struct {
        const char* what;
        float time, spare;
        float time_after, capacity_after, spare_after;
    } cases[] = {
        {"empty", 0.0f, 500.0f, 300.0f, 300.0f, 200.0f},
        {"below a millisecond", 0.0005f, 100.0f, 100.0005f, 100.0005f, 0.0f},
        {"mounted: spare cut to fit", 120.0f, 600.0f, 120.0f, 0.0f, 480.0f},
        {"mounted: spare fits", 120.0f, 100.0f, 120.0f, 0.0f, 100.0f},
    };
    for (const auto& c : cases) {
        mask->filter_time = c.time;
        // Zeroed before each row so the check can tell whether the call writes it: in the two
        // mounted rows it stays 0, as the capacity is set only when time was taken from the spare.
        mask->filter_capacity = 0.0f;
        spare->amount_left = c.spare;
        // The answer is true in all four rows, also where no time went to the mask, so it says
        // that a spare was found and dealt with, not that anything was transferred.
        EXPECT_TRUE(mask->mount_filter(false)) << c.what;
        EXPECT_FLOAT_EQ(mask->filter_time, c.time_after) << c.what;
        EXPECT_FLOAT_EQ(mask->filter_capacity, c.capacity_after) << c.what;
        EXPECT_FLOAT_EQ(spare->amount_left, c.spare_after) << c.what;
    }
}

// What is left in the mask is added to the spare, up to its capacity of 600: 50 + 100 gives 150,
// but 50 + 580 gives 600 and the other 30 are lost. The mask's time and capacity become 0 in
// either case.
TEST_F(mask_fixture, takingItOffHandsTheRestBackWithinTheSparesCapacity) {
    const struct {
        float time, spare, spare_after;
    } cases[] = {{50.0f, 100.0f, 150.0f}, {50.0f, 580.0f, 600.0f}, {0.0f, 10.0f, 10.0f}};
    for (const auto& c : cases) {
        // Each pass ends with the mask off, so it has to be set to worn again; otherwise the next
        // removal would take the already-off path tested at the end.
        mask->fsm.item_fsm::switch_state(device::st_worn, 1);
        mask->filter_time = mask->filter_capacity = c.time;
        spare->amount_left = c.spare;
        // A false answer here goes with a removal that was actually carried out; true is the
        // answer of a mask that was already off. Callers can't read it as plain success or
        // failure.
        EXPECT_FALSE(mask->deactivate_device());
        EXPECT_FLOAT_EQ(spare->amount_left, c.spare_after) << c.time << " + " << c.spare;
        EXPECT_EQ(mask->filter_time, 0.0f);
        EXPECT_EQ(mask->filter_capacity, 0.0f);
        EXPECT_EQ(mask->fsm.state, device::st_off);
    }
    // Already off, it answers yes and changes nothing.
    spare->amount_left = 5.0f;
    // The last pass left the mask in st_off. The 7 seconds put in here would turn the spare's 5
    // into 12 if the transfer ran again, so an unchanged 5 shows that it did not.
    mask->filter_time = 7.0f;
    EXPECT_TRUE(mask->deactivate_device());
    EXPECT_EQ(spare->amount_left, 5.0f);
}

// With no spare to find, mounting answers false and leaves the time at 0. Returning time is
// different: the mask is emptied even though nobody receives the 40 seconds, so they are lost.
TEST_F(mask_fixture, withoutASpareFilterTheTransferDoesNothing) {
    owner.drop(spare.get());
    mask->filter_time = 0.0f;
    EXPECT_FALSE(mask->mount_filter(true));
    EXPECT_EQ(mask->filter_time, 0.0f);
    mask->filter_time = 40.0f;
    mask->return_filter_time();
    EXPECT_EQ(mask->filter_time, 0.0f) << "emptied all the same";
}

TEST(gasmask_hands, theHandsAreToldOnceTheMaskIsOnOrOffAndAtOnceWhenSomeoneElseHoldsIt) {
    for (const bool someone_else : {false, true}) {
        auto mask = make_probe<gasmask>(gasmask_slot);
        std::unique_ptr<test_entity, game_test::entity_deleter> other(game_new<test_entity>(16));
        if (someone_else) mask->parent.set_object(static_cast<uobject*>(other.get()));
        // A fixed clock makes the report recognisable: hands_report_due equal to 5000 means the
        // report is due at this very moment. The field is zeroed again before hands_leave(), so
        // the second 5000 can't be left over from the first.
        g_engine.timer.game_ms = 5000;
        mask->hands_enter(0, false);
        EXPECT_EQ(mask->hands_report_due, 5000u) << someone_else;
        // The report to the hands is due at once in both runs, but the machines differ: a mask
        // held by someone else does not dress and stays in state_none. Leaving the hands ends in
        // st_off for both.
        EXPECT_EQ(mask->fsm.state, someone_else ? uint8_t(item_fsm::state_none) : uint8_t(device::st_worn))
            << someone_else;
        mask->hands_report_due = 0;
        mask->hands_leave();
        EXPECT_EQ(mask->hands_report_due, 5000u) << someone_else;
        EXPECT_EQ(mask->fsm.state, device::st_off) << someone_else;
        mask->parent.reset();
    }
}

// Put on at once, the mask is worn a millisecond later through the game's delayed calls, queued
// once; its take-off due time clears when its call runs; a destroyed mask takes its calls along.
TEST(gasmask_instant, theInstantPutOnFinishesAMillisecondLaterAndADestroyedMaskLeavesNoCall) {
    // The mask works on whatever queue is installed as the global instance, so a private one is
    // set for this test and the earlier one put back at the end. Being local, it starts empty,
    // which is what makes the exact sizes below meaningful.
    delayed_call_queue queue;
    delayed_call_queue* saved = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&queue);
    g_engine.timer.game_ms = 7000;
    auto mask = make_probe<gasmask>(gasmask_slot);
    EXPECT_TRUE(mask->activate_instant());
    mask->activate_instant();
    ASSERT_EQ(queue.size(), 1u) << "queued once";
    // The clock stands at 7000, so due 7001 is one millisecond ahead. The second
    // activate_instant() found the call already waiting and added none.
    EXPECT_EQ(queue.entries()[0].due, 7001u);
    mask->take_off_timemark = 7000;
    // This call is queued by hand for the same millisecond as the waiting put-on, so run_due(7002)
    // runs both. The take-off call clears its time mark, to the all-ones value checked below, and
    // the mask still ends up worn.
    queue.add(make_member_delegate<&gasmask::on_set_off_gasmask>(mask.get()), 7001);
    queue.run_due(7002);
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(mask->fsm.state, device::st_worn);
    EXPECT_EQ(mask->take_off_timemark, 0xFFFFFFFFu);
    EXPECT_TRUE(mask->sounds.empty()) << "no dress effects";
    mask->activate_instant();
    // Two different calls are waiting at this point, the instant put-on and a take-off due only at
    // 9000. destroy() has to remove both, whatever their due time, since each is bound to this
    // mask and would run on a dead object.
    queue.add(make_member_delegate<&gasmask::on_set_off_gasmask>(mask.get()), 9000);
    mask->destroy();
    EXPECT_EQ(queue.size(), 0u) << "nothing left to run on a destroyed mask";
    delayed_call_queue::set_instance(saved);
}

TEST(gasmask_consumption, theFactorReachesItsTargetOnTimeAndTheTimeStaysInItsBounds) {
    auto mask = make_probe<gasmask>(gasmask_slot);
    mask->filter_time = 100.0f;
    mask->set_consumption_factor(2.0f, 250.0f);
    for (int i = 0; i < 5; ++i)
        mask->consume(50, false);
    EXPECT_FLOAT_EQ(mask->consumption_factor, 2.0f) << "a change of 1 at 1000/250 a second takes 250 ms";
    mask->consume(1000, false);
    EXPECT_NEAR(mask->filter_time, 100.0f - 0.05f * (1.2f + 1.4f + 1.6f + 1.8f + 2.0f) - 2.0f, 1e-4f);
    // A time above the upper bound is brought down to max_consumed_time by the next consumption,
    // however short that is.
    mask->filter_time = 5000.0f;
    mask->consume(10, false);
    EXPECT_EQ(mask->filter_time, gasmask::max_consumed_time);
    // With the factor at 2, a second would use 2 s and 0.01 is far too little. The flag picks the
    // lower bound: true stops at 0.001, false goes to 0. The difference matters, because other
    // code treats an empty filter as a reason to change it or take the mask off.
    mask->filter_time = 0.01f;
    mask->consume(1000, true);
    EXPECT_FLOAT_EQ(mask->filter_time, 0.001f) << "a network game never runs dry";
    mask->consume(1000, false);
    EXPECT_EQ(mask->filter_time, 0.0f);
}

// A holder whose hands a test keeps busy; it records what the mask asks of them.
struct asking_inventory : inventory {
    inventory_item* spare = nullptr;
    bool busy = false;
    std::vector<uint8_t> asked;
    // Only the filter kind is answered; for any other kind the mask is told there is none.
    inventory_item* find_kind(uint8_t kind, bool) override { return kind == filter_slot ? spare : nullptr; }
    bool hands_busy(bool, bool) override { return busy; }
    bool use_kind(uint8_t kind, uint32_t a, uint32_t) override {
        // Every request is answered with true, but only a use of the mask's kind whose second
        // argument is 0 is recorded, so the size of `asked` counts the take-offs the mask asked
        // for.
        if (kind == gasmask_slot && a == 0) asked.push_back(kind);
        return true;
    }
};

// The order of choices is spare first, hands second. With 50 in the spare the mask is refilled and
// nothing is asked. Without any, it asks to be taken off, at once if the hands are free, and
// otherwise it keeps the wish in take_off_pending and asks at the first update that finds them
// free.
TEST(gasmask_spent, aSpentFilterIsChangedFromTheSpareOrTheMaskComesOffOnceTheHandsAreFree) {
    const struct {
        const char* what;
        float spare;
        bool busy;
        float time_after;
        size_t asks_at_once;
        uint8_t network = 0;
    } cases[] = {
        {"spare time: changed at once", 50.0f, false, 50.0f, 0},
        {"no spare: off", 0.0f, false, 0.0f, 1},
        {"no spare, busy hands: off later", 0.0f, true, 0.0f, 0},
        // A network game keeps the filter at its floor: it never runs out there.
        {"network game: kept at its floor", 0.0f, false, 0.001f, 0, 1},
    };
    // The network flag is global and each row sets it, so the value from before is put back after
    // the loop, or later tests would inherit the last row's network game.
    const uint8_t network_before = g_engine.network;
    for (const auto& c : cases) {
        g_engine.network = c.network;
        auto mask = make_probe<gasmask>(gasmask_slot);
        auto spare = make_probe<filter>(filter_slot);
        inventory_item_section s;
        s.u32_params[5] = 600;
        spare->item_params = &s;
        spare->amount_left = c.spare;
        asking_inventory inv;
        inv.spare = spare.get();
        inv.busy = c.busy;
        // The holder is linked without listing the mask in any inventory; the overridden
        // find_kind() supplies the spare directly, so no slots or lists are needed.
        mask->holder = &inv;
        mask->fsm.item_fsm::switch_state(device::st_worn, 1);
        mask->filter_time = mask->filter_capacity = 0.05f;
        // The updates are 100 ms apart and the mounted filter holds 0.05 s, so the second one runs
        // it out. Outside a network game that reaches 0; in one it stops at 0.001, which doesn't
        // count as spent, and no take-off is asked for.
        g_engine.timer.game_ms = 1000;
        mask->update_post(0);
        g_engine.timer.game_ms = 1100;
        mask->update_post(0);
        EXPECT_FLOAT_EQ(mask->filter_time, c.time_after) << c.what;
        EXPECT_EQ(inv.asked.size(), c.asks_at_once) << c.what;
        EXPECT_EQ(mask->take_off_pending, c.busy) << c.what;
        if (c.busy) {
            // Another update with the hands still busy must neither ask nor forget. The one at
            // 1300, after they are freed, brings the request that was put off at 1100.
            g_engine.timer.game_ms = 1200;
            mask->update_post(0);
            EXPECT_TRUE(inv.asked.empty()) << c.what << ": still busy";
            inv.busy = false;
            g_engine.timer.game_ms = 1300;
            mask->update_post(0);
            EXPECT_EQ(inv.asked.size(), 1u) << c.what;
        }
        // Taken off because it ran out, it breathes no more meanwhile.
        if (!inv.asked.empty()) {
            // A whole second more on a spent filter must not bring a second request, even though
            // this holder never takes the mask off and its state remains worn.
            g_engine.timer.game_ms += 1000;
            mask->update_post(0);
            EXPECT_EQ(inv.asked.size(), 1u) << c.what << ": asked once";
        }
        // `inv` and `s` were declared after the mask and the spare and are destroyed before them,
        // so both links are cleared first.
        mask->holder = nullptr;
        spare->item_params = nullptr;
    }
    g_engine.network = network_before;
}

// A worn mask whose holder plays by the given difficulty rules, and a holder that records the
// hands' filter changes it is asked for and answers what it carries.
struct ruled_mask : probe<gasmask> {
    // `rules` stays null until a test sets it. The mask asks through difficulty_rules() each time,
    // so the pointer can be set after the mask was made, and the balance_set it points to must
    // outlive the updates.
    ruled_mask() : probe<gasmask>(gasmask_slot) {}
    const balance_set* difficulty_rules() const override { return rules; }
    const balance_set* rules = nullptr;
};
struct changing_inventory : asking_inventory {
    inventory_item* mask = nullptr;
    std::vector<uint32_t> keys;
    // Adds the mask to what the base class answers, for the filter's side of a change, which has
    // to find the mask it is to be mounted on.
    inventory_item* find_kind(uint8_t kind, bool b) override {
        return kind == gasmask_slot ? mask : asking_inventory::find_kind(kind, b);
    }
    bool on_key_action(uint32_t code, bool pressed) override {
        // Presses alone are kept. A press and its release therefore count as one request, while
        // both are answered as taken.
        if (pressed) keys.push_back(code);
        return true;
    }
};

// When difficulty rules exist, a spent filter is no longer swapped on the spot.
// change_filter_on_end makes the mask press a key for the hands; without it the filter stays empty
// until the player acts. Health 0 is a separate matter: the mask is asked off only if
// gasmask_remove_on_death is set.
TEST(gasmask_rules, theDifficultyChangesASpentFilterThroughTheHandsOrLeavesItAndTakesABrokenMaskOff) {
    const struct {
        const char* what;
        bool change_on_end, remove_on_death;
        float health;
        size_t filter_keys, take_offs;
    } cases[] = {
        {"the hands change the filter", true, false, 1.0f, 1, 0},
        {"left to the filter key", false, false, 1.0f, 0, 0},
        {"broken, kept on", false, false, 0.0f, 0, 0},
        {"broken, taken off", false, true, 0.0f, 0, 1},
    };
    for (const auto& c : cases) {
        auto mask = std::unique_ptr<ruled_mask, game_test::entity_deleter>(game_new<ruled_mask>(16));
        balance_set rules;
        rules.change_filter_on_end = c.change_on_end;
        rules.gasmask_remove_on_death = c.remove_on_death;
        mask->rules = &rules;
        mask->health = c.health;
        auto spare = make_probe<filter>(filter_slot);
        inventory_item_section s;
        s.u32_params[5] = 600;
        spare->item_params = &s;
        spare->amount_left = 50.0f;
        changing_inventory inv;
        inv.spare = spare.get();
        mask->holder = &inv;
        mask->fsm.item_fsm::switch_state(device::st_worn, 1);
        // A whole mask gets 0.05 s so that its filter runs out during the updates; a broken one
        // gets 100 s, so that the 0.4 s that pass can't empty it and any request must come from
        // the health alone.
        mask->filter_time = mask->filter_capacity = c.health > 0.0f ? 0.05f : 100.0f;
        // Five updates, although the filter is spent at the second. The remaining ones meet the
        // same condition again, which is what gives the "asked once" checks their force.
        for (uint32_t t = 1000; t <= 1400; t += 100) {
            g_engine.timer.game_ms = t;
            mask->update_post(0);
        }
        EXPECT_EQ(inv.keys.size(), c.filter_keys) << c.what << ": asked once";
        EXPECT_EQ(inv.asked.size(), c.take_offs) << c.what << ": asked once";
        if (c.health > 0.0f) {
            EXPECT_FLOAT_EQ(mask->filter_time, 0.0f) << c.what << ": nothing mounted at once";
            EXPECT_FLOAT_EQ(spare->amount_left, 50.0f) << c.what;
            // While a change by the hands is under way filter_change is set, and it is cleared
            // when the spare has been mounted, as the next test shows. In the rows where nobody
            // changes the filter it stays false.
            EXPECT_EQ(mask->filter_change, c.change_on_end) << c.what << ": no breathing meanwhile";
        }
        mask->holder = nullptr;
        spare->item_params = nullptr;
    }
}

TEST(gasmask_rules, aFilterChangeIsTheFiltersDressAndMountsTheSpareAtItsEnd) {
    auto mask = make_probe<gasmask>(gasmask_slot);
    auto spare = make_probe<filter>(filter_slot);
    inventory_item_section s;
    s.u32_params[5] = 600;
    spare->item_params = &s;
    spare->amount_left = 500.0f;
    changing_inventory inv;
    inv.spare = spare.get();
    inv.mask = mask.get();
    // Both items need the same holder: at the end of its dress the filter looks for the mask in
    // the inventory, and the mask looks there for the spare.
    mask->holder = spare->holder = &inv;
    mask->fsm.item_fsm::switch_state(device::st_worn, 1);
    mask->filter_time = 0.0f;
    spare->fsm.item_fsm::switch_state(device::st_off, 1);
    // Only the filter is brought to the hands. With no first-person view its dress ends within
    // this call, and that end is what mounts the spare. The mask was empty, so it takes the full
    // default maximum, and exactly that amount leaves the 500 in the spare.
    spare->hands_enter(0, false);
    EXPECT_EQ(spare->changes, 1u);
    EXPECT_EQ(spare->fsm.state, device::st_worn) << "done after its dress";
    EXPECT_EQ(spare->motions.front(), "dress");
    EXPECT_FLOAT_EQ(mask->filter_time, gasmask::default_max_filter_time) << "the room under the maximum";
    EXPECT_FLOAT_EQ(spare->amount_left, 500.0f - gasmask::default_max_filter_time);
    EXPECT_FALSE(mask->filter_change) << "breathing again";
    EXPECT_EQ(spare->hands_motion, 3u) << "a one-shot use of the hands";
    mask->holder = spare->holder = nullptr;
    spare->item_params = nullptr;
}

// The count is a running total. 29 is the first time below 30 and sounds; 10 is the same spell and
// stays silent; 30 is neither below nor above, so nothing changes; 31 re-arms the warning without
// a sound; 29.5 then gives the second one.
TEST(gasmask_rules, theLowFilterSoundPlaysOnceBelowTheCriticalTimeAndAgainAfterARise) {
    auto mask = make_probe<gasmask>(gasmask_slot);
    gasmask_params block;
    block.own.critical_usage_time = 30.0f;
    block.own.snd_lowfilter = str_shared("snd_lowfilter");
    mask->item_block = &block;
    // At the critical time itself neither warns nor re-arms.
    const struct {
        float time;
        size_t plays;
    } steps[] = {{40.0f, 0}, {29.0f, 1}, {10.0f, 1}, {30.0f, 1}, {31.0f, 1}, {29.5f, 2}};
    for (const auto& k : steps) {
        mask->filter_time = k.time;
        mask->warn_low_filter();
        EXPECT_EQ(mask->sounds.size(), k.plays) << k.time;
    }
    EXPECT_EQ(mask->sounds.back(), "snd_lowfilter");
    mask->item_block = nullptr;
}

// A mask met on the floor by a player who may already carry one, both with the glass's stages 75
// and 50.
struct mask_swap : game_test::factory_fixture {
    std::unique_ptr<uobject, game_test::entity_deleter> player;
    cplayer* p = nullptr;
    gasmask_params block;
    inventory_item_section section;
    probe_ptr<gasmask> floor = make_probe<gasmask>(gasmask_slot);
    probe_ptr<gasmask> own = make_probe<gasmask>(gasmask_slot);
    void SetUp() override {
        factory_fixture::SetUp();
        player.reset(create_entity(make_clsid("PLAYER")));
        p = player ? uobject_cast<cplayer>(player.get()) : nullptr;
        // A fatal failure here leaves SetUp and skips the test body, but TearDown still runs,
        // which is why TearDown checks `p` before it uses the inventory.
        ASSERT_NE(p, nullptr);
        p->use_player_inventory();
        ASSERT_NE(p->get_inventory(), nullptr);
        // The stages are entered by hand from the highest threshold down, the same order that
        // sort_health_sets() produces, since this block does not go through that sort.
        for (const float t : {75.0f, 50.0f}) {
            gasmask_health_set h;
            h.threshold = t;
            block.own.health_sets.push_back(h);
        }
        section.using_action = str_shared("take the mask");
        for (gasmask* m : {floor.get(), own.get()}) {
            m->item_block = &block;
            m->item_params = &section;
        }
        floor->id = 30; // registered
        floor->takeable = 1;
    }
    void TearDown() override {
        // Whichever row ran last may have left the mask carried. It is released before the player
        // is destroyed, so the player's inventory doesn't go while it still lists an item owned by
        // this fixture.
        if (p && own->holder) p->get_inventory()->release_item(own.get(), true);
        floor->item_block = own->item_block = nullptr;
        floor->item_params = own->item_params = nullptr;
        // The player came from the factory, so it goes before the base fixture takes the factory
        // down.
        player.reset();
        factory_fixture::TearDown();
    }
    // Bypasses the pick-up rules like busy_owner::carry(), then sets health and state directly, so
    // no dress runs and even a passing state such as st_dressing can be held still. It adds to the
    // list without looking, so the mask must have been released first.
    void carry_own(float health, uint8_t state) {
        auto* inv = static_cast<player_inventory*>(p->get_inventory());
        inv->items.push_back(own.get());
        own->holder = inv;
        inv->slot_table_valid = 0;
        own->health = health;
        own->fsm.item_fsm::switch_state(state, 0);
    }
};

// Masks are compared by glass stage and not by raw health. Own 60 is in stage 75 and a floor mask
// at 100 has no stage: better. Own 40 is in stage 50 and floor 60 in stage 75: better. Own 60
// against floor 75 are both in stage 75, so it is refused although 75 is more. Floor 40 lies under
// the last threshold and is refused even with no mask carried.
TEST_F(mask_swap, aMaskIsTakenInPlaceOfAWorseOneOnlyAndABrokenOneNever) {
    const struct {
        const char* what;
        float own_health; // below 0: no mask carried
        uint8_t own_state;
        float floor_health;
        uint32_t answer, code;
        bool hint;
    } cases[] = {
        {"no mask of its own", -1.0f, 0, 100.0f, 1, 0, true},
        {"in place of a cracked worn one", 60.0f, device::st_worn, 100.0f, 1, 0, true},
        {"in place of a cracked one put away", 40.0f, device::st_off, 60.0f, 1, 0, true},
        {"no better than the own crack", 60.0f, device::st_worn, 75.0f, 35, 35, false},
        {"the own mask whole", 100.0f, device::st_worn, 100.0f, 35, 35, false},
        {"the own mask on its way on", 60.0f, device::st_dressing, 100.0f, 35, 35, true},
        {"a glass past its last stage", -1.0f, 0, 40.0f, 0, 0, false},
    };
    for (const auto& c : cases) {
        if (own->holder) p->get_inventory()->release_item(own.get(), true);
        if (c.own_health >= 0.0f) carry_own(c.own_health, c.own_state);
        floor->health = c.floor_health;
        // Starts at a value no row expects, so a 0 afterwards shows that the query wrote it and
        // didn't just leave it untouched.
        uint32_t code = 7;
        // Taking the mask answers 1 with code 0. When the own mask stands in the way, both the
        // answer and the code are the 35 passed in; a glass past its last stage gives 0 for both.
        EXPECT_EQ(floor->shell_query(p, 35, code, false, 0xFF), c.answer) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        str_shared first, second;
        // The text does not simply follow the answer: while the own mask is still being put on,
        // the query refuses but the hint is shown, because the own one is cracked and the swap is
        // worth offering.
        floor->use_texts(p, first, second);
        EXPECT_EQ(first.empty() ? "" : first.c_str(), std::string(c.hint ? "take the mask" : "")) << c.what;
    }
}

// In a network game a held use on a lying mask is a take: held through the mask's replace
// interval the mask sends it (and ends the player's wait); a key let go first gives the take up.
TEST_F(mask_swap, aHeldUseTakesTheMaskOnceItsReplaceIntervalPassedAndAnEarlyReleaseGivesItUp) {
    const struct {
        const char* what;
        uint32_t held_ms;
        bool released_early, sent;
    } cases[] = {
        {"held to the end of the interval", 500, false, true},
        {"held past it", 900, false, true},
        {"not yet through it", 499, false, false},
        {"let go before its end", 200, true, false},
    };
    // Saved because the flag is global; the hold path tested here belongs to the network game.
    const uint8_t network_before = g_engine.network;
    g_engine.network = 1;
    block.own.replace_interval = 500;
    for (const auto& c : cases) {
        g_engine.timer.game_ms = 10000;
        p->use_key_down = true;
        // Starting the hold sets both sides of the wait: net_activation on the mask, and the link
        // from the player to the mask it is replacing. Both are checked with fatal checks, as the
        // rows mean nothing without them.
        floor->on_use_start_hold(p);
        ASSERT_TRUE(floor->net_activation) << c.what;
        ASSERT_EQ(p->gasmask_replacing.get<uobject>(), floor.get()) << c.what;
        // The interval is 500 and its end counts as passed: 500 and 900 send the take, 499 does
        // not. The update runs once per row, so the whole hold is judged from this one moment.
        g_engine.timer.game_ms = 10000 + c.held_ms;
        if (c.released_early) p->use_key_down = false;
        p->update_gasmask_replace();
        EXPECT_EQ(!floor->net_activation, c.sent) << c.what << ": the take was sent";
        // The two fields part ways on an early release: the take was not sent, so net_activation
        // is still set, but the player's link is gone. Only a hold that is neither finished nor
        // given up keeps the link alive.
        EXPECT_EQ(p->gasmask_replacing.is_alive(), !c.sent && !c.released_early) << c.what;
        // The row at 499 ms ends with the wait still on, so both sides are reset by hand before
        // the next row starts its own hold.
        p->end_gasmask_replace();
        floor->net_activation = false;
    }
    g_engine.network = network_before;
}

// A press on a lying mask in a network game: the swap travels ahead of the take only when the
// user carries a mask this one is worth taking in place of.
TEST_F(mask_swap, aPressSendsTheSwapAheadOfTheTakeOnlyForAMaskWorthIt) {
    uobject_services* saved = uobject_get_services();
    const struct {
        const char* what;
        float own_health; // below 0: no mask carried
        uint8_t own_state;
        float floor_health;
        std::vector<uint32_t> codes;
        bool floor_off = false; // put down after wear
    } cases[] = {
        {"no mask of its own", -1.0f, 0, 100.0f, {0}},
        {"a cracked one put away", 60.0f, device::st_off, 100.0f, {3, 0}},
        {"a cracked one worn", 40.0f, device::st_worn, 60.0f, {3, 0}},
        {"no better than the own crack", 60.0f, device::st_worn, 75.0f, {0}},
        {"the own one on its way on", 60.0f, device::st_dressing, 100.0f, {0}},
        {"a glass past its last stage", 60.0f, device::st_off, 40.0f, {0}},
        {"a better one switched off", 60.0f, device::st_off, 100.0f, {}, true},
    };
    for (const auto& c : cases) {
        use_recorder session;
        uobject_set_services(&session);
        if (own->holder) p->get_inventory()->release_item(own.get(), true);
        if (c.own_health >= 0.0f) carry_own(c.own_health, c.own_state);
        floor->health = c.floor_health;
        // Set in every row, because the floor mask is shared by them all and would otherwise keep
        // the state of an earlier one.
        floor->fsm.item_fsm::switch_state(c.floor_off ? uint8_t(device::st_off) : item_fsm::state_none, 0);
        floor->use(p);
        EXPECT_EQ(session.codes, c.codes) << c.what;
        uobject_set_services(saved);
    }
}

// Every peer's side of the swap: a worn own mask is taken off through the hands, and the take then
// puts it down where the new one lay and carries the new one once it has gone.
TEST_F(mask_swap, theSwapTakesTheWornMaskOffAndTheTakePutsItDownInTheNewOnesPlace) {
    auto* inv = static_cast<player_inventory*>(p->get_inventory());
    const struct {
        const char* what;
        float floor_health;
        uint8_t pending_after;
    } cases[] = {{"a whole mask", 100.0f, 255}, {"one no better", 75.0f, 1}};
    for (const auto& c : cases) {
        if (own->holder) inv->release_item(own.get(), true);
        carry_own(60.0f, device::st_worn);
        hands_request worn;
        // The worn mask has to show in the hands' requests too, both in the one pushed and in the
        // pending one, since the action changes the pending value rather than the mask's machine.
        worn.gasmask = 1;
        inv->push_request(worn);
        inv->pending.gasmask = 1;
        floor->health = c.floor_health;
        floor->item_action_c(p);
        EXPECT_EQ(inv->pending.gasmask, c.pending_after) << c.what;
    }
    inv->release_item(own.get(), true);
    carry_own(60.0f, device::st_off);
    floor->health = 100.0f;
    // The floor mask gets a position that isn't the origin, so the transform copied into the
    // transfer can be told from a default one.
    floor->world.m[3][0] = 8.0f, floor->world.m[3][2] = 6.35f;
    // The answer is 1 although the new mask is not in the list yet. The take has only been
    // accepted: a transfer for the old mask is waiting, and the new one is listed when the old one
    // has left.
    EXPECT_EQ(inv->take_item(floor.get(), false, false), 1u);
    const auto listed = [&](const inventory_item* i) {
        return std::find(inv->items.begin(), inv->items.end(), i) != inv->items.end();
    };
    EXPECT_FALSE(listed(floor.get())) << "the own mask holds the place until it is down";
    ASSERT_EQ(inv->pending.transfers.size(), 1u);
    EXPECT_EQ(inv->pending.transfers[0].item, own.get());
    EXPECT_EQ(inv->pending.transfers[0].transform.m[3][2], 6.35f) << "down where the new one lay";
    // Releasing the old mask is what completes the take. Note the false here, where the clean-up
    // calls pass true; after it the floor mask is listed and the own one isn't, with no second
    // call to take_item().
    inv->release_item(own.get(), false);
    EXPECT_TRUE(listed(floor.get()));
    EXPECT_FALSE(listed(own.get()));
    inv->release_item(floor.get(), true);
}

// The stage found is the lowest threshold that is not below the health. 60 is under 75 alone and
// gives 75; 25.5 is under both 75 and 50 and gives 50; exactly 50 gives 50. Above 75 there is no
// stage, and 0 still gives the last one, 5.
TEST(gasmask_glass, theStageIsTheHighestThresholdTheHealthIsAtOrUnderAndNoneWithoutStages) {
    u_vector<gasmask_health_set> sets;
    EXPECT_EQ(gasmask_section::find_health_set(sets, 10.0f), nullptr) << "an empty list gives no stage";
    // Entered out of order on purpose of the next step: sort_health_sets() has to bring them to
    // 75, 50, 25, 5, highest first, before a stage can be looked up.
    for (const float t : {25.0f, 75.0f, 50.0f, 5.0f}) {
        gasmask_health_set h;
        h.threshold = t;
        sets.push_back(h);
    }
    gasmask_section::sort_health_sets(sets);
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_EQ(sets[0].threshold, 75.0f);
    EXPECT_EQ(sets[3].threshold, 5.0f);
    const struct {
        float health, stage; // -1: none
    } cases[] = {{100.0f, -1.0f}, {75.0f, 75.0f}, {60.0f, 75.0f}, {50.0f, 50.0f},
                 {25.5f, 50.0f},  {25.0f, 25.0f}, {5.0f, 5.0f},   {0.0f, 5.0f}};
    for (const auto& c : cases) {
        const gasmask_health_set* h = gasmask_section::find_health_set(sets, c.health);
        EXPECT_EQ(h ? h->threshold : -1.0f, c.stage) << c.health;
    }
}

// The health decides first and the place second. With one stage at 50, health 80 is above it and
// shows the indoor or outdoor pair; health 50 or 1 shows the stage's pair in either place. Without
// stages even health 10 gives the ordinary glass.
TEST(gasmask_glass, aCrackedStageShowsItsOwnPairElseTheIndoorOrOutdoorGlass) {
    gasmask_section s;
    s.indoor_glass = str_shared("in");
    s.indoor_glass_dist = str_shared("in_d");
    s.outdoor_glass = str_shared("out");
    s.outdoor_glass_dist = str_shared("out_d");
    const struct {
        bool staged, indoor;
        float health;
        const char *base, *dist;
    } cases[] = {{false, false, 10.0f, "out", "out_d"}, {false, true, 10.0f, "in", "in_d"},
                 {true, false, 80.0f, "out", "out_d"},  {true, true, 80.0f, "in", "in_d"},
                 {true, false, 50.0f, "dis", "dif"},    {true, true, 1.0f, "dis", "dif"}};
    for (const auto& c : cases) {
        s.health_sets.free();
        if (c.staged) {
            gasmask_health_set h;
            h.threshold = 50.0f;
            // Base and distortion come crosswise from the stage's pair.
            h.texture_dis = str_shared("dis");
            h.texture_dif = str_shared("dif");
            s.health_sets.push_back(h);
        }
        const gasmask_section::glass g = gasmask_section::select_glass(s, c.indoor, c.health);
        EXPECT_STREQ(g.base.c_str(), c.base) << c.staged << c.indoor << " at " << c.health;
        EXPECT_STREQ(g.dist.c_str(), c.dist) << c.staged << c.indoor << " at " << c.health;
    }
}

// The first-person model wears the crack of the stage the health is in: a stage whose bone the
// model lacks shows the first stage's above its threshold, else the last's; bones of no stage are
// never touched, and a mask without stages leaves the model alone.
TEST(gasmask_glass, theModelShowsOnlyTheCrackBoneOfTheHealthsStage) {
    ref_ptr<skeleton> k{new skeleton};
    // The root comes first and so has index 0, which the other three bones name as their parent.
    // "strap" belongs to no stage and is there to show that such a bone is left alone.
    for (const char* b : {"root", "crack_0", "crack_2", "strap"})
        ASSERT_TRUE(k->add_bone(str_shared(b), std::string(b) == "root" ? bone_none : 0, matrix::identity()));
    skeleton_instance model(k.get());
    const uint16_t crack0 = model.find_bone_id(str_shared("crack_0"));
    const uint16_t crack2 = model.find_bone_id(str_shared("crack_2"));
    const uint16_t strap = model.find_bone_id(str_shared("strap"));
    gasmask_section s;
    // Run before any stage is added: with an empty list the call must return without hiding a
    // bone, and both cracks are still visible.
    gasmask::show_crash_bones(s, model, 0.1f);
    EXPECT_TRUE(model.bone_visible(crack0) && model.bone_visible(crack2)) << "no stages, no change";
    // After sorting, the order is 0.8 with crack_0, 0.5 with a bone the model lacks, and 0.2 with
    // crack_2. So "first" below means crack_0 and "last" means crack_2. The stage with the missing
    // bone sits in the middle, where it needs the fallback.
    for (auto [threshold, bone] :
         {std::pair{0.5f, "missing"}, std::pair{0.8f, "crack_0"}, std::pair{0.2f, "crack_2"}}) {
        gasmask_health_set h;
        h.threshold = threshold;
        h.crash_bone = str_shared(bone);
        s.health_sets.push_back(h);
    }
    gasmask_section::sort_health_sets(s.health_sets);
    const struct {
        float health;
        bool crack0, crack2;
    } cases[] = {
        {0.4f, false, true}, // the stage's bone is missing: under the first threshold, the last's
        {1.0f, true, false}, // above every stage: the first's
        {0.2f, false, true}, {0.6f, true, false}, {0.8f, true, false},
    };
    // One model serves all rows, so each call must also show again what an earlier one hid: 0.4
    // hides crack_0, and the next row, 1.0, needs it back and crack_2 gone.
    for (const auto& c : cases) {
        gasmask::show_crash_bones(s, model, c.health);
        EXPECT_EQ(model.bone_visible(crack0), c.crack0) << c.health;
        EXPECT_EQ(model.bone_visible(crack2), c.crack2) << c.health;
        EXPECT_TRUE(model.bone_visible(strap)) << c.health;
    }
}

TEST(gasmask_glass, aHitWearsTheMaskButNeverBreaksItAtOnce) {
    const struct {
        float health, power, after;
    } cases[] = {{0.5f, 0.2f, 0.3f}, {0.5f, 0.5f, 0.01f}, {0.5f, 3.0f, 0.01f}};
    for (const auto& c : cases) {
        auto mask = make_probe<gasmask>(gasmask_slot);
        mask->health = c.health;
        hit_desc h;
        h.power = c.power;
        mask->hit(h);
        EXPECT_NEAR(mask->health, c.after, 1e-5f) << c.health << " hit by " << c.power;
        EXPECT_GT(mask->health, 0.0f);
    }
}

// Health goes 90, 70, 60, 40, 30. At 70 the stage 75 is entered and sounds; 60 is the same stage
// and silent; 40 enters stage 50 and sounds; 30 stays in it. The sound depends on a change of
// stage, not on the force of the hit.
TEST(gasmask_glass, eachNewStageAHitReachesSoundsOnce) {
    auto mask = make_probe<gasmask>(gasmask_slot);
    gasmask_params block;
    for (const auto& [t, snd] : {std::pair{75.0f, "crack75"}, std::pair{50.0f, "crack50"}}) {
        gasmask_health_set h;
        h.threshold = t;
        h.sound = str_shared(snd);
        block.own.health_sets.push_back(h);
    }
    mask->item_block = &block;
    mask->health = 100.0f;
    const struct {
        float power;
        size_t sounds;
    } hits[] = {{10.0f, 0}, {20.0f, 1}, {10.0f, 1}, {20.0f, 2}, {10.0f, 2}};
    for (const auto& k : hits) {
        hit_desc h;
        h.power = k.power;
        mask->hit(h);
        EXPECT_EQ(mask->sounds.size(), k.sounds) << "at health " << mask->health;
    }
    EXPECT_EQ(mask->sounds, (std::vector<std::string>{"crack75", "crack50"}));
    mask->item_block = nullptr;
}

// The curve runs in straight pieces through (300, 0), (120, 0.3), (30, 0.7) and (0, 1). 210 is
// halfway along the first and gives 0.15; 75 is halfway along the second and gives 0.5. Usage
// rises as the time runs down.
TEST(gasmask_picture, theUsageFollowsTheCurveOverTheFilterTimeUnlessOverridden) {
    auto mask = make_probe<gasmask>(gasmask_slot);
    gasmask_params block;
    block.own.max_filter_time = 300;
    block.own.mid_usage_time = 120.0f;
    block.own.mid_usage_value = 0.3f;
    block.own.critical_usage_time = 30.0f;
    block.own.critical_usage_value = 0.7f;
    mask->item_block = &block;
    // A negative value turns the override off, so the curve is used. Any test of the curve has to
    // set it, and 0.4 further down replaces the curve's result altogether.
    mask->config_fp32[3] = -1.0f;
    const struct {
        float time, usage;
    } cases[] = {{300.0f, 0.0f}, {210.0f, 0.15f}, {120.0f, 0.3f}, {75.0f, 0.5f}, {30.0f, 0.7f}, {0.0f, 1.0f}};
    for (const auto& c : cases) {
        mask->filter_time = c.time;
        EXPECT_NEAR(mask->usage_value(), c.usage, 1e-5f) << c.time;
    }
    mask->config_fp32[3] = 0.4f;
    EXPECT_FLOAT_EQ(mask->usage_value(), 0.4f) << "the override";
    // A curve whose points coincide gives a value, not a division by nothing.
    mask->config_fp32[3] = -1.0f;
    // Both inner points are moved to time 0, where the curve also ends, so the pieces between them
    // have no length. With the filter time at 0 too, an unguarded interpolation would be 0 / 0.
    block.own.mid_usage_time = block.own.critical_usage_time = 0.0f;
    mask->filter_time = 0.0f;
    EXPECT_TRUE(std::isfinite(mask->usage_value()));
    mask->item_block = nullptr;
}

// The sum is held between 0 and the capacity of 100: 10 - 50 gives 0 and 90 + 30 gives 100. A time
// that is not a number empties the stock and is not stored; had it been stored, the comparison
// would fail, as NaN equals nothing.
TEST(filter_stock, addedTimeStaysWithinNothingAndTheCapacity) {
    auto f = make_probe<filter>(filter_slot);
    inventory_item_section s;
    s.u32_params[5] = 100;
    f->item_params = &s;
    const struct {
        float start, add, after;
    } cases[] = {
        {10.0f, -50.0f, 0.0f}, {10.0f, 30.0f, 40.0f}, {90.0f, 30.0f, 100.0f}, {10.0f, std::nanf(""), 0.0f}};
    for (const auto& c : cases) {
        f->amount_left = c.start;
        f->add_time(c.add);
        EXPECT_EQ(f->amount_left, c.after) << c.start << " + " << c.add;
    }
    f->item_params = nullptr;
}

// The order of the limits matters. The timer times the factor is first raised to at least 60, then
// cut to the room, and a negative room counts as none: 25 * 2 = 50 becomes 60, but 600 into a room
// of 100 gives 100 and into 0 gives 0. A NaN timer falls to the 60.
TEST(filter_stock, aPickedUpFilterGivesAtLeastAMinuteButNoMoreThanTheRoomLeft) {
    const struct {
        float timer, factor, room, given;
    } cases[] = {{600.0f, 1.0f, 1000.0f, 600.0f}, {10.0f, 1.0f, 1000.0f, 60.0f},
                 {25.0f, 2.0f, 1000.0f, 60.0f},   {600.0f, 0.5f, 1000.0f, 300.0f},
                 {600.0f, 1.0f, 100.0f, 100.0f},  {600.0f, 1.0f, 0.0f, 0.0f},
                 {600.0f, 1.0f, -5.0f, 0.0f},     {std::nanf(""), 1.0f, 1000.0f, 60.0f}};
    for (const auto& c : cases)
        EXPECT_EQ(filter::time_given(c.timer, c.factor, c.room), c.given)
            << c.timer << " s at " << c.factor << " into " << c.room << " s of room";
    // Without a stock the filter's own capacity is the room: less than a minute of it refuses.
    auto f = make_probe<filter>(filter_slot);
    inventory_item_section s;
    f->item_params = &s;
    // 60 itself is enough: a capacity of 59 refuses the taker, 60 doesn't.
    for (const auto& c : {std::pair{59u, true}, std::pair{60u, false}, std::pair{3000u, false}}) {
        s.u32_params[5] = c.first;
        EXPECT_EQ(f->refuses_taker(nullptr), c.second) << "capacity " << c.first;
    }
    f->item_params = nullptr;
}

// For mask 0b101 there are two ampoules, so an even draw takes the first, bit 0, and an odd one
// the second, bit 2; the largest draws, 32766 and 32767, follow the same rule. The result is a bit
// index from 0. Bits above the five are not ampoules: 0b100000 is as empty as 0.
TEST(medkit_ampoules, theInjectionPicksAPresentAmpouleAndMergesFillTheLowestFreeOnes) {
    // The n-th present ampoule from bit 0 for a draw r: (r mod count) + 1.
    const struct {
        uint32_t mask, r, picked;
    } picks[] = {
        {0b101u, 0, 0},   {0b101u, 1, 2},   {0b101u, 32766, 0},          {0b101u, 32767, 2},
        {0b10000u, 7, 4}, {0b11111u, 3, 3}, {0u, 5, medkit::no_ampoule}, {0b100000u, 5, medkit::no_ampoule}};
    for (const auto& c : picks)
        EXPECT_EQ(medkit::pick_ampoule(c.mask, c.r), c.picked) << std::hex << c.mask << " draw " << c.r;
    const struct {
        uint32_t mask, n, after;
    } fills[] = {{0b00011u, 3, 0b11111u},
                 {0b00011u, 5, 0b11111u},
                 {0b00101u, 1, 0b00111u},
                 {0u, 2, 0b11u},
                 {0b11111u, 2, 0b11111u}};
    // New ampoules go into the lowest gaps first, so 0b00101 plus one fills bit 1. Whatever
    // doesn't fit in the five places is dropped: 0b00011 plus 3 and plus 5 both end full.
    for (const auto& c : fills)
        EXPECT_EQ(medkit::fill_ampoules(c.mask, c.n), c.after) << std::hex << c.mask << " + " << c.n;
    // Another holder spends the highest of a kit filled from bit 0; an empty kit spends none.
    const struct {
        uint32_t mask, spent;
    } highs[] = {{0b00111u, 2}, {0b11111u, 4}, {0b10000u, 0}, {0u, medkit::no_ampoule}};
    // The result is the number of ampoules less one, not the position of the top bit. 0b00111
    // gives 2 either way, but 0b10000 holds a single ampoule and gives 0.
    for (const auto& c : highs)
        EXPECT_EQ(medkit::highest_filled(c.mask), c.spent) << std::hex << c.mask;
    const struct {
        uint32_t n;
        float factor;
        uint32_t given;
    } scales[] = {{1, 2.0f, 2}, {1, 0.25f, 1},         {3, 1.0f, 3},
                  {0, 2.0f, 0}, {1, std::nanf(""), 1}, {5, 2.0f, 5}};
    // A kit that had something gives at least one: 1 at 0.25 stays 1, and so does 1 at NaN. None
    // stays none at any factor, and 5 at 2 is held to the five places.
    for (const auto& c : scales)
        EXPECT_EQ(medkit::scaled_ampoules(c.n, c.factor), c.given) << c.n << " at " << c.factor;
    auto kit = make_probe<medkit>(medkit_slot);
    // set_count() fills from bit 0 and stops at five: 7 gives 0x1F and is then read back as 5, 3
    // gives 0x7.
    for (const auto& c : {std::pair{7u, 0x1Fu}, std::pair{3u, 0x7u}, std::pair{0u, 0u}}) {
        kit->set_count(c.first);
        EXPECT_EQ(kit->ampoule_mask, c.second) << c.first;
        EXPECT_EQ(kit->get_count(), c.first < 5 ? c.first : 5u);
    }
}

// Two ampoules, two full uses. Each one must end with the count down by one, no ampoule marked as
// in use and the kit switched off again, so that the next activate() starts from the same place.
// The third try is refused because the kit is empty.
TEST(medkit_use, eachInjectionHealsOnceAndSpendsItsAmpouleAndAnEmptyKitIsNeitherUsedNorTaken) {
    auto kit = make_probe<medkit>(medkit_slot);
    medkit_params block;
    block.own.anim = str_shared("inject");
    block.own.event_heal = str_shared("heal");
    kit->item_block = &block;
    kit->set_count(2);
    EXPECT_FALSE(kit->refuses_taker(nullptr));
    for (uint32_t left : {1u, 0u}) {
        ASSERT_TRUE(kit->activate()) << left;
        // The heal event comes once, whatever the motion tells.
        kit->on_hud_motion_event(str_shared("heal"), 0.0f);
        // The motion may already have ended by itself, as there is no first-person view to play
        // it. Only a kit still in the dress step is told the end, so the end isn't reported twice.
        if (kit->fsm.state == device::st_dressing) kit->on_anim_end(kit->last_motion, 0);
        EXPECT_EQ(kit->get_count(), left);
        EXPECT_EQ(kit->used_ampoule, medkit::no_ampoule);
        EXPECT_EQ(kit->fsm.state, device::st_off);
    }
    EXPECT_EQ(kit->heals, 2u);
    std::vector<std::string> injections;
    // The probe also records requests that found no motion as empty strings. They are left out
    // here, and what remains must be one injection for each use.
    for (const std::string& m : kit->motions)
        if (!m.empty()) injections.push_back(m);
    EXPECT_EQ(injections, (std::vector<std::string>{"inject", "inject"}))
        << "the variant in the record's bounds";
    EXPECT_FALSE(kit->activate()) << "empty";
    EXPECT_TRUE(kit->refuses_taker(nullptr));
    kit->spend_ampoule();
    EXPECT_EQ(kit->ampoule_mask, 0u) << "an empty kit spends nothing";
    kit->item_block = nullptr;
}

// A charger worn in hand, with its class's stroke and border.
struct charger_fixture : ::testing::Test {
    // charge_step is set both in the class's block and on the charger itself. With it at 1, a
    // stroke adds 0.1 in the tests below, and the warning border sits at 0.2.
    probe_ptr<charger> c = make_probe<charger>(charger_slot);
    charger_params block;
    void SetUp() override {
        block.own.charge_step = 1.0f;
        block.own.low_battery_border = 0.2f;
        c->item_block = &block;
        c->charge_step = 1.0f;
        c->fsm.item_fsm::switch_state(device::st_worn, 0);
    }
    void TearDown() override { c->item_block = nullptr; }
};

// A stroke's end adds 0.1 and caps at 1. From 0.95 the charger is full: pumping ends, the machine
// goes back to worn and the needle jumps to 1. From 0.5 and 0 it stays in pumping and the needle
// keeps its preset 0.3. In each case the buffer turns to draining.
TEST_F(charger_fixture, aStrokeAddsItsChargeAndAFullChargerEndsPumpingWithTheHandleUp) {
    // The stroke's end, in the middle of pumping.
    const struct {
        float from, after;
        uint8_t state;
        float needle;
    } ends[] = {{0.95f, 1.0f, device::st_worn, 1.0f},
                {0.5f, 0.6f, charger::st_pumping, 0.3f},
                {0.0f, 0.1f, charger::st_pumping, 0.3f}};
    for (const auto& k : ends) {
        c->fsm.item_fsm::switch_state(charger::st_pumping, 0);
        c->charge = k.from;
        c->needle = 0.3f;
        c->pending_charge = 0.0f;
        c->pump_step();
        EXPECT_NEAR(c->charge, k.after, 1e-5f) << k.from;
        EXPECT_EQ(c->fsm.state, k.state) << k.from;
        EXPECT_EQ(c->needle, k.needle) << k.from;
        EXPECT_EQ(c->pump_speed, charger::drain_speed);
    }
    // The stroke input pumps while there is room for one more, and is taken either way.
    const struct { float from, after; } presses[] = {{0.5f, 0.6f}, {0.85f, 0.95f}, {0.95f, 0.95f}};
    for (const auto& k : presses) {
        c->fsm.item_fsm::switch_state(device::st_worn, 0);
        c->charge = k.from;
        c->pending_charge = 0.0f;
        EXPECT_TRUE(c->on_input(charger::input_pump, true));
        EXPECT_NEAR(c->charge, k.after, 1e-5f) << k.from;
        EXPECT_EQ(c->fsm.state, device::st_worn) << "the stroke has ended";
    }
    EXPECT_FALSE(c->on_input(charger::input_pump, false)) << "a release pumps nothing";
}

// The charge falls 0.25, 0.15, 0.10, 0. The notice comes at 0.15, the first value below 0.2, and
// not again further down. A spend of 5 stops at 0.
TEST_F(charger_fixture, aDischargeBelowTheBorderWarnsOnceAndPumpingAboveItRearms) {
    c->charge = 0.3f;
    const struct {
        float amount;
        uint32_t warnings;
    } spends[] = {{0.05f, 0}, {0.1f, 1}, {0.05f, 1}, {5.0f, 1}};
    for (const auto& k : spends) {
        c->discharge(k.amount, 1.0f, true);
        EXPECT_EQ(c->low_battery_notices, k.warnings) << "down to " << c->charge;
    }
    EXPECT_EQ(c->charge, 0.0f) << "never below empty";
    c->discharge(0.1f, 1.0f, false);
    EXPECT_EQ(c->charge, 0.0f) << "only a player spends";
    // Three strokes from empty bring back 0.3, which is over the border and so re-arms the notice;
    // spending 0.2 then goes to 0.1 and gives the second one.
    for (int i = 0; i < 3; ++i)
        c->on_input(charger::input_pump, true);
    EXPECT_NEAR(c->charge, 0.3f, 1e-5f);
    c->discharge(0.2f, 1.0f, true);
    EXPECT_EQ(c->low_battery_notices, 2u) << "rearmed above the border";
}

// The rows fix the rates and the limits: a stroke fills 0.05 in 100 ms and stops at 0.1, draining
// takes 0.03 in 100 ms and stops at 0. From 0.01, a full second of draining would go far below
// zero without the lower limit.
TEST_F(charger_fixture, thePumpBufferFillsInAStrokeDrainsAfterAndStaysInItsBounds) {
    const struct {
        float speed, from;
        uint32_t ms;
        float after;
    } cases[] = {{charger::stroke_speed, 0.0f, 100, 0.05f},
                 {charger::stroke_speed, 0.05f, 1000, 0.1f},
                 {charger::drain_speed, 0.1f, 100, 0.07f},
                 {charger::drain_speed, 0.01f, 1000, 0.0f}};
    for (const auto& k : cases) {
        c->pump_speed = k.speed;
        c->pending_charge = k.from;
        const uint32_t start = g_engine.timer.game_ms;
        // Kept off 0 even when the game clock reads 0. The clock is then set from this value and
        // not from `start`, so the time that passes is exactly k.ms in either case.
        c->last_pump_update_ms = start ? start : 1;
        g_engine.timer.game_ms = c->last_pump_update_ms + k.ms;
        c->update_post(0);
        g_engine.timer.game_ms = start;
        EXPECT_NEAR(c->pending_charge, k.after, 1e-5f) << k.speed << " from " << k.from << " over " << k.ms;
    }
}

// Held, the meter follows the key: in on the press, out on the release. With toggle_meter a press
// turns it over and the release changes nothing. All inputs are answered as taken, also the
// releases that have no effect.
TEST_F(charger_fixture, theMeterComesInAndOutWithTheShowInputOrTogglesWithItsOption) {
    const struct {
        bool toggle;
        std::vector<std::pair<bool, uint8_t>> steps; // pressed, the state after
    } cases[] = {
        {false, {{true, charger::st_meter}, {false, device::st_worn}}},
        {true,
         {{true, charger::st_meter},
          {false, charger::st_meter},
          {true, device::st_worn},
          {false, device::st_worn}}},
    };
    for (const auto& k : cases) {
        c->fsm.item_fsm::switch_state(device::st_worn, 0);
        c->toggle_meter = k.toggle;
        for (const auto& [pressed, state] : k.steps) {
            EXPECT_TRUE(c->on_input(charger::input_meter, pressed));
            EXPECT_EQ(c->fsm.state, state)
                << (k.toggle ? "toggle, " : "held, ") << (pressed ? "press" : "release");
        }
    }
}

TEST_F(charger_fixture, theHandsTakeItOutAndPutItAwayAndItsKeysComeThroughItsMachine) {
    c->fsm.item_fsm::switch_state(device::st_off, 0);
    c->charge = 0.5f;
    c->hands_enter(0, false);
    EXPECT_EQ(c->fsm.state, device::st_worn) << "no motion to wait for";
    EXPECT_EQ(c->hands_report_due, g_engine.timer.game_ms) << "the hands hear of it at once";
    // The machine passes the held keys on: fire pressed is a stroke, the charger key's press is
    // not the charger's, its release puts it away.
    item_fsm& m = *c->item_state_machine();
    EXPECT_FALSE(m.on_input(charger::input_pump, 2u, 0)) << "a release";
    EXPECT_TRUE(m.on_input(charger::input_pump, 1u, 0));
    EXPECT_NEAR(c->charge, 0.6f, 1e-5f);
    // The press of the put-away key is refused and leaves the charger worn; acting on it already
    // would put the charger away with the very press that may have brought it out. The release is
    // what counts.
    EXPECT_FALSE(m.on_input(charger::input_put_away, 1u, 0));
    EXPECT_EQ(c->fsm.state, device::st_worn);
    EXPECT_TRUE(m.on_input(charger::input_put_away, 2u, 0));
    EXPECT_EQ(c->fsm.state, device::st_off);
    c->hands_enter(0, false);
    c->hands_report_due = 0;
    c->hands_leave();
    EXPECT_EQ(c->fsm.state, device::st_off);
    EXPECT_EQ(c->needle, 0.0f) << "the handle down";
    EXPECT_EQ(c->hands_report_due, g_engine.timer.game_ms);
}

// A full charger in the hand of a holder that stands where the test puts it; its first-person
// model there or not.
struct idle_charger final : probe<charger> {
    explicit idle_charger(uint8_t k) : probe<charger>(k) {}
    // Replaces the test for a loaded first-person model by a flag, so one row can do without it
    // while the others need no real model.
    bool has_hud_visual() const override { return shown; }
    bool shown = true;
};

// The destructor cuts the links to the block and the holder before any member goes. The holder is
// declared after the charger and is destroyed before it, so the parent link could not be left in
// place.
struct long_idle_scene {
    charger_params block;
    std::unique_ptr<idle_charger, game_test::entity_deleter> c{game_new<idle_charger>(16, charger_slot)};
    std::unique_ptr<test_entity, game_test::entity_deleter> holder{game_new<test_entity>(16)};
    explicit long_idle_scene(float wait_s, float charge) {
        block.own.charge_step = 1.0f;
        block.own.anim_idle_long_prefix = str_shared("idle_long");
        block.own.time_before_long_idle = wait_s;
        c->parent.set_object(static_cast<uobject*>(holder.get()));
        c->item_block = &block;
        c->charge_step = 1.0f;
        c->charge = charge;
        c->fsm.item_fsm::switch_state(device::st_worn, 0);
    }
    ~long_idle_scene() {
        c->item_block = nullptr;
        c->parent.reset();
    }
};

// The wait is 2 s and each frame adds 1 s: four frames are enough, one is not. The other rows run
// six frames, well past the time, so what stops them is the one condition that differs: a charge
// with room for a stroke, no model, or a holder that moved, by as little as 0.01 a frame.
TEST(charger_long_idle, aFullChargerHeldStillPlaysItsLongIdleOnceItsTimeHasPassed) {
    const struct {
        const char* what;
        float charge;
        bool shown, moving;
        uint32_t frames;
        bool plays;
    } cases[] = {{"still past its time", 1.0f, true, false, 4, true},
                 {"still, not yet its time", 1.0f, true, false, 1, false},
                 {"room for another stroke", 0.5f, true, false, 6, false},
                 {"no first-person model", 1.0f, false, false, 6, false},
                 {"a holder on the move", 1.0f, true, true, 6, false}};
    for (const auto& k : cases) {
        long_idle_scene s(2.0f, k.charge);
        s.c->shown = k.shown;
        for (uint32_t f = 0; f < k.frames; ++f) {
            if (k.moving) s.holder->world.m[3][0] += 0.01f;
            s.c->update_long_idle(1000);
        }
        EXPECT_EQ(s.c->long_idle_playing, k.plays) << k.what;
        EXPECT_EQ(s.c->long_idle_motion.empty() ? "" : s.c->long_idle_motion.c_str(),
                  std::string(k.plays ? "idle_long" : ""))
            << k.what;
    }
}

// The three ways to end it differ in what follows. When the motion ends or the holder steps, the
// idle has to be asked for again; when a stroke starts, the pumping has its own motion, and an
// idle would cut into it.
TEST(charger_long_idle, theLongIdleEndsAtItsMotionsEndOnAStepOrAStrokeAndTheIdleComesBack) {
    const struct {
        const char* what;
        std::function<void(idle_charger&, test_entity&)> end;
        bool idle_again;
    } cases[] = {
        {"its motion ends", [](idle_charger& c, test_entity&) { c.on_anim_end(c.long_idle_motion, 0); },
         true},
        {"the holder steps",
         [](idle_charger& c, test_entity& h) {
             h.world.m[3][2] += 0.5f;
             c.update_long_idle(16);
         },
         true},
        {"a stroke starts",
         [](idle_charger& c, test_entity&) {
             c.charge = 0.5f;
             c.fsm.item_fsm::switch_state(charger::st_pumping, 0);
             c.update_long_idle(16);
         },
         false},
    };
    for (const auto& k : cases) {
        long_idle_scene s(1.0f, 1.0f);
        // Runs until the long idle starts and no longer, so the action under test meets it freshly
        // begun; three seconds are the limit for a wait of one.
        for (int f = 0; f < 3 && !s.c->long_idle_playing; ++f)
            s.c->update_long_idle(1000);
        ASSERT_TRUE(s.c->long_idle_playing) << k.what;
        s.c->motions.clear();
        k.end(*s.c, *s.holder);
        EXPECT_FALSE(s.c->long_idle_playing) << k.what;
        // Builds a list of one "idle" or of none, so a second idle request would fail as well as a
        // missing one.
        EXPECT_EQ(s.c->motions, std::vector<std::string>(k.idle_again ? 1 : 0, "idle")) << k.what;
        // The wait starts over: a full second still again before the next.
        s.c->fsm.item_fsm::switch_state(device::st_worn, 0);
        s.c->charge = 1.0f;
        s.c->update_long_idle(500);
        EXPECT_FALSE(s.c->long_idle_playing) << k.what;
    }
}

} // namespace

// Night-vision goggles worn by no one (so their effects are the viewer's), with the class's two
// thresholds and its light.
struct nightvision_fixture : ::testing::Test {
    // The queue is installed as the global instance in SetUp and the earlier one put back in
    // TearDown. `saved` is taken while the fixture is constructed, before SetUp replaces the
    // instance.
    probe_ptr<nightvision> nv = make_probe<nightvision>(nightvision_slot);
    nightvision_params block;
    void SetUp() override {
        block.own.threshold_warning = 0.2f;
        block.own.threshold_off = 0.05f;
        block.own.snd_lowbat = str_shared("snd_lowbat");
        block.own.light_brightness = 1.5f;
        block.own.light_range = 24.0f;
        nv->item_block = &block;
        nv->create_light();
        delayed_call_queue::set_instance(&queue);
    }
    void TearDown() override {
        nv->item_block = nullptr;
        delayed_call_queue::set_instance(saved);
    }
    // Also false when there is no light at all, so it can be asked after destroy().
    bool lit() const { return nv->light && nv->light->params.enabled(); }
    // The switch asked for, and the millisecond it waits run.
    void switch_now(bool on) {
        // request_switch() only queues the change, for a millisecond later. Running the queue as
        // if two had passed carries it out without moving the game clock.
        nv->request_switch(on);
        queue.run_due(g_engine.timer.game_ms + 2);
    }
    delayed_call_queue queue;
    delayed_call_queue* saved = delayed_call_queue::instance();
};

// Low and dead mean strictly below: 0.2 is not low and 0.05 is not dead. The sound needs low
// without dead. Falling straight to 0.01 is silent and does not use the warning up, so the rise to
// 0.15, still low, sounds. NaN counts as both low and dead.
TEST_F(nightvision_fixture, theThresholdsAreStrictAndTheLowBatterySoundPlaysOncePerLowSpell) {
    const struct {
        float level;
        bool low, dead;
        size_t plays;
    } steps[] = {
        {0.5f, false, false, 0}, {0.2f, false, false, 0}, // at the warning: not low
        {0.19f, true, false, 1}, {0.1f, true, false, 1},  // staying low: once
        {0.05f, true, false, 1},                          // at the cut-off: not dead
        {0.04f, true, true, 1},  {0.3f, false, false, 1}, // risen to both: rearmed
        {0.01f, true, true, 1},                           // under both at once: no sound
        {0.15f, true, false, 2}, {NAN, true, true, 2},
    };
    for (const auto& k : steps) {
        nv->set_power_level(k.level);
        EXPECT_EQ(nv->is_low(), k.low) << k.level;
        EXPECT_EQ(nv->is_dead(), k.dead) << k.level;
        EXPECT_EQ(nv->sounds.size(), k.plays) << k.level;
    }
    EXPECT_EQ(nv->sounds.back(), "snd_lowbat");
}

// The switch and the light are two things: is_on() is what the user asked for, the light also
// needs power. The light is therefore worked out again on every change of power, and neither
// losing nor regaining it touches the switch.
TEST_F(nightvision_fixture, losingPowerDarkensTheLightButKeepsItOnAndPowerBackRelightsIt) {
    nv->set_power_level(0.8f);
    switch_now(true);
    EXPECT_TRUE(nv->is_on());
    ASSERT_TRUE(lit());
    EXPECT_FLOAT_EQ(nv->light->params.colour.y, 1.5f);
    EXPECT_FLOAT_EQ(nv->light->params.range, 24.0f);
    nv->set_power_level(0.01f);
    EXPECT_TRUE(nv->is_on()) << "the switch stays on";
    EXPECT_FALSE(lit());
    nv->set_power_level(0.5f);
    EXPECT_TRUE(lit());
    // Switched off and on again with no power: on, told, but dark.
    switch_now(false);
    EXPECT_FALSE(lit());
    nv->set_power_level(0.0f);
    switch_now(true);
    EXPECT_TRUE(nv->is_on());
    EXPECT_FALSE(lit());
    nv->set_power_level(0.3f);
    EXPECT_TRUE(lit()) << "power back lights a device switched on in the dark";
}

namespace {
// Runs the given save into a memory buffer through a keyed archive and returns the buffer.
// finish() must come before the bytes are read, since it completes the archive. The readers below
// work on the bytes of this storage, and the tests keep it alive beside them.
storage_ref saved_with(const std::function<void(archive_stream&)>& write) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
    write(*w);
    w->finish();
    return st;
}

ref_ptr<archive_stream> reading(const storage_ref& st) {
    return archive_reader_create({}, st->bytes(), st->content_length());
}
} // namespace

// Passing steps are not resumed: a device saved while dressing comes back worn and one saved while
// removing comes back off, since the motion that would end the step is gone. State 7 settles to
// worn as well. The others, including no state yet, come back as they were.
TEST(device_save, theMachinesStateComesBackWithAStepUnderWayKeptAsItsEnd) {
    const struct {
        uint8_t saved, loaded;
    } cases[] = {{device::st_worn, device::st_worn},
                 {device::st_dressing, device::st_worn},
                 {device::st_removing, device::st_off},
                 {device::st_off, device::st_off},
                 {7, device::st_worn},
                 {device::st_action, device::st_action},
                 {item_fsm::state_none, item_fsm::state_none}};
    for (const auto& c : cases) {
        auto from = make_probe<device>();
        from->fsm.item_fsm::switch_state(c.saved, 0);
        const storage_ref st = saved_with([&](archive_stream& w) { from->save_state(w); });
        auto to = make_probe<device>();
        ref_ptr<archive_stream> r = reading(st);
        ASSERT_TRUE(to->load_state(*r, 1)) << int(c.saved);
        // The load must use up exactly what the save wrote; a rest would mean that the two no
        // longer agree on the keys.
        EXPECT_EQ(r->bytes_left(0), 0u) << int(c.saved);
        EXPECT_EQ(to->fsm.state, c.loaded) << int(c.saved);
        EXPECT_FALSE(to->fsm.busy) << "a settled state is never busy";
    }
}

TEST(device_save, anOlderSaveLeavesTheDeviceAsMadeAndADamagedStateIsIgnored) {
    auto from = make_probe<nightvision>(nightvision_slot);
    // Saved before devices kept their state: the item's keys alone.
    const storage_ref old = saved_with([&](archive_stream& w) { from->inventory_item::save_state(w); });
    auto to = make_probe<nightvision>(nightvision_slot);
    to->fsm.item_fsm::switch_state(device::st_off, 0);
    ref_ptr<archive_stream> r = reading(old);
    ASSERT_TRUE(to->load_state(*r, 1));
    EXPECT_EQ(to->fsm.state, device::st_off);
    EXPECT_FALSE(to->is_on());
    // A state no device has: told, the machine kept, the flags still taken.
    const storage_ref bad = saved_with([&](archive_stream& w) {
        from->inventory_item::save_state(w);
        uint8_t s = 200;
        uint32_t flags = uint32_t(nightvision::nv_on);
        io(w, "_device_state", s);
        io(w, "_device_flags", flags);
    });
    test_support::log_recorder log;
    r = reading(bad);
    ASSERT_TRUE(to->load_state(*r, 1));
    EXPECT_EQ(to->fsm.state, device::st_off);
    EXPECT_TRUE(to->is_on());
    EXPECT_TRUE(log.contains("saved state 200 unknown"));
    // Cut inside the device's keys: a failed load, never a read past the end.
    const storage_ref whole = saved_with([&](archive_stream& w) { from->save_state(w); });
    // Takes 1 to 11 bytes off the end, so the cut falls at different places in the last keys.
    // Every one of these loads must fail; a half-read set of flags may not pass for a good one.
    for (uint32_t cut = 1; cut < 12; ++cut) {
        ref_ptr<archive_stream> c = archive_reader_create({}, whole->bytes(), whole->content_length() - cut);
        auto third = make_probe<nightvision>(nightvision_slot);
        EXPECT_FALSE(third->load_state(*c, 1)) << cut;
    }
}

// The level 0.1 lies between the cut-off of 0.05 and the warning at 0.2, so the goggles are low
// and still have power. Both the switch and the low mark must survive the save. The light doesn't
// come back with the load: relight_due holds it until the first update.
TEST_F(nightvision_fixture, gogglesSwitchedOnAtASaveComeBackOnAndLightOnceWorn) {
    nv->set_power_level(0.1f); // low, with power
    switch_now(true);
    ASSERT_TRUE(lit());
    nv->fsm.item_fsm::switch_state(device::st_worn, 0);
    const storage_ref st = saved_with([&](archive_stream& w) { nv->save_state(w); });
    auto to = make_probe<nightvision>(nightvision_slot);
    to->item_block = &block;
    to->create_light();
    ref_ptr<archive_stream> r = reading(st);
    ASSERT_TRUE(to->load_state(*r, 1));
    EXPECT_TRUE(to->is_on());
    EXPECT_TRUE(to->is_low());
    EXPECT_FALSE(to->is_dead());
    EXPECT_EQ(to->fsm.state, device::st_worn);
    EXPECT_FALSE(to->light->params.enabled()) << "dark until the wearer is back";
    // The warning was heard before the save: not again for the same low spell.
    to->set_power_level(0.1f);
    EXPECT_TRUE(to->sounds.empty());
    to->update_post(16);
    EXPECT_TRUE(to->light->params.enabled()) << "lit at the first update with its wearer";
    EXPECT_FALSE(to->relight_due);
    to->item_block = nullptr;
    // Off at the save: off after the load, nothing to light.
    switch_now(false);
    const storage_ref off = saved_with([&](archive_stream& w) { nv->save_state(w); });
    auto dark = make_probe<nightvision>(nightvision_slot);
    r = reading(off);
    ASSERT_TRUE(dark->load_state(*r, 1));
    EXPECT_FALSE(dark->is_on());
    EXPECT_FALSE(dark->relight_due);
}

// A request for a given state and a turn-over are separate entries and each is queued at most
// once: two requests and two turn-overs leave 2. A new request also removes a waiting turn-over,
// so the state asked for last is the one that comes out.
TEST_F(nightvision_fixture, twoQuickRequestsLeaveOneSwitchQueuedAndDestroyTakesItAway) {
    nv->request_switch(true);
    nv->request_switch(true);
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_FALSE(nv->is_on()) << "a millisecond later";
    // Turned over twice within the millisecond: one turn-over beside the state asked for.
    nv->item_activate();
    nv->item_activate();
    EXPECT_EQ(queue.size(), 2u);
    nv->destroy();
    EXPECT_EQ(queue.size(), 0u) << "nothing left to run on a destroyed device";
    // The state asked for takes the place of a turn-over queued before it.
    nv->item_activate();
    nv->item_deactivate();
    EXPECT_EQ(queue.size(), 1u);
    queue.run_due(g_engine.timer.game_ms + 2);
    EXPECT_FALSE(nv->is_on());
}

namespace {
void* make_track_player(uint32_t class_id, uint32_t) {
    // Makes the one class the camera manager needs for its tracks and answers null for any other
    // id.
    return class_id == make_clsid("CAM_TRACK") ? game_new<camera_track_player>(16) : nullptr;
}
} // namespace

// The goggles' fades over the game's camera tracks: the four of the record, the idle one looping.
struct nightvision_fades : nightvision_fixture {
    // The base fixture comes first, for the block and the queue. Then the record's names, the
    // library and the global hooks are set; TearDown undoes them in the opposite order.
    void SetUp() override {
        nightvision_fixture::SetUp();
        nightvision_section& k = block.own;
        k.camera_track_idle = str_shared("nv_idle");
        k.camera_track_fade_in = str_shared("nv_in");
        k.camera_track_fade_out = str_shared("nv_out");
        k.camera_track_fade_out_quick = str_shared("nv_quick");
        k.event_activate = str_shared("ev_on");
        k.event_deactivate = str_shared("ev_off");
        k.event_hud_drop = str_shared("ev_drop");
        std::vector<str_shared> names = {k.camera_track_idle, k.camera_track_fade_in, k.camera_track_fade_out,
                                         k.camera_track_fade_out_quick};
        // The library keeps its code order.
        std::sort(names.begin(), names.end(),
                  [](const str_shared& a, const str_shared& b) { return a.crc() < b.crc(); });
        // The entries go in by ascending code of their names, with the same code as their key. The
        // idle track alone is looped, so it goes on playing while the three fades end after one
        // second.
        for (const str_shared& n : names) {
            camera_track_entry e;
            e.track.name = n;
            e.key = n.crc();
            e.track.time_end = 1.0f;
            e.track.flags = n == k.camera_track_idle ? camera_track_looped : 0;
            ASSERT_NE(lib.append_by_swap(e), nullptr);
        }
        cams.set_library(&lib);
        saved_create = g_engine.object_create_cb;
        g_engine.object_create_cb = &make_track_player;
        saved_game = g_game;
        g_game = &game;
        game.records.cameras = &cams;
    }
    void TearDown() override {
        // The tracks are stopped while the game and the camera records are still in place, as an
        // ending track may call back into the goggles.
        cams.stop_all();
        game.records.cameras = nullptr;
        g_game = saved_game;
        g_engine.object_create_cb = saved_create;
        nightvision_fixture::TearDown();
    }
    bool playing(const char* name) { return cams.find_playing(str_shared(name)) != nullptr; }
    // Long enough for every track that ends to end, and its end to be told.
    void play_out() {
        // Five seconds in quarter steps. The tracks last one second, and the small steps let a
        // fade end, its callback run and the idle track that follows start, all within one call.
        for (int i = 0; i < 20; ++i)
            cams.update(0.25f);
    }
    camera_track_library lib;
    camera_manager cams;
    cgame game;
    cgame* saved_game = nullptr;
    void* (*saved_create)(uint32_t, uint32_t) = nullptr;
};

// Losing power darkens at once and plays the quick fade; getting it back plays the fade-in and
// lights the goggles only when that has ended. The callback at the fade's end has to look at the
// power as it is then, because it may have been lost again meanwhile.
TEST_F(nightvision_fades, aPowerLossFadesOutQuickKeepingTheSwitchAndPowerBackLightsAtTheFadesEnd) {
    nv->set_power_level(0.8f);
    switch_now(true);
    ASSERT_TRUE(lit());
    EXPECT_TRUE(playing("nv_idle")) << "the silent switch starts the idle track";
    nv->set_power_level(0.01f);
    EXPECT_TRUE(nv->is_on());
    EXPECT_FALSE(lit());
    EXPECT_TRUE(playing("nv_quick"));
    EXPECT_FALSE(playing("nv_idle"));
    nv->set_power_level(0.5f);
    EXPECT_TRUE(playing("nv_in"));
    EXPECT_FALSE(lit()) << "dark until the fade has ended";
    play_out();
    EXPECT_TRUE(lit());
    EXPECT_TRUE(playing("nv_idle"));
    // Power lost and back, then lost again before the fade-in ends: its end lights nothing.
    nv->set_power_level(0.01f);
    nv->set_power_level(0.5f);
    nv->set_power_level(0.01f);
    play_out();
    EXPECT_FALSE(lit());
    EXPECT_TRUE(nv->is_on());
    // A fade under way when the goggles go calls nothing back.
    nv->set_power_level(0.5f);
    // The fade-in must really be under way, or the silence after destroy() would prove nothing.
    ASSERT_TRUE(playing("nv_in"));
    nv->destroy();
    play_out();
    EXPECT_FALSE(lit());
}

// Switching on takes effect at the start of the fade, but the light waits for its end. Switching
// off is immediate for both. is_on() is thus true for a while with the goggles still dark, and
// code that needs the light must not go by the switch.
TEST_F(nightvision_fades, theToggleAndTheMotionEventsSwitchOverTheFades) {
    nv->set_power_level(0.8f);
    nv->toggle_fade();
    EXPECT_TRUE(nv->is_on()) << "on as the fade starts";
    EXPECT_TRUE(playing("nv_in"));
    EXPECT_FALSE(lit());
    play_out();
    EXPECT_TRUE(lit());
    nv->toggle_fade();
    EXPECT_FALSE(nv->is_on());
    EXPECT_FALSE(lit());
    EXPECT_TRUE(playing("nv_out"));
    EXPECT_FALSE(playing("nv_idle"));
    // The two events work against their names: the deactivate event switches on with a fade-in,
    // the activate event switches off and darkens at once. Swapping them to match the names would
    // turn the goggles the wrong way.
    nv->on_hud_motion_event(str_shared("ev_off"), 0.0f);
    EXPECT_TRUE(nv->is_on()) << "the deactivate event fades in";
    play_out();
    EXPECT_TRUE(lit());
    nv->on_hud_motion_event(str_shared("ev_on"), 0.0f);
    EXPECT_FALSE(nv->is_on()) << "the activate event fades out";
    EXPECT_FALSE(lit());
    nv->fsm.item_fsm::switch_state(7, 1);
    nv->on_hud_motion_event(str_shared("ev_drop"), 0.0f);
    EXPECT_EQ(nv->fsm.state, 3u) << "the drop event ends the switch worn";
    // Switched on with no power: on over the fade, but its end lights nothing.
    nv->set_power_level(0.0f);
    nv->toggle_fade();
    play_out();
    EXPECT_TRUE(nv->is_on());
    EXPECT_FALSE(lit());
}

// The lighter's motion events: its start and stop events are its own (and do nothing without a
// player holding it), its idle event is taken and goes no further, every other one reaches the
// device (here: the dress sound of a device dressed by its event).
TEST(lighter_events, theLightersOwnEventsStopHereAndTheRestReachTheDevice) {
    const struct {
        const char* event;
        bool reaches_device;
    } cases[] = {{"no_hud_idle", false}, {"start_wick", false}, {"stop_wick", false}, {"other", true}};
    for (const auto& c : cases) {
        auto l = make_probe<lighter>(lighter_slot);
        lighter_params block;
        block.own.present = true;
        block.own.start_wick = str_shared("start_wick");
        block.own.stop_wick = str_shared("stop_wick");
        block.own.no_hud_idle = str_shared("no_hud_idle");
        l->item_block = &block;
        l->wick.create(&block.own.wick);
        l->k_.dress_by_event = true;
        // The device's dress event is given the same name as the event sent. If the lighter passes
        // the event on, the device answers with its dress sound; if it keeps it, there is no
        // sound. That is how the test sees where the event went.
        l->k_.event_dress = str_shared(c.event);
        l->on_hud_motion_event(str_shared(c.event), 0.0f);
        EXPECT_EQ(!l->sounds.empty(), c.reaches_device) << c.event;
        EXPECT_FALSE(l->wick.is_lit()) << "no player holds it: " << c.event;
        EXPECT_EQ(l->swallowed_events, std::string(c.event) == "no_hud_idle" ? 1u : 0u);
        // The way lean is the holder's to give again every frame.
        l->wick.has_way = true;
        l->update_post(0);
        EXPECT_FALSE(l->wick.has_way);
        l->item_block = nullptr;
    }
}

// The charger's first-person item over the game's camera tracks: the record's stroke and meter
// tracks, each played as the one "charger_track".
struct charger_tracks : ::testing::Test {
    probe_ptr<charger> c = make_probe<charger>(charger_slot);
    charger_params block;
    camera_track_library lib;
    camera_manager cams;
    cgame game;
    cgame* saved_game = nullptr;
    void* (*saved_create)(uint32_t, uint32_t) = nullptr;
    charger_hud_item* hud = nullptr;
    void SetUp() override {
        charger_section& k = block.own;
        k.charge_step = 1.0f;
        k.camera_track_pump_fast = str_shared("c_pump");
        k.camera_track_time_in = str_shared("c_in");
        k.camera_track_time_out = str_shared("c_out");
        k.camera_track_time_idle = str_shared("c_idle");
        k.anim_pump_fast = str_shared("pump");
        k.anim_time_in = str_shared("meter_in");
        k.anim_time_out = str_shared("meter_out");
        k.anim_time_idle = str_shared("meter_idle");
        std::vector<str_shared> names = {k.camera_track_pump_fast, k.camera_track_time_in,
                                         k.camera_track_time_out, k.camera_track_time_idle};
        // As in the goggles' fixture, the library wants its entries by ascending code of the name.
        std::sort(names.begin(), names.end(),
                  [](const str_shared& a, const str_shared& b) { return a.crc() < b.crc(); });
        for (const str_shared& n : names) {
            camera_track_entry e;
            e.track.name = n;
            e.key = n.crc();
            e.track.time_end = 1.0f;
            ASSERT_NE(lib.append_by_swap(e), nullptr);
        }
        cams.set_library(&lib);
        saved_create = g_engine.object_create_cb;
        g_engine.object_create_cb = &make_track_player;
        saved_game = g_game;
        g_game = &game;
        game.records.cameras = &cams;
        c->item_block = &block;
        c->charge_step = 1.0f;
        c->fsm.item_fsm::switch_state(device::st_worn, 0);
        // The first-person item is made by hand and needs three links: back to the charger, to the
        // record that names its tracks, and from the animation part, which holds it from then on.
        // `hud` is a plain pointer beside that and is of no use once the visual has been reset.
        hud = game_new<charger_hud_item>(16, nullptr);
        hud->owner_link = c->get_self_ref();
        hud->own = &block.own;
        c->anim.visual.assign(hud);
    }
    void TearDown() override {
        // The model goes first, while the camera manager and the game are still reachable, because
        // it stops its track on the way out.
        c->anim.visual.reset();
        cams.stop_all();
        game.records.cameras = nullptr;
        g_game = saved_game;
        g_engine.object_create_cb = saved_create;
        c->item_block = nullptr;
    }
    // The track playing as the charger's, by the library's name ("" when none plays).
    std::string charger_track() {
        // All the charger's tracks play under one shared name, so finding that name tells only
        // that one is playing. Which one it is has to be read from the library track behind the
        // player.
        const camera_track_player* t = cams.find_playing(charger_hud_item::track_name());
        return t && t->track ? t->track->name.c_str() : "";
    }
};

// Setting the charge and a stroke's end each count one splash and start the stroke's track; the
// second start replaces the first under the shared name. The charge goes from 0.3 to 0.4 with the
// stroke, and the discharge after it adds no splash.
TEST_F(charger_tracks, eachChangeOfTheChargeShiversTheNeedleAndPlaysTheStrokesTrack) {
    c->set_voltage(0.3f);
    EXPECT_EQ(hud->splashes, 1u);
    EXPECT_EQ(charger_track(), "c_pump");
    EXPECT_EQ(cams.find_playing(str_shared("c_pump")), nullptr) << "known only as the charger's track";
    // A stroke's end splashes again: one charger track, started over.
    c->fsm.item_fsm::switch_state(charger::st_pumping, 0);
    c->pump_step();
    EXPECT_EQ(hud->splashes, 2u);
    EXPECT_NEAR(c->charge, 0.4f, 1e-6f);
    EXPECT_EQ(charger_track(), "c_pump");
    // A discharge moves the needle but plays nothing.
    c->discharge(0.1f, 1.0f, true);
    EXPECT_EQ(hud->splashes, 2u);
}

// The rows build on each other: each sequence meets the track left by the one before it. "idle"
// has to stop "c_out", and the empty name has to stop the "c_in" started again just before it, so
// an unknown sequence is not the same as no call.
TEST_F(charger_tracks, theRecordsSequencesStartTheirTracksAndAnyOtherStopsIt) {
    const struct {
        const char* sequence;
        const char* track;
    } cases[] = {{"pump", "c_pump"},
                 {"meter_in", "c_in"},
                 {"meter_idle", "c_idle"},
                 {"meter_out", "c_out"},
                 {"idle", ""},
                 {"meter_in", "c_in"},
                 {"", ""}};
    for (const auto& k : cases) {
        hud->on_sequence_start(str_shared(k.sequence));
        EXPECT_EQ(charger_track(), k.track) << "sequence '" << k.sequence << "'";
    }
    // The model going away takes the track with it.
    hud->on_sequence_start(str_shared("meter_in"));
    hud->destroy_visual();
    EXPECT_EQ(charger_track(), "");
}
