/*
 * Tests that a level event trigger sits in the level's list for its event at most once, and in no
 * list when there is no level. level_lists plays the level: a block enters through it on
 * construction, and the class flag records whether it got in. listed_classes() gives one row per
 * trigger class, and the level_lists_rule tests take each row through loading, cloning, firing and
 * destruction. Two plain tests cover stored flag words and a trigger that carries the mark without
 * entering a list. level_lists is declared first, as constructing and destroying a block both
 * reach it.
 */
#include "vs/blocks/triggers/level_event_triggers.h"
#include "vs/blocks/triggers/dialog_input_triggers.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "vs/registry/block_registry.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A level's per-event lists, or no level at all.
struct level_lists final : vs_trigger_sources {
    bool level = true;
    std::vector<vs_level_event_listener*> lists[7];
    vs_trigger_sources* previous = vs_get_trigger_sources();
    level_lists() { vs_set_trigger_sources(this); }
    ~level_lists() { vs_set_trigger_sources(previous); }

    // Compares addresses as level_event_trigger, because the listener base may sit at another
    // offset inside the block. The caller must therefore pass a level_event_trigger pointer, and
    // the downcast holds only while every listed listener is one.
    size_t count(level_event e, const void* block) const {
        const auto& l = lists[uint32_t(e)];
        return size_t(std::count_if(l.begin(), l.end(), [&](vs_level_event_listener* x) {
            return static_cast<const void*>(static_cast<level_event_trigger*>(x)) == block;
        }));
    }

    bool level_exists() override { return level; }
    bool add_level_event_listener(level_event e, vs_level_event_listener* l) override {
        // The false answer is what leaves the block's class flag clear.
        if (!level) return false;
        lists[uint32_t(e)].push_back(l);
        return true;
    }
    void remove_level_event_listener(level_event e, vs_level_event_listener* l) override {
        auto& v = lists[uint32_t(e)];
        // Takes out a single entry, so a block listed twice by mistake would still be found after
        // it left.
        auto it = std::find(v.begin(), v.end(), l);
        if (it != v.end()) v.erase(it);
    }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return {}; }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
};

struct listed_class {
    const char* name;
    level_event event;
    // Whether loading properties re-enters the list by "active".
    bool reenters;
    // Called inside a test, once level_lists is in place. The rows themselves are built earlier,
    // and a block made then would miss the list it enters in its constructor.
    std::function<level_event_trigger*()> make;
    std::function<vs_block*(const vs_block*)> clone;
};

template <class T> listed_class of(const char* name, level_event e, bool reenters) {
    return {name, e, reenters, [] { return new T; },
            [](const vs_block* s) {
                // Static, so the factory is made once per T, on the first clone.
                static block_factory_of<T> f;
                return f.clone(s);
            }};
}

std::vector<listed_class> listed_classes() {
    return {
        of<trigger_startgame>("startgame", level_event::start_game, true),
        of<trigger_playvideo>("playvideo", level_event::play_video, true),
        of<trigger_stopvideo>("stopvideo", level_event::stop_video, true),
        of<trigger_nextlevel>("nextlevel", level_event::next_level, true),
        of<trigger_gameloaded>("gameloaded", level_event::game_loaded, false),
        of<trigger_any_input>("any_input", level_event::any_input, false),
        of<trigger_game_difficulty_change>("game_difficulty_change", level_event::difficulty_change, false)};
}

