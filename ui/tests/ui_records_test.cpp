// The UI manager's accessors and menu property store, the string table's storage, the control
// size, the sprite slot and the HUD's model root transform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "animation/skeleton/skeleton.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/memory/global_heap.h"
#include "platform/window/window.h"
#include "ui/controls/ui_control.h"
#include "ui/controls/ui_sprite.h"
#include "ui/hud/hud_manager.h"
#include "ui/hud/model_root_xform.h"
#include "core/containers/u_vector.h"
#include "ui/manager/menu_net_props.h"
#include "ui/manager/ui_manager.h"
#include "ui/menus/ui_menu.h"
#include "ui/text/stable.h"
#include "urender/device/camera_math.h"

namespace {

// ---- UI manager ----------------------------------------------------------------------------------

TEST(ui_manager, theDefaultMenuIsTheOneNamedDefaultExactly) {
    // Without a current menu the answer is no, not a failure.
    ui_manager m;
    EXPECT_FALSE(m.is_default_menu());
    ui_menu menu;
    m.set_current_menu(&menu);
    struct name_case {
        const char* name;
        bool is_default;
    };
    // The comparison is exact and minds upper and lower case. The menu is renamed after it was
    // made current, so the manager has to look at the menu's name at each query and not at one
    // remembered earlier.
    for (const name_case& c :
         {name_case{"default", true}, name_case{"Default", false}, name_case{"main", false}}) {
        menu.menu_name = c.name;
        EXPECT_EQ(m.is_default_menu(), c.is_default) << c.name;
    }
    EXPECT_FALSE(m.is_current_menu_type_7());
    menu.menu_type = 7;
    EXPECT_TRUE(m.is_current_menu_type_7());
}

uint32_t three_props() {
    return 3;
}
// The value differs from the index, so a lookup that returned the id itself would show: property 1
// reads as 11.
uint32_t prop_value(uint32_t i) {
    return 10 + i;
}
// Two classes of eight keys each. Class 0 has keys on both sides of the three properties' range,
// while class 1 starts with key 2, which is inside it.
const uint32_t g_class_keys[2][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {2, 0, 0, 0, 0, 0, 0, 0}};
uint32_t two_classes() {
    return 2;
}
const uint32_t* class_record(uint32_t i) {
    return g_class_keys[i];
}

// Only the count and the values are replaced; the slot, network and sending calls keep the
// behaviour of the base class.
struct test_props final : menu_net_props::property_source {
    uint32_t property_count() override { return three_props(); }
    uint32_t property_value(uint32_t i) override { return prop_value(i); }
};

struct test_classes final : ui_manager::class_records {
    uint32_t class_count() override { return two_classes(); }
    // The leading :: is needed: without it the name finds this method and the call recurses
    // without end.
    const uint32_t* class_record(uint32_t i) override { return ::class_record(i); }
};

// The sources are installed for the whole process, not for one manager. Each install returns the
// previous source, and TearDown puts it back while the fixture's own objects still exist, so later
// tests are not left with a dangling pointer.
struct props_fixture : ::testing::Test {
    test_props props;
    test_classes classes;
    menu_net_props::property_source* saved = nullptr;
    ui_manager::class_records* saved_classes = nullptr;
    void SetUp() override {
        saved = menu_net_props::install_source(&props);
        saved_classes = ui_manager::install_level_classes(&classes);
    }
    void TearDown() override {
        menu_net_props::install_source(saved);
        ui_manager::install_level_classes(saved_classes);
    }
};

TEST_F(props_fixture, getReadsTheChangeThenThePropertyArrayThenZeroAndWatchKeepsOneRecord) {
    ui_manager m;
    // Nothing has been set, so the value comes from the property source: 10 + 1. Id 3 is the first
    // one past its three properties and reads as 0.
    EXPECT_EQ(m.menu_prop(1), 11u);
    EXPECT_EQ(m.menu_prop(3), 0u) << "outside the property array";
    EXPECT_EQ(m.watched_menu_prop(1), 0xFFFFFFFFu) << "never remembered";
    m.set_menu_prop(1, 5);
    // A second set of the same id overwrites its pending change instead of adding another, so one
    // record with the value 6 remains.
    m.set_menu_prop(1, 6);
    ASSERT_EQ(m.menu_props.changes().size(), 1);
    EXPECT_EQ(m.menu_props.changes()[0].value, 6u);
    EXPECT_EQ(m.menu_props.changes()[0].dirty, 1u);
    EXPECT_EQ(m.menu_prop(1), 6u);
    // Watching remembers the value of this moment, 6. Watching again after the set to 9 updates
    // the same record, so the list still has one entry, now holding 9.
    m.watch_menu_prop(1);
    m.set_menu_prop(1, 9);
    m.watch_menu_prop(1);
    EXPECT_EQ(m.menu_props.watched_records().size(), 1);
    EXPECT_EQ(m.watched_menu_prop(1), 9u);
    m.send_menu_props();
    // The capacity is checked rather than the size, since a list that was merely emptied would
    // keep its storage. The watched value is kept apart from the changes and outlives the send.
    EXPECT_EQ(m.menu_props.changes().capacity(), 0) << "send frees the changes";
    EXPECT_EQ(m.watched_menu_prop(1), 9u);
}

// A session as the properties see it: a slot, whether the network runs, and what leaves.
struct session_props final : menu_net_props::property_source {
    uint32_t slot = 2;
    bool running = true;
    uint32_t values[3] = {10, 11, 12};
    std::vector<std::string> calls;
    uint32_t property_count() override { return 3; }
    uint32_t property_value(uint32_t i) override { return values[i]; }
    uint32_t own_slot() override { return slot; }
    bool network_running() override { return running; }
    // Every write is logged, but only ids 0 to 2 have a place in the array. A write to id 5
    // therefore shows in the log alone, while one to id 1 is what a later read returns.
    void write_own(uint32_t id, uint32_t value) override {
        calls.push_back("write " + std::to_string(id) + "=" + std::to_string(value));
        if (id < 3) values[id] = value;
    }
    // The whole batch becomes one log entry, so the number of sends and the order of the pairs
    // inside a send are both checked.
    void send_changes(const id_value* pairs, uint32_t count) override {
        std::string line = "send";
        for (uint32_t i = 0; i < count; ++i)
            line += " " + std::to_string(pairs[i].id) + "=" + std::to_string(pairs[i].value);
        calls.push_back(line);
    }
    // This only logs and leaves the values alone, so after a host's send property 1 still reads 11
    // here.
    void set_host_prop(const char* owner, uint32_t id, uint32_t value) override {
        calls.push_back(std::string(owner) + " " + std::to_string(id) + "=" + std::to_string(value));
    }
};

struct send_case {
    const char* what;
    uint32_t slot;
    bool running;
    std::vector<std::string> calls;
};

TEST(menu_net_props, sendWritesAClientsSlotAndSendsTheChangesSortedOrSetsTheHostsPlayer) {
    // Writes to the own slot follow the order in which the ids were first set, 5 before 1, while
    // the batch for the network is sorted by id. Slot 0 takes the host's path and neither writes
    // its own slot nor sends a batch.
    const send_case cases[] = {
        {"client in a running session", 2, true, {"write 5=3", "write 1=7", "send 1=7 5=3"}},
        {"client without the network", 2, false, {"write 5=3", "write 1=7"}},
        {"no slot", 0xFFFFFFFFu, false, {"write 5=3", "write 1=7"}},
        {"host", 0, true, {"menu_net_props 5=3", "menu_net_props 1=7"}},
    };
    for (const send_case& c : cases) {
        session_props s;
        s.slot = c.slot;
        s.running = c.running;
        menu_net_props::property_source* saved = menu_net_props::install_source(&s);
        {
            // The inner block ends the store's life while its source is still installed; only then
            // is the previous source put back.
            menu_net_props p;
            p.send();
            EXPECT_TRUE(s.calls.empty()) << c.what << ": nothing pending sends nothing";
            EXPECT_EQ(p.set(5, 1), 1u);
            p.set(1, 7);
            // Id 5 was pending with 1. It takes the new value 3 but keeps its place ahead of id 1,
            // which is why the logs start with 5=3.
            p.set(5, 3);
            EXPECT_EQ(p.get(1), 7u) << c.what << ": the pending value before the slot's";
            p.send();
            EXPECT_EQ(s.calls, c.calls) << c.what;
            EXPECT_TRUE(p.changes().empty());
            // With the change gone the read falls through to the source. A client gets 7, because
            // the send wrote it to the slot; the host gets 11, because its send went elsewhere.
            EXPECT_EQ(p.get(1), s.values[1]) << c.what << ": after the send the slot's value";
        }
        menu_net_props::install_source(saved);
    }
}

// Turns a list into text such as "2=5 4=0 ", so one comparison covers length, order and values,
// and a failure prints both lists.
std::string pairs_of(const id_value* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += std::to_string(p[i].id) + "=" + std::to_string(p[i].value) + " ";
    return out;
}

// The merge writes its result into the second list, so merged is what second has to hold
// afterwards.
struct merge_case {
    const char* what;
    std::vector<id_value> first, second, merged;
};

TEST(menu_net_props, theMergeSortsKeepsTheFirstOfAnIdAndPrefersTheFirstList) {
    // The first list may be unsorted and repeat an id: of 9=1 and 9=2 the earlier 9=1 stays. Where
    // both lists have an id the first one wins, so 1=10 replaces 1=99. Each second list here is
    // already in rising id order with no repeats, and the cases cover nothing else for it.
    const merge_case cases[] = {
        {"into an empty list", {{9, 1}, {2, 5}, {9, 2}, {4, 0}}, {}, {{2, 5}, {4, 0}, {9, 1}}},
        {"equal ids: the first list's entry",
         {{3, 30}, {1, 10}},
         {{1, 99}, {2, 20}, {3, 99}, {8, 80}},
         {{1, 10}, {2, 20}, {3, 30}, {8, 80}}},
        {"an empty first list", {}, {{4, 4}}, {{4, 4}}},
    };
    for (const merge_case& c : cases) {
        u_vector<id_value> first, second;
        for (const id_value& p : c.first)
            first.push_back(p);
        for (const id_value& p : c.second)
            second.push_back(p);
        ASSERT_TRUE(id_value_list::merge(first, second)) << c.what;
        EXPECT_EQ(pairs_of(second.data(), second.size()), pairs_of(c.merged.data(), c.merged.size()))
            << c.what;
    }
}

TEST_F(props_fixture, classPropertiesReadTheLevelsKeyAndOutOfRangeIsKeyAllOnes) {
    ui_manager m;
    struct class_case {
        uint32_t class_index, sub_index, key;
    };
    // The key found for a class and sub index is then read as a property id. Class 0, sub 0 gives
    // key 1 and value 11; class 0, sub 7 gives key 8, which is past the three properties and reads
    // 0. Sub index 8 and class 2 are just out of range.
    for (const class_case& c : {class_case{0, 0, 1}, class_case{0, 7, 8}, class_case{1, 0, 2},
                                class_case{0, 8, 0xFFFFFFFFu}, class_case{2, 0, 0xFFFFFFFFu}}) {
        EXPECT_EQ(ui_manager::level_key(c.class_index, c.sub_index), c.key);
        EXPECT_EQ(m.class_menu_prop(c.class_index, c.sub_index), c.key < 3 ? 10 + c.key : 0u);
    }
    // Sub index 9 has no key, yet the change is stored under the all-ones key. Any other pair out
    // of range resolves to the same key and reads this value, as class 1, sub 8 does below.
    m.set_class_menu_prop(0, 9, 4);
    ASSERT_EQ(m.menu_props.changes().size(), 1);
    EXPECT_EQ(m.menu_props.changes()[0].key, 0xFFFFFFFFu);
    EXPECT_EQ(m.class_menu_prop(1, 8), 4u) << "key 0xFFFFFFFF is looked up like any other";
}

TEST(ui_manager, keyboardSettingsGiveTheRepeatTimesAndTheDoubleClickIsTheSystems) {
    struct timing_case {
        uint32_t delay, speed, delay_ms, interval_ms;
    };
    // The delay steps by 250 ms from 250 at setting 0, so 3 gives 1000. The interval falls evenly
    // from 400 ms at speed 0 to 30 at speed 31: for 15 it is 400 - 15 * 370 / 31, or 221.
    for (const timing_case& c :
         {timing_case{1, 31, 500, 30}, timing_case{0, 0, 250, 400}, timing_case{3, 15, 1000, 221}}) {
        const plat::window::keyboard_settings k{c.delay, c.speed};
        plat::window::set_keyboard_settings(&k);
        plat::window::set_double_click_ms(420);
        ui_manager m;
        EXPECT_EQ(m.key_repeat_delay(), c.delay_ms);
        EXPECT_EQ(m.key_repeat_interval(), c.interval_ms);
        EXPECT_EQ(m.double_click_time(), 420u);
    }
    // The settings belong to the window code, not to a manager, and the last pointer given was to
    // a local of the loop. Null takes it away, and the double-click time is set again so that
    // later tests do not see 420.
    plat::window::set_keyboard_settings(nullptr);
    plat::window::set_double_click_ms(500);
}

TEST(ui_manager, respawnSwitchesAndTheNicknameVariableRegisteredOnceAndNeverSaved) {
    ui_manager a;
    // Arming touches only the armed switch; the request is set by hand below to show that clearing
    // takes back both.
    a.arm_respawn_request();
    EXPECT_EQ(a.respawn_armed, 1);
    a.respawn_request = 1;
    a.clear_respawn_request();
    EXPECT_EQ(a.respawn_armed, 0);
    EXPECT_EQ(a.respawn_request, 0);
    EXPECT_EQ(a.respawn_flag(), 0);

    // A second manager is made while the first still exists, so the console variable has to cope
    // with being registered again.
    ui_manager b;
    cmd_base* c = console::instance()->find("show_user_nickname");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->flags & cmd_save, 0);
    // The variable is static and shared by all managers: the console writes it without naming one,
    // and b's setter changes the same value. The test leaves it at 0.
    console::instance()->execute("show_user_nickname on");
    EXPECT_EQ(ui_manager::show_user_nickname, 1);
    EXPECT_EQ(console::instance()->save_text().find("show_user_nickname"), std::string::npos);
    b.set_show_user_nickname(0);
    EXPECT_EQ(ui_manager::show_user_nickname, 0);
}

