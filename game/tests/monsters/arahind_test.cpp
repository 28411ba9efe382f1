// The arahind: her class keys both ways with a short or long list of durations, her body's share
// of her light states (the weak hit, the lying preset, the deaths, her listeners) and the demo's
// record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "game/monsters/monster_classes.h"
#include "game/object/class_families.h"
#include "game/object/object_factory.h"
#include "game/object/param_reader.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/bullets/hit_desc.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "testing/record_lookup_scope.h"

namespace arahind_test {

using bytes = std::vector<uint8_t>;

// The bool decides whether flag_keyed is set when the block is written. The reader is handed
// nothing but the bytes, so it must learn the layout from the archive itself.
class arahind_block_record : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, arahind_block_record, ::testing::Bool());

TEST_P(arahind_block_record, theKeysRoundTripWithSixDurations) {
    const uint8_t flags =
        uint8_t(archive_stream::flag_unsized | (GetParam() ? archive_stream::flag_keyed : 0));
    arahind_class_params src;
    src.weak_signal = str_shared("weak_now");
    src.lay_event = str_shared("lay_now");
    src.obstacle_radius = 0.75f;
    // Six different values, 100 to 600, so a swapped, repeated or skipped slot shows in the
    // comparison after the load.
    for (uint32_t i = 0; i < 6; ++i)
        src.intensity_timeouts[i] = 100u * (i + 1);
    const bytes b =
        test_support::archive_bytes(flags, [&](archive_stream& w) { save_arahind_block(src, w); });
    arahind_class_params back;
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    param_reader reader(r, "ARAHIND");
    load_arahind_block(back, reader);
    ASSERT_TRUE(reader.ok()) << reader.stopped_at();
    // A loader that left out a trailing key could still report ok. With no bytes left, it has
    // consumed as much as the writer put in.
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_STREQ(back.weak_signal.c_str(), "weak_now");
    EXPECT_STREQ(back.lay_event.c_str(), "lay_now");
    EXPECT_FLOAT_EQ(back.obstacle_radius, 0.75f);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(back.intensity_timeouts[i], 100u * (i + 1)) << i;
}

// A list of another length: a short one is padded with 0 and named in a line, a long one is cut.
TEST(arahind_block, aShortListIsPaddedWithZeroAndALongOneCutToSix) {
    // A stored list of three gives 1, 2, 3, 0, 0, 0 and a logged line. One of eight gives its
    // first six values and no line, so cutting is silent while padding is not.
    struct row {
        std::vector<uint32_t> stored;
        uint32_t want[6];
        bool warned;
    } rows[] = {
        {{1, 2, 3}, {1, 2, 3, 0, 0, 0}, true},
        {{}, {0, 0, 0, 0, 0, 0}, true},
        {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6}, false},
    };
    for (const row& c : rows) {
        // The record is written by hand because save_arahind_block works from the six-slot array
        // and can't produce another length. The values must follow the order the loader reads them
        // in.
        const bytes b = test_support::archive_bytes(archive_stream::flag_unsized, [&](archive_stream& w) {
            w.write_stringz(0, "weak_signal", str_shared("w"));
            w.write_stringz(0, "lay_event", str_shared("l"));
            w.write_fp32(0, "obstacle_radius", 0.5f);
            u_vector<uint32_t> stored;
            for (uint32_t t : c.stored)
                stored.push_back(t);
            w.write_u32_array(0, "intensity_timeouts", stored);
        });
        const test_support::log_recorder log;
        arahind_class_params back;
        // Filled with 99 beforehand, so a zero in a padded slot must have been written by the
        // loader and can't be a leftover default.
        for (uint32_t& t : back.intensity_timeouts)
            t = 99;
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        param_reader reader(r, "ARAHIND");
        load_arahind_block(back, reader);
        ASSERT_TRUE(reader.ok()) << c.stored.size();
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_EQ(back.intensity_timeouts[i], c.want[i]) << c.stored.size() << " " << i;
        bool named = false;
        // rfind with position 0 is a starts-with test. A line counts if it begins with "#!" and
        // holds the name the reader was given.
        for (const std::string& l : log.lines())
            named = named || (l.rfind("#!", 0) == 0 && l.find("ARAHIND") != std::string::npos);
        EXPECT_EQ(named, c.warned) << c.stored.size();
    }
}