std::vector<uint8_t> props_of(vs_block& b) {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    b.save_props(*w);
    w->finish();
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

void load(vs_block& b, const std::vector<uint8_t>& bytes) {
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    b.load_props(*r, 20);
    EXPECT_FALSE(r->failed());
    // Whatever save_props wrote has to be read in full.
    EXPECT_EQ(r->bytes_left(0), 0u);
}

// These tests have no call_lists, so no frame runs to finish the switch. After these two calls the
// trigger already saves "active" as false and ignores its event.
void switch_off(trigger_abstract& t) {
    t.deactivate();
    t.defer_unlink();
}

class level_lists_rule : public ::testing::TestWithParam<listed_class> {};

TEST_P(level_lists_rule, aBlockIsInItsEventsListOnceWhileALevelExists) {
    const listed_class& c = GetParam();
    level_lists level;
    std::unique_ptr<level_event_trigger> b(c.make());
    EXPECT_EQ(level.count(c.event, b.get()), 1u);
    EXPECT_TRUE(b->class_flag()) << "the mark says it entered";
    for (uint32_t e = 0; e < 6; ++e) {
        if (level_event(e) != c.event) {
            EXPECT_TRUE(level.lists[e].empty()) << c.name << " in list " << e;
        }
    }

    // Loading "active" false leaves the list for the classes that re-enter by it; true enters once.
    std::unique_ptr<level_event_trigger> off(c.make());
    // This block entered the list as well when it was made, which is why it is destroyed before
    // the list's size is checked below.
    switch_off(*off);
    const std::vector<uint8_t> inactive = props_of(*off), active = props_of(*b);
    load(*b, inactive);
    // The four classes with reenters set drop from 1 to 0; the other three ignore "active" for
    // membership and stay at 1.
    EXPECT_EQ(level.count(c.event, b.get()), c.reenters ? 0u : 1u);
    EXPECT_EQ(b->class_flag(), !c.reenters);
    load(*b, active);
    // The second load finds the block already listed and must not add it again.
    load(*b, active);
    EXPECT_EQ(level.count(c.event, b.get()), 1u);
    EXPECT_TRUE(b->class_flag());

    // Source and clone each once; destroying one leaves the other listed.
    std::unique_ptr<vs_block> copy(c.clone(b.get()));
    EXPECT_EQ(level.count(c.event, b.get()), 1u);
    // The clone comes back as a vs_block pointer, whose address may differ from the one count()
    // compares, hence the cast.
    EXPECT_EQ(level.count(c.event, static_cast<level_event_trigger*>(copy.get())), 1u);
    b.reset();
    off.reset();
    ASSERT_EQ(level.lists[uint32_t(c.event)].size(), 1u);
    EXPECT_EQ(level.count(c.event, static_cast<level_event_trigger*>(copy.get())), 1u);
    copy.reset();
    EXPECT_TRUE(level.lists[uint32_t(c.event)].empty());
}

TEST_P(level_lists_rule, withoutALevelNothingEntersAndTheMarkStaysClear) {
    const listed_class& c = GetParam();
    level_lists level;
    // Cleared before the block is made, since the constructor is what asks for the list.
    level.level = false;
    std::unique_ptr<level_event_trigger> b(c.make());
    EXPECT_FALSE(b->class_flag());
    // The record holds "active" true, so the classes that re-enter on loading get another chance
    // to enter and are refused.
    load(*b, props_of(*b));
    std::unique_ptr<vs_block> copy(c.clone(b.get()));
    EXPECT_FALSE(static_cast<trigger_abstract*>(copy.get())->class_flag());
    // A level that comes later takes in a clone of a block entered before it only.
    level.level = true;
    std::unique_ptr<vs_block> again(c.clone(b.get()));
    EXPECT_EQ(level.count(c.event, static_cast<level_event_trigger*>(again.get())), 0u);
    // Covers b and copy too: a level that appears later does not take in blocks that already
    // exist.
    for (const auto& l : level.lists)
        EXPECT_TRUE(l.empty());
}

TEST_P(level_lists_rule, theEventFiresOnlyWhileOnAndASavedMarkChangesNoMembership) {
    const listed_class& c = GetParam();
    level_lists level;
    std::unique_ptr<level_event_trigger> b(c.make());
    vs_test::fan_block sink;
    b->event.push(&sink.in[0]);
    b->on_level_event(c.event);
    EXPECT_EQ(sink.hits[0], 1);
    // Picks an event that is not the block's own: any_input for most rows, and start_game for the
    // any_input row.
    b->on_level_event(c.event == level_event::any_input ? level_event::start_game : level_event::any_input);
    EXPECT_EQ(sink.hits[0], 1) << "another event";
    // A saved game whose mark was clear leaves the block entered, and so its destruction leaves.
    level.level = false;
    // Made without a level, so the state it saves carries a clear mark.
    std::unique_ptr<level_event_trigger> unlisted(c.make());
    level.level = true;
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    unlisted->save_state(*w);
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    b->load_state(*r);
    // The loaded mark must not replace the block's own. If it did, the block would not leave the
    // list on destruction and a dangling pointer would stay there.
    EXPECT_TRUE(b->class_flag());
    switch_off(*b);
    b->on_level_event(c.event);
    EXPECT_EQ(sink.hits[0], 1) << "off";
    b.reset();
    EXPECT_TRUE(level.lists[uint32_t(c.event)].empty());
}

// Seven rows times three tests make 21 cases.
INSTANTIATE_TEST_SUITE_P(level_event_triggers, level_lists_rule, ::testing::ValuesIn(listed_classes()),
                         [](const ::testing::TestParamInfo<listed_class>& i) {
                             // gtest wants unique suffixes of letters, digits and underscores,
                             // which the names in the table keep to.
                             return std::string(i.param.name);
                         });

TEST(level_event_triggers, theNextLevelFlagIsTheLowByteOfItsWord) {
    level_lists level;
    trigger_nextlevel on, back;
    on.trigger_on_next_level = 1;
    // The upper bits are filled to show what loading leaves alone: the stored 1 goes into the low
    // byte, and 0xABCD0000 becomes 0xABCD0001.
    back.trigger_on_next_level = 0xABCD0000u;
    load(back, props_of(on));
    EXPECT_EQ(back.trigger_on_next_level, 0xABCD0001u);
    trigger_startgame start, start_back;
    start.flags = 1;
    load(start_back, props_of(start));
    EXPECT_EQ(start_back.flags, 1);
    block_factory_of<trigger_nextlevel> f;
    std::unique_ptr<vs_block> copy(f.clone(&back));
    // Unlike the record, a clone takes the whole word, upper bits included.
    EXPECT_EQ(static_cast<trigger_nextlevel*>(copy.get())->trigger_on_next_level, 0xABCD0001u);
}

TEST(level_event_triggers, theVorlanModeMarksALevelWithoutAnyList) {
    level_lists level;
    trigger_vorlan_mode with;
    EXPECT_TRUE(with.class_flag());
    level.level = false;
    trigger_vorlan_mode without;
    EXPECT_FALSE(without.class_flag()) << "no level: the mark stays clear";
    block_factory_of<trigger_vorlan_mode> f;
    // A copied mark asks again whether a level exists.
    std::unique_ptr<vs_block> copy(f.clone(&with));
    // A clone's mark needs both a marked source and a level at that moment: marked without a level
    // gives clear, marked with one gives set, and unmarked with one stays clear.
    EXPECT_FALSE(static_cast<trigger_abstract*>(copy.get())->class_flag());
    level.level = true;
    std::unique_ptr<vs_block> copy_with(f.clone(&with)), copy_without(f.clone(&without));
    EXPECT_TRUE(static_cast<trigger_abstract*>(copy_with.get())->class_flag());
    EXPECT_FALSE(static_cast<trigger_abstract*>(copy_without.get())->class_flag());
    for (const auto& l : level.lists)
        EXPECT_TRUE(l.empty());
}

} // namespace