// The respawn countdown's terms: a countdown turning active starts the purchase count again and
// takes back an allowance; a block counts only while a request is armed.
TEST(ui_manager, theRespawnCountdownsTermsAreStoredAndItsStartResetsThePurchases) {
    ui_manager m;
    // These start values differ from the expected ones for the counter and the allowance, so the
    // reset has to be done by the call.
    m.respawn_blocked = false;
    m.respawn_counter = 3;
    m.respawn_allowed = 1;
    m.respawn_setup(4000, true, false, true, true, 40, 10.0f, 1, 0.5f, false, 5000);
    EXPECT_FALSE(m.respawn_blocked) << "not armed";
    EXPECT_EQ(m.respawn_counter, 0u);
    EXPECT_EQ(m.respawn_allowed, 0);
    EXPECT_EQ(m.respawn_delay, 4000u);
    EXPECT_EQ(m.respawn_duration, 5000u);
    EXPECT_EQ(m.respawn_base, 40u);
    EXPECT_TRUE(m.respawn_buyable);
    EXPECT_FLOAT_EQ(m.respawn_rate, 0.5f);
    // The first call left the countdown active, so this one is no new start and the 2 has to
    // survive. Arming beforehand is what lets the block take effect this time.
    m.respawn_counter = 2;
    m.arm_respawn_request();
    m.respawn_setup(3000, true, false, true, false, 40, 10.0f, 1, 0.5f, true, 5000);
    EXPECT_EQ(m.respawn_counter, 2u) << "still active: the count stays";
    EXPECT_TRUE(m.respawn_blocked);
    EXPECT_TRUE(m.respawn_proportional);
}