struct test_arahind final : arahind {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// Keeps the news as text in order of arrival, with the light calls' flag spelled out, so one
// vector comparison checks order, number and argument together.
struct counting_listener final : arahind_listener {
    std::vector<std::string> heard;
    void on_weak_begin() override { heard.push_back("weak begin"); }
    void on_weak_finish() override { heard.push_back("weak finish"); }
    void on_light_begin(bool f) override { heard.push_back(f ? "light begin (fake)" : "light begin"); }
    void on_light_finish(bool f) override { heard.push_back(f ? "light finish (fake)" : "light finish"); }
    void on_lay_begin() override { heard.push_back("lay begin"); }
    void on_lay_finish() override { heard.push_back("lay finish"); }
    void on_poison() override { heard.push_back("poison"); }
};

class arahind_entity : public ::testing::Test {
  protected:
    test_arahind a;
    // The brain has to exist before set_host. A failed assert here returns at once, and gtest then
    // skips the test's body, which uses the brain unchecked.
    void SetUp() override {
        a.make_brain<arahind_brain_unit>(true);
        ASSERT_NE(a.arahind_brain(), nullptr);
        a.arahind_brain()->set_host(&a);
        a.health = 100.0f;
    }
};

TEST_F(arahind_entity, weakEveryHitDealsSevenTimesItsDamage) {
    struct row {
        bool weak;
        float power;
    } rows[] = {{false, 10.0f}, {true, 70.0f}};
    // The hit changes the descriptor in place, so the result is read back from h.power: 10 stays
    // 10, or becomes 70 while she is weak. Health is refilled so both rows start alike.
    for (const row& c : rows) {
        a.arahind_brain()->state_task.weak = c.weak;
        a.health = 1000.0f;
        hit_desc h;
        h.power = 10.0f;
        a.hit(h);
        EXPECT_FLOAT_EQ(h.power, c.power) << c.weak;
    }
}

TEST_F(arahind_entity, lyingSheTakesTheLyingPresetAndHerOwnDeath) {
    // Standing, she answers with her own preset field and names no special death, which is a null
    // state. Lying replaces both answers.
    EXPECT_EQ(a.damage_preset(), a.damage_handle_preset);
    EXPECT_EQ(a.kind_death_state(hit_desc()), nullptr);
    a.arahind_brain()->state_task.lay = true;
    EXPECT_EQ(a.damage_preset(), 6u);
    EXPECT_STREQ(a.kind_death_state(hit_desc()), "arahind_die_crit");
}

TEST_F(arahind_entity, listenersJoinOnceHearEveryNewsAndLeaveWhenSheIsDeactivated) {
    counting_listener l;
    EXPECT_TRUE(a.add_arahind_listener(&l));
    // Joining again also returns true but adds no second entry. The monster base's add_listener
    // differs: it returns false for a listener already listed.
    EXPECT_TRUE(a.add_arahind_listener(&l));
    EXPECT_EQ(a.arahind_listeners.size(), 1u);
    arahind_state_task& t = a.arahind_brain()->state_task;
    // This arrives as plain "light begin": the flag handed to the listener is false here.
    t.set_fake_lighting(true, 1.0f);
    t.set_lay(true);
    // Repeating a state already set sends no news, so "lay begin" is heard once. The second
    // take_poison is likewise refused and unheard.
    t.set_lay(true);
    t.set_weak(true);
    EXPECT_TRUE(a.arahind_brain()->take_poison());
    EXPECT_FALSE(a.arahind_brain()->take_poison());
    EXPECT_EQ(l.heard, (std::vector<std::string>{"light begin", "lay begin", "weak begin", "poison"}));
    EXPECT_TRUE(a.lit);
    l.heard.clear();
    // Replays the states in force to one listener, in the order light, weak, lay and not the order
    // they began. Poison is a single event and isn't replayed.
    a.tell_state(l);
    EXPECT_EQ(l.heard, (std::vector<std::string>{"light begin", "weak begin", "lay begin"}));
    EXPECT_FALSE(a.remove_arahind_listener(nullptr));
    // The list holds plain pointers and the listener is a local that dies before the fixture's
    // arahind, so deactivation must drop it. The weak finish afterwards reaches nobody.
    a.deactivate();
    EXPECT_TRUE(a.arahind_listeners.empty());
    l.heard.clear();
    t.set_weak(false);
    EXPECT_TRUE(l.heard.empty());
}

TEST(arahind_demo_content, theRecordCarriesHerSixDurationsAndHerEvents) {
    const test_support::log_recorder log;
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    // The global points at a local, so it is set before the entity is created and cleared at the
    // end, after the entity is destroyed.
    packed_records = &records;
    const test_support::record_lookup_scope lookup(&from_packed_tree);
    const game_test::factory_scope factory;
    register_class_families();
    uobject* o = create_entity(make_clsid("ARAHIND"));
    ASSERT_NE(o, nullptr);
    arahind* m = uobject_cast<arahind>(o);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->arahind_block, nullptr);
    ASSERT_NE(m->arahind_brain(), nullptr);
    // Compares addresses: the brain reads the entity's own block, not a copy.
    EXPECT_EQ(m->arahind_brain()->arahind_params, &m->arahind_block->arahind);
    const arahind_class_params& p = m->arahind_block->arahind;
    EXPECT_STREQ(p.lay_event.c_str(), "arahind_lay");
    EXPECT_EQ(p.intensity_timeouts[3], 4000u);
    EXPECT_EQ(p.intensity_timeouts[5], 1000u);
    // The short-list warning starts with "#!" too, so a record with fewer than six durations would
    // fail here.
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("#!", 0), 0u) << l;
    destroy_object(o);
    packed_records = nullptr;
}

} // namespace arahind_test