// ---- string table --------------------------------------------------------------------------------

TEST(stable, aNewTableIsEmptyAndAnUnloadedOneFreesOnlyItsBlock) {
    stable* t = stable::create();
    ASSERT_NE(t, nullptr);
    for (uint32_t i = 0; i < stable::bucket_count; ++i)
        ASSERT_EQ(t->bucket(i), nullptr);
    EXPECT_TRUE(t->name_handle().is_null());
    EXPECT_TRUE(t->chars().empty());
    EXPECT_EQ(t->block_count(), 0u);
    // The count is read right before the destroy, so the one call counted is the release of the
    // table's own block. A table without entries has no other blocks to free.
    const uint64_t calls = global_heap::calls_on_this_thread();
    stable::destroy(t);
    EXPECT_EQ(global_heap::calls_on_this_thread(), calls + 1);
}

TEST(stable, entriesComeInBlocksOf256ARefillKeepsThemAndClearMakesNoHeapCall) {
    stable* t = stable::create();
    ASSERT_NE(t, nullptr);
    std::vector<str_shared> keys;
    // The keys and the text are made before any counting and stay referenced throughout, so
    // dropping the table's references never frees a string and adds no heap call to the counts.
    for (int i = 0; i < 257; ++i)
        keys.emplace_back(("stable_key_" + std::to_string(i)).c_str());
    const str_shared text("a text");
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(t->set(keys[i], text));
    EXPECT_EQ(t->block_count(), 1u);
    ASSERT_TRUE(t->set(keys[256], text));
    EXPECT_EQ(t->block_count(), 2u) << "the 257th entry adds a block";
    int32_t found = 0;
    EXPECT_EQ(t->lookup(keys[100], found), text);
    EXPECT_EQ(found, 1);

    // Each of the 257 entries holds a reference to the same text, so clearing has to give back
    // exactly 257.
    const int32_t refs = text.entry()->count.load();
    const uint64_t calls = global_heap::calls_on_this_thread();
    t->clear();
    EXPECT_EQ(global_heap::calls_on_this_thread(), calls);
    EXPECT_EQ(text.entry()->count.load(), refs - 257);
    // After a clear the key is still a valid string but has no entry; the found flag tells a
    // missing entry from one with empty text.
    t->lookup(keys[100], found);
    EXPECT_EQ(found, 0);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(t->set(keys[i], text));
    EXPECT_EQ(t->block_count(), 2u) << "a refill keeps the blocks";
    stable::destroy(t);
    // The ten entries of the refill took ten references, and the destroy has returned them too, so
    // the count is back where the clear left it.
    EXPECT_EQ(text.entry()->count.load(), refs - 257);
}

// ---- controls and HUD ----------------------------------------------------------------------------

TEST(ui_control, getSizeWritesWidthThenHeight) {
    ui_control c;
    c.set_size(200.0f, 40.0f);
    // The result is read back through plain floats to check the order in memory, width first. The
    // call also returns the pointer it was given.
    float pair[2] = {0.0f, 0.0f};
    vec2f* out = reinterpret_cast<vec2f*>(pair);
    EXPECT_EQ(c.get_size(out), out);
    EXPECT_EQ(pair[0], 200.0f);
    EXPECT_EQ(pair[1], 40.0f);
}

TEST(ui_sprite, destroyingAnEmptySlotDoesNothingAndAFullOneIsCleared) {
    ui_sprite* slot = nullptr;
    const uint64_t calls = global_heap::calls_on_this_thread();
    // The slot is passed by address so that the call can null the caller's pointer, as the second
    // half checks. An empty slot must not reach the heap.
    ui_sprite_destroy(&slot);
    EXPECT_EQ(global_heap::calls_on_this_thread(), calls);
    slot = ui_sprite_create();
    ASSERT_NE(slot, nullptr);
    ui_sprite_destroy(&slot);
    EXPECT_EQ(slot, nullptr);
}

static_assert(std::is_base_of_v<ihud_manager, hud_manager>, "the HUD manager implements its interface");

// The offset stands in the last row, so vectors are rows and in matrix_mul(a, b) the left matrix
// applies first.
matrix translation(float x, float y, float z) {
    matrix m = matrix::identity();
    m[3][0] = x;
    m[3][1] = y;
    m[3][2] = z;
    return m;
}

// Turns about z by a radians first and applies base afterwards, so the offset of base is not
// rotated.
matrix turned_z(float a, const matrix& base) {
    matrix r = matrix::identity();
    r[0][0] = std::cos(a);
    r[0][1] = std::sin(a);
    r[1][0] = -std::sin(a);
    r[1][1] = std::cos(a);
    return matrix_mul(r, base);
}

void expect_near(const matrix& a, const matrix& b) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(a[i][j], b[i][j], 1e-4f) << i << "," << j;
}

// A skeleton with a single bone, the root, whose skeleton matrix is rest. The pose is built from a
// raw pointer, so the fixture is declared before it and keeps the skeleton alive longer.
struct skeleton_fixture {
    ref_ptr<skeleton> sk;
    explicit skeleton_fixture(const matrix& rest) : sk(new skeleton) {
        sk->add_bone(str_shared("root"), bone_none, rest);
    }
};

TEST(model_root_xform, theRootAsTheSkeletonPutsItGivesTheWorldAndATurnedRootIsTakenBack) {
    const matrix world = turned_z(0.3f, translation(5.0f, -2.0f, 1.0f));
    const matrix rest = translation(0.0f, 0.0f, 1.5f);
    skeleton_fixture f(rest);
    skeleton_instance pose(f.sk.get());
    matrix out;
    // The untouched pose has the root at its skeleton matrix, so the inverse of that matrix
    // cancels it and only the world is left.
    model_root_xform(out, &pose, world);
    expect_near(out, world);

    const matrix posed = turned_z(0.7f, translation(0.2f, 0.0f, 1.5f));
    ASSERT_TRUE(pose.set_bone_matrix(0, posed));
    model_root_xform(out, &pose, world);
    matrix rest_inv;
    matrix_inverse(rest_inv, rest);
    // The skeleton's own placement is taken out, then the posed root and the world are applied.
    // Here the 1.5 of height cancels, leaving a turn of 0.7 and a shift of 0.2 along x before the
    // world.
    expect_near(out, matrix_mul(matrix_mul(rest_inv, posed), world));
}

TEST(model_root_xform, aSingularSkeletonMatrixOrNoSkeletonGivesTheWorld) {
    const matrix world = translation(1.0f, 2.0f, 3.0f);
    matrix singular = matrix::identity();
    // A zero on the diagonal makes the determinant zero, so there is no inverse to take the
    // skeleton's placement out with.
    singular[2][2] = 0.0f;
    skeleton_fixture f(singular);
    skeleton_instance pose(f.sk.get());
    // The root is moved far away so that any use of it would show in the result; all three poses
    // have to give the plain world.
    ASSERT_TRUE(pose.set_bone_matrix(0, translation(9.0f, 9.0f, 9.0f)));
    skeleton_instance bare(nullptr);
    matrix out;
    const skeleton_instance* const poses[] = {&pose, &bare, nullptr};
    for (const skeleton_instance* p : poses) {
        model_root_xform(out, p, world);
        expect_near(out, world);
    }
}

} // namespace
