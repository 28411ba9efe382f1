/*
 * Tests the navigation and spectator trigger blocks in two suites. The first writes keyed archive
 * records by hand, loads them into blocks, and checks pin names, refused counts and the
 * independence of clones. The second runs selectors against a fake level that installs itself as
 * the global trigger source and logic service, so it must exist before a rig and outlive it. There
 * a rig links a selector's outputs to listeners that append to one list, sends keys while moving
 * the game clock, and compares what was heard since the last look.
 */
#include "vs/blocks/triggers/navi_triggers.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/tests/vs_test_blocks.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "testing/log_recorder.h"
#include "vs/registry/block_registry.h"
#include "vs/u_vs_core/block_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <type_traits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using list = std::vector<std::string>;

// The pin stays untyped, as the enumeration hands it over, and points into the block, so an entry
// is of use only while that block lives and its pins are not resized.
struct named_pin {
    std::string name;
    void* pin;
};

// The lambda captures nothing, so that it can be passed as a plain callback; the vector to fill
// travels through the user pointer instead. Order is kept as enumerated, which lets the tests
// compare whole lists of names.
std::vector<named_pin> pins_of(vs_block& b, bool outputs) {
    std::vector<named_pin> out;
    auto take = [](void* u, void* p, const char* n) {
        static_cast<std::vector<named_pin>*>(u)->push_back({n, p});
    };
    if (outputs)
        b.enumerate_outputs(take, &out);
    else
        b.enumerate_inputs(take, &out);
    return out;
}

list names_of(vs_block& b, bool outputs) {
    list out;
    for (const named_pin& p : pins_of(b, outputs))
        out.push_back(p.name);
    return out;
}

// Calls the input of that name.
void call_input(vs_block& b, const std::string& name) {
    for (const named_pin& p : pins_of(b, false))
        if (p.name == name) {
            // The cast holds because the list was asked for inputs only; an output pin under the
            // same void pointer would be misread as a delegate.
            static_cast<delegate*>(p.pin)->invoke();
            return;
        }
    // Records a failure without ending the test, so a misspelt pin name is reported here and the
    // later expectations still run.
    ADD_FAILURE() << "no input " << name;
}

// Runs the writer over a memory store and returns a copy of the bytes, so the result outlives both
// stream and store. The stream is finished before the bytes are read, since content_length is
// taken right after.
std::vector<uint8_t> bytes_of(const std::function<void(archive_stream&)>& write) {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    write(*w);
    w->finish();
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

// True only when the reader did not fail and every byte was consumed, so a key the block skips
// shows up just as a missing one does. Tests that feed records meant to be refused drop the
// result.
bool load(vs_block& b, const std::vector<uint8_t>& bytes, uint16_t version = 20) {
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    b.load_props(*r, version);
    return !r->failed() && r->bytes_left(0) == 0;
}

// A navi trigger's keyed record: count objects, with or without the entity keys.
std::vector<uint8_t> navi_record(uint32_t pre, uint32_t count, bool entity_keys) {
    // The two counts are independent: pre is announced ahead of the objects, while count drives
    // both the loop and the closing key. navi_record(60000, 0, true) therefore promises 60000
    // objects and carries none. The stored selection is 1 whatever the count, which is out of
    // range for fewer than two objects.
    return bytes_of([&](archive_stream& w) {
        uint16_t pos = 0;
        bool active = true;
        int32_t current = 1;
        io(w, "posx", pos);
        io(w, "posy", pos);
        io(w, "active", active);
        io(w, "current_object", current);
        io(w, "objects_count_pre", pre);
        for (uint32_t i = 1; i <= count; ++i) {
            str_shared name(("object " + std::to_string(i)).c_str()),
                entity(("entity " + std::to_string(i)).c_str());
            uobject_link none;
            io(w, ("object_" + std::to_string(i) + "_name").c_str(), name);
            io(w, ("object_" + std::to_string(i) + "_link").c_str(), io_link(none));
            // Leaves out both entity keys of this object, which is the layout the version 3 load
            // expects.
            if (!entity_keys) continue;
            io(w, ("entity_" + std::to_string(i) + "_name").c_str(), entity);
            io(w, ("entity_" + std::to_string(i) + "_link").c_str(), io_link(none));
        }
        io(w, "objects_count", count);
        bool ignore = false;
        io(w, "ignore_select_input", ignore);
    });
}

TEST(navi_triggers, aFreshNaviListsOnlyItsFixedPins) {
    navi_trigger n;
    EXPECT_EQ(names_of(n, false), (list{"activate", "deactivate", "Force use"}));
    EXPECT_EQ(names_of(n, true), (list{"target", "Back"}));
    navi_trigger_use u;
    EXPECT_EQ(names_of(u, true), (list{"target"}));
    EXPECT_EQ(u.current_object, 0xFFFFFFFFu) << "set to a defined value";
    spectator_trigger s;
    EXPECT_EQ(names_of(s, false), (list{"activate", "deactivate", "Camera reset"}));
    EXPECT_EQ(names_of(s, true), (list{"target", "Deactivated"}));
}

TEST(navi_triggers, aClonedNaviHasSelectionRecordsOfItsOwn) {
    auto source = std::make_unique<navi_trigger>();
    ASSERT_TRUE(load(*source, navi_record(3, 3, true)));
    EXPECT_EQ(names_of(*source, false), (list{"activate", "deactivate", "Select object 1", "Select object 2",
                                              "Select object 3", "Force use"}));
    EXPECT_EQ(names_of(*source, true),
              (list{"Object 1 activate", "Object 1 deactivate", "Object 1 use", "Object 2 activate",
                    "Object 2 deactivate", "Object 2 use", "Object 3 activate", "Object 3 deactivate",
                    "Object 3 use", "target", "Back"}));
    EXPECT_STREQ(source->object_entries[2]->entity_name.c_str(), "entity 3");
    block_factory_of<navi_trigger> f;
    std::unique_ptr<vs_block> c(f.clone(source.get()));
    auto& copy = *static_cast<navi_trigger*>(c.get());
    ASSERT_EQ(copy.select_inputs.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        // Different addresses alone would not be enough: a copied record could still carry the
        // source's block pointer, so index and block are checked as well.
        EXPECT_NE(copy.select_inputs[i], source->select_inputs[i]);
        EXPECT_EQ(copy.select_inputs[i]->select.index, int32_t(i));
        EXPECT_EQ(copy.select_inputs[i]->select.block, &copy);
    }
    // Compares the two pointers, not the text, so it passes only if source and clone share one
    // string buffer.
    EXPECT_EQ(copy.object_entries[1]->object_name.c_str(), source->object_entries[1]->object_name.c_str());
    // The source goes before the input is called, so the call has to work through the clone's own
    // records. The loaded selection was 1, so the 2 expected below can only come from "Select
    // object 3", whose index is zero-based.
    source.reset();
    call_input(copy, "Select object 3");
    EXPECT_EQ(copy.current_object, 2) << "the clone's record reports its index";
}

// Each record matches its version's layout, and load also demands that no bytes are left. Version
// 3 must neither look for entity keys nor fail without them, and leaves the names empty; version 4
// must read them.
TEST(navi_triggers, entityKeysAreReadFromVersionFourOnly) {
    navi_trigger old_one, new_one;
    EXPECT_TRUE(load(old_one, navi_record(2, 2, false), 3));
    EXPECT_TRUE(load(new_one, navi_record(2, 2, true), 4));
    ASSERT_EQ(old_one.object_entries.size(), 2u);
    EXPECT_TRUE(old_one.object_entries[1]->entity_name.empty());
    EXPECT_STREQ(new_one.object_entries[1]->entity_name.c_str(), "entity 2");
}

TEST(navi_triggers, aStoredSelectionPastTheObjectsReadsNone) {
    // The record selects object 1 (the second).
    struct row {
        uint32_t count;
        int32_t current;
    };
    // The stored index is 1 in each row: with two objects it is valid and kept, with one or none
    // it is past the end and becomes -1.
    for (const row& r : {row{2, 1}, row{1, -1}, row{0, -1}}) {
        navi_trigger n;
        load(n, navi_record(r.count, r.count, true));
        EXPECT_EQ(n.current_object, r.current) << r.count << " objects";
    }
}

TEST(navi_triggers, countsPastTheLimitOrTheBytesLeftAreRefused) {
    test_support::log_recorder log;
    navi_trigger n;
    ASSERT_TRUE(load(n, navi_record(2, 2, true)));
    for (uint32_t pre : {70000u, 60000u}) {
        navi_trigger back;
        // Two objects are loaded first, so that the refused record has something to damage. A
        // loader that resized before checking the count would change the sizes expected below.
        load(back, navi_record(2, 2, true));
        load(back, navi_record(pre, 0, true));
        EXPECT_EQ(back.object_entries.size(), 2u) << pre << ": the records stay";
        EXPECT_EQ(back.objects_count, 2u);
        EXPECT_TRUE(log.has_line("! script '': block 0 (''): objects_count_pre " + std::to_string(pre) +
                                 " too large"))
            << ::testing::PrintToString(log.lines());
    }
    spectator_cameras cams;
    // The record ends right after the count, so nothing follows that could justify even one
    // camera. The largest 32-bit value also shows that the check itself does not overflow.
    const std::vector<uint8_t> huge = bytes_of([](archive_stream& w) {
        uint16_t pos = 0;
        bool active = true;
        int32_t current = 0;
        uint32_t pre = 0xFFFFFFFFu;
        io(w, "posx", pos);
        io(w, "posy", pos);
        io(w, "active", active);
        io(w, "current_object", current);
        io(w, "values_count_pre", pre);
    });
    load(cams, huge);
    EXPECT_EQ(cams.camera_count(), 0u);
    EXPECT_TRUE(log.has_line("! script '': block 0 (''): values_count_pre 4294967295 too large"));
}

TEST(navi_triggers, spectatorCamerasTakeHalfTheFirstCountUntilTheFinalOne) {
    spectator_cameras cams;
    const std::vector<uint8_t> record = bytes_of([](archive_stream& w) {
        uint16_t pos = 0;
        bool active = true;
        int32_t current = 0;
        // The first count is halved: 6 gives three cameras while the three names are read, then
        // the closing count of 2 cuts them to two. If 6 were taken as it stands, the reader would
        // look for names that the record does not have.
        uint32_t pre = 6, count = 2;
        io(w, "posx", pos);
        io(w, "posy", pos);
        io(w, "active", active);
        io(w, "current_object", current);
        io(w, "values_count_pre", pre);
        for (int i = 1; i <= 3; ++i) {
            str_shared name(("cam " + std::to_string(i)).c_str());
            io(w, ("object_" + std::to_string(i) + "_name").c_str(), name);
        }
        io(w, "values_count", count);
    });
    EXPECT_TRUE(load(cams, record));
    EXPECT_EQ(cams.camera_count(), 2u) << "three while the names are read, then the final count";
    EXPECT_EQ(names_of(cams, true), (list{"target", "Camera 0", "Camera 1"}));
    // Growing from two to three must add a whole set of pins for the new camera; the list below
    // shows them grouped, with the On and Off pairs first and the Activate inputs after them.
    ASSERT_TRUE(cams.resize_cameras(3));
    EXPECT_EQ(names_of(cams, false),
              (list{"activate", "deactivate", "Next camera", "Prev camera", "On 0", "Off 0", "On 1", "Off 1",
                    "On 2", "Off 2", "Activate 0", "Activate 1", "Activate 2"}));
    // The neighbours are checked too, since an input bound to the wrong index would raise another
    // camera's count.
    call_input(cams, "Off 1");
    EXPECT_EQ(cams.cameras[0]->off, 0u);
    EXPECT_EQ(cams.cameras[1]->off, 1u);
    EXPECT_EQ(cams.cameras[2]->off, 0u);
    block_factory_of<spectator_cameras> f;
    std::unique_ptr<vs_block> c(f.clone(&cams));
    auto& copy = *static_cast<spectator_cameras*>(c.get());
    ASSERT_EQ(copy.camera_count(), 3u);
    EXPECT_EQ(copy.cameras[1]->off, 1u);
    // The state is copied but the binding is not: the clone's input must point at the clone, or
    // calling it would change the source.
    EXPECT_EQ(copy.cameras[1]->off_input.block, &copy);
}

TEST(navi_triggers, aCoopPersonLocksAndUnlocksByItsOwnInputs) {
    coop_person_trigger coop;
    EXPECT_EQ(names_of(coop, false), (list{"activate", "deactivate", "Lock 0", "Unlock 0", "Lock 1",
                                           "Unlock 1", "Lock 2", "Unlock 2", "Lock 3", "Unlock 3"}));
    call_input(coop, "Lock 2");
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(coop.persons[i].locked, i == 2 ? 1u : 0u) << i;
    block_factory_of<coop_person_trigger> f;
    std::unique_ptr<vs_block> c(f.clone(&coop));
    auto& copy = *static_cast<coop_person_trigger*>(c.get());
    EXPECT_EQ(copy.persons[2].locked, 1u);
    // Unlocking through the clone must clear only the clone's flag; a copied binding would unlock
    // the source's person instead, which the last check would show.
    call_input(copy, "Unlock 2");
    EXPECT_EQ(copy.persons[2].locked, 0u);
    EXPECT_EQ(coop.persons[2].locked, 1u) << "the clone's inputs are its own";
}

} // namespace

namespace {

// Has identity and a reference count and nothing else, which is enough to be the target of a weak
// reference.
struct thing : ref_object {};

// The level around the selectors: its list, the creature that navigates, the session's notices
// and the game clock.
struct navi_level final : vs_trigger_sources, vs_logic_services {
    // Both getters run as member initialisers, before the constructor body installs this object,
    // so they still see the earlier services. The destructor puts those back, so one test's level
    // does not leak into the next.
    vs_trigger_sources* previous_sources = vs_get_trigger_sources();
    vs_logic_services* previous_logic = vs_get_logic_services();
    vs_test::call_lists calls;
    ref_ptr<thing> player{new thing}, crate{new thing};
    // Holds raw pointers without owning them, so a selector has to take itself off the list before
    // it is destroyed.
    std::vector<vs_navi_listener*> listed;
    list notices;
    // Stands still by itself; a rig's key call moves it on, which makes the step gap exact and
    // independent of real time.
    uint32_t now = 10000;
    navi_level() {
        vs_set_trigger_sources(this);
        vs_set_logic_services(this);
    }
    ~navi_level() {
        vs_set_trigger_sources(previous_sources);
        vs_set_logic_services(previous_logic);
    }
    // Adds without looking for duplicates, so a selector that registers twice appears twice and
    // fails the tests that compare the whole list.
    bool add_navi_listener(vs_navi_listener* l) override {
        listed.push_back(l);
        return true;
    }
    void remove_navi_listener(vs_navi_listener* l) override { std::erase(listed, l); }
    // With routes set, as the game's level: every listed selector hears a look or a use.
    bool routes = false;
    bool navi_focus(const weak_ref& user, const weak_ref& entity, bool use) override {
        // False tells the selector that nobody passed the event round, and it then handles its own
        // use; the last test covers both answers.
        if (!routes) return false;
        // Walks a copy, because a listener that joins or leaves the list while being told would
        // invalidate the iterators of the original.
        const std::vector<vs_navi_listener*> told = listed;
        for (vs_navi_listener* l : told)
            l->on_navi_focus(user, entity, use);
        return true;
    }
    void navi_notify(const weak_ref& user, const weak_ref& entity, bool use) override {
        (void)entity;
        notices.push_back(std::string(user.get<thing>() == player.get() ? "player" : "none") +
                          (use ? " uses" : " selects"));
    }
    // Only the player counts as a creature. The crate and an empty reference both give false,
    // which is how a test gets a selector that refuses to listen.
    bool is_creature(const weak_ref& e) override { return e.get<thing>() == player.get(); }
    weak_ref entity_by_id(uint16_t) override { return {}; }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return true; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
    uint32_t game_time() override { return now; }
    uint32_t frame() override { return 0; }
    uint32_t own_slot() override { return no_slot; }
    // The result does not keep the object alive; the caller's ref_ptr has to.
    weak_ref ref(const ref_ptr<thing>& t) {
        weak_ref r;
        r.set_object(t.get());
        return r;
    }
};

// An input that writes its name into the shared list when called.
struct hear final : vs_block {
    // Must be set before the input is called, as on() writes through it unchecked.
    list* heard = nullptr;
    std::string what;
    // Bound to this object's address, so a hear must not move once linked. The rig holds each one
    // by unique_ptr, so its vector can grow without moving them.
    delegate in{this, member_function<&hear::on>()};
    void on() { heard->push_back(what); }
};

// A selector over n objects of its own, each output heard as "<i> activate" and the like (i from
// 1), "Back" only when asked; "target" names the level's creature unless told otherwise.
template <class selector> struct rig {
    navi_level& level;
    selector s;
    std::vector<ref_ptr<thing>> objects;
    std::vector<std::unique_ptr<hear>> ears;
    vs_test::entity_ref_block navigator;
    list heard;
    rig(navi_level& l, uint32_t n, bool back_linked = false, bool creature = true) : level(l) {
        EXPECT_TRUE(s.resize_objects(n));
        for (uint32_t i = 0; i < n; ++i) {
            // The vector owns the object and the link only refers to it, so resetting an entry
            // here makes the object disappear from the selector's view.
            objects.push_back(ref_ptr<thing>(new thing));
            uobject_link& link = s.object_entries[i]->object_link;
            link.link.set_object(objects.back().get());
            // The link carries a flag beside the reference, and each test that links an object
            // sets both.
            link.valid = 1;
            const std::string k = std::to_string(i + 1);
            listen(s.object_entries[i]->activate_out, k + " activate");
            listen(s.object_entries[i]->deactivate_out, k + " deactivate");
            listen(s.object_entries[i]->use_out, k + " use");
        }
        // Left unlinked by default, because whether Escape is taken depends on something hearing
        // this pin.
        if (back_linked) listen(s.back, "Back");
        navigator.entity = creature ? l.ref(l.player) : l.ref(l.crate);
        // The target has to be linked before activate, which asks it who navigates and whether
        // that is a creature.
        s.target.push(&navigator.in);
    }
    void listen(pin_output& pin, const std::string& what) {
        ears.push_back(std::make_unique<hear>());
        ears.back()->heard = &heard;
        ears.back()->what = what;
        pin.push(&ears.back()->in);
    }
    // A key 250 ms after the last one (the step's gap passed); true when it was taken.
    bool key(uint32_t code, uint32_t action = 0, uint32_t after_ms = 250) {
        // The clock moves before the key is sent, so after_ms is the time since the previous key
        // call on this level, whichever rig made it. The parameters are in the opposite order to
        // on_navi_input, which takes the action first.
        level.now += after_ms;
        return s.on_navi_input(action, code);
    }
    // Empties the list as it returns it, so each expectation covers only what fired since the
    // previous take.
    list take() { return std::exchange(heard, {}); }
};

// Enter uses the current selection while a click uses the hovered object, so the two can differ
// once the navigator looks away.
constexpr uint32_t right = 205, left = 203, enter = 28, escape = 1, click = 240;

} // namespace

// Activation on a creature selects the stored object (or the first) and listens; the list has
// the selector from then on. On anything else it neither selects nor listens.
TEST(navi_selectors, activationSelectsAndListensOnlyForACreature) {
    navi_level level;
    {
        rig<navi_trigger> r(level, 3);
        // Set before activation so that nothing changes: with object 2 already current, no "2
        // activate" is fired.
        r.s.current_object = 1;
        r.s.activate();
        EXPECT_TRUE(r.s.listening);
        EXPECT_EQ(r.take(), list{}) << "the stored selection is current already";
        EXPECT_EQ(level.listed, std::vector<vs_navi_listener*>{&r.s});
        r.s.deactivate();
        EXPECT_FALSE(r.key(right)) << "a deactivated selector hears no keys";
        EXPECT_EQ(level.listed.size(), 1u) << "listed until it goes";
    }
    // The rig has left its scope, so the selector's destruction, not its deactivation, took it off
    // the list.
    EXPECT_TRUE(level.listed.empty());
    rig<navi_trigger> none(level, 3);
    none.s.activate();
    EXPECT_EQ(none.take(), list{"1 activate"});
    // The list was never cleared, so this single notice also proves that the first selector, whose
    // selection was already stored, sent none.
    EXPECT_EQ(level.notices, list{"player selects"});
    rig<navi_trigger> crate(level, 3, false, false);
    crate.s.activate();
    EXPECT_FALSE(crate.s.listening);
    EXPECT_EQ(crate.take(), list{});
    EXPECT_FALSE(crate.key(right));
}

// A listening selector saved and loaded listens again once its script starts, and is on the
// level's list; a stopped script's selector hears no keys until it starts again.
TEST(navi_selectors, aSavedListeningSelectorListensAgainWhenStartedAndNotWhileStopped) {
    navi_level level;
    std::vector<uint8_t> saved;
    {
        rig<navi_trigger> r(level, 3);
        r.s.activate();
        // Saved while listening, then the selector is destroyed. The list is checked to be empty
        // afterwards, so the later entry can only come from the loaded one.
        saved = bytes_of([&](archive_stream& w) { r.s.save_state(w); });
    }
    ASSERT_TRUE(level.listed.empty());
    rig<navi_trigger> r(level, 3);
    ref_ptr<archive_stream> in = archive_reader_create({}, saved.data(), uint32_t(saved.size()));
    r.s.load_state(*in);
    EXPECT_EQ(in->bytes_left(0), 0u);
    r.s.stop();
    r.s.start();
    EXPECT_EQ(level.listed, std::vector<vs_navi_listener*>{&r.s});
    EXPECT_TRUE(r.key(right)) << "the loaded selector listens";
    // No "deactivate" comes with it, so the loaded selector had no current object and the step
    // went to the first. Listening was restored, the selection was not.
    EXPECT_EQ(r.take(), list{"1 activate"});
    r.s.stop();
    EXPECT_FALSE(r.key(right)) << "its script stopped";
    // The navigator uses a linked object, which would fire on a running selector, so the silence
    // is due to the stop alone.
    r.s.on_navi_focus(level.ref(level.player), level.ref(r.objects[2]), true);
    EXPECT_EQ(r.take(), list{}) << "a stopped selector fires nothing";
    r.s.start();
    EXPECT_TRUE(r.key(left));
    // One never activated stays off the list when started.
    rig<navi_trigger> idle(level, 3);
    idle.s.start();
    EXPECT_EQ(level.listed.size(), 1u);
    EXPECT_FALSE(idle.key(right));
}

// A menu without a stored selection starts on its first enabled object.
TEST(navi_selectors, aMenuActivatedWithoutASelectionPassesOverDisabledObjects) {
    navi_level level;
    rig<menu_trigger> m(level, 3);
    // A flag of 0 disables the object. Indices count from 0 and heard names from 1, so skipping
    // index 0 selects index 1 and fires "2 activate".
    m.s.menu_inputs[0]->flag = 0;
    m.s.activate();
    EXPECT_EQ(m.s.current_object, 1);
    EXPECT_EQ(m.take(), list{"2 activate"});
    rig<menu_trigger> off(level, 2);
    off.s.menu_inputs[0]->flag = 0;
    off.s.menu_inputs[1]->flag = 0;
    off.s.activate();
    EXPECT_EQ(off.s.current_object, -1) << "nothing to select";
    EXPECT_EQ(off.take(), list{});
}

// Steps by key and action: the navi trigger wraps at both ends, the menu trigger stops at them and
// passes over disabled objects.
TEST(navi_selectors, stepsWrapOrStopAtTheEndsAndPassOverDisabledObjects) {
    // In {true, 4, {1, 2}, 0, 260, 0, 3} a menu of four with 1 and 2 disabled steps forward from 0
    // and lands on 3. In {true, 4, {3}, 2, right, 0, 2} the only object ahead is disabled, so the
    // selection stays. Rows with code 0 step by the action alone: from 1, action 4 goes to 2 and
    // action 3 to 0.
    struct step_case {
        bool menu;
        uint32_t count;
        std::vector<uint32_t> disabled;
        int32_t from;
        uint32_t code, action;
        int32_t to;
    };
    const step_case cases[] = {
        {false, 3, {}, 2, right, 0, 0}, {false, 3, {}, 0, left, 0, 2},   {false, 3, {}, 1, 0, 4, 2},
        {false, 3, {}, 1, 0, 3, 0},     {false, 3, {}, 0, 208, 0, 1},    {false, 3, {}, 0, 257, 0, 2},
        {true, 4, {3}, 2, right, 0, 2}, {true, 4, {1}, 2, left, 0, 0},   {true, 4, {}, 3, right, 0, 3},
        {true, 4, {}, 0, left, 0, 0},   {true, 4, {1, 2}, 0, 260, 0, 3}, {true, 4, {0}, 1, 200, 0, 1},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.menu ? "menu" : "navi") << " from " << c.from << " code "
                                          << c.code << " action " << c.action);
        navi_level level;
        auto run = [&](auto& r) {
            // Only the menu has menu_inputs; the compile-time test drops the loop for the navi
            // trigger, where it would not compile.
            if constexpr (std::is_same_v<decltype(r.s), menu_trigger>)
                for (uint32_t d : c.disabled)
                    r.s.menu_inputs[d]->flag = 0;
            r.s.current_object = c.from;
            r.s.activate();
            // Throws away whatever activation fired, so that only the step is compared.
            r.take();
            // The key is taken even when the selection cannot move, so the game does not get it at
            // the end of a menu.
            EXPECT_TRUE(r.key(c.code, c.action));
            EXPECT_EQ(r.s.current_object, c.to);
            const list moved{std::to_string(c.from + 1) + " deactivate",
                             std::to_string(c.to + 1) + " activate"};
            // The old object is deactivated before the new one is activated. From 2 to 0 gives "3
            // deactivate", then "1 activate"; a step that goes nowhere fires nothing.
            EXPECT_EQ(r.take(), c.to == c.from ? list{} : moved);
        };
        if (c.menu) {
            rig<menu_trigger> r(level, c.count);
            run(r);
        } else {
            rig<navi_trigger> r(level, c.count);
            run(r);
        }
    }
}

// One step per 200 ms of game time: a key sooner is left to the game; "ignore_select_input" takes
// steps without moving.
TEST(navi_selectors, keysSoonerThanTheStepsGapAreNotTaken) {
    navi_level level;
    for (const uint32_t gap : {150u, 199u, 200u, 250u}) {
        SCOPED_TRACE(gap);
        rig<navi_trigger> r(level, 3);
        r.s.activate();
        EXPECT_TRUE(r.key(right));
        const bool taken = r.key(right, 0, gap);
        // The bound is inclusive: 199 ms after the last step is refused, 200 ms is taken. The
        // first key moves the selection from 0 to 1, and only a taken second one moves it to 2.
        EXPECT_EQ(taken, gap >= 200);
        EXPECT_EQ(r.s.current_object, gap >= 200 ? 2 : 1);
    }
    rig<navi_trigger> still(level, 3);
    still.s.ignore_select_input = true;
    still.s.activate();
    still.take();
    EXPECT_TRUE(still.key(right));
    EXPECT_EQ(still.s.current_object, 0);
    EXPECT_EQ(still.take(), list{});
}

// Escape goes "Back" only when something hears it; Enter uses the selection, which the session is
// told of; other actions are taken and do nothing, the console's is the game's.
TEST(navi_selectors, escapeGoesBackOnlyWhenLinkedAndEnterUsesTheSelection) {
    navi_level level;
    rig<navi_trigger> unlinked(level, 2);
    unlinked.s.activate();
    EXPECT_FALSE(unlinked.key(escape)) << "no Back link: the game sees Escape";
    // Only 50 ms after the Escape, so this would be refused if an untaken key started the gap.
    EXPECT_TRUE(unlinked.key(right, 0, 50)) << "the Escape it left to the game took no step's gap";
    rig<navi_trigger> r(level, 2, true);
    r.s.activate();
    r.take();
    // Both activations above sent select notices, which would otherwise precede the use notice
    // compared below.
    level.notices.clear();
    EXPECT_TRUE(r.key(escape));
    EXPECT_EQ(r.take(), list{"Back"});
    EXPECT_TRUE(r.key(enter));
    EXPECT_EQ(r.take(), list{"1 use"});
    EXPECT_EQ(level.notices, list{"player uses"});
    EXPECT_TRUE(r.key(0, 35)) << "the use action";
    EXPECT_EQ(r.take(), list{"1 use"});
    EXPECT_TRUE(r.key(0, 29)) << "another action is taken";
    EXPECT_EQ(r.take(), list{});
    EXPECT_FALSE(r.key(41, 39)) << "the console's key";
    // Drops the only owner of the object, so the selector's link now leads nowhere. Enter is still
    // taken, but no "use" fires.
    r.objects[0].reset();
    EXPECT_TRUE(r.key(enter));
    EXPECT_EQ(r.take(), list{}) << "a gone object is not used";
}

// Looking at an object selects it, using it fires its "use"; looking at anything else leaves
// nothing hovered, and a click then uses nothing. Another user is not the navigator.
TEST(navi_selectors, lookingSelectsUsingFiresAndOffObjectsNothingIsHovered) {
    navi_level level;
    rig<navi_trigger> r(level, 3);
    r.s.activate();
    r.take();
    const weak_ref player = level.ref(level.player), crate = level.ref(level.crate);
    r.s.on_navi_focus(crate, level.ref(r.objects[2]), true);
    EXPECT_EQ(r.take(), list{}) << "the crate is not the navigator";
    r.s.on_navi_focus(player, level.ref(r.objects[2]), false);
    EXPECT_EQ(r.take(), (list{"1 deactivate", "3 activate"}));
    EXPECT_EQ(r.s.hovered, 2);
    EXPECT_TRUE(r.key(click));
    EXPECT_EQ(r.take(), list{"3 use"});
    // Object 3 is selected already, so a use adds no deactivate and activate pair.
    r.s.on_navi_focus(player, level.ref(r.objects[2]), true);
    EXPECT_EQ(r.take(), list{"3 use"});
    r.s.on_navi_focus(player, crate, false);
    // Only the hover is cleared; the selection stays on object 3, as the "3 deactivate" further
    // down shows.
    EXPECT_EQ(r.s.hovered, -1);
    EXPECT_TRUE(r.key(click));
    EXPECT_EQ(r.take(), list{}) << "nothing hovered, nothing used";
    // Takes a zero-based index rather than an entity, so 1 selects object 2.
    r.s.on_navi_select(player, 1);
    EXPECT_EQ(r.take(), (list{"3 deactivate", "2 activate"}));
    // A disabled menu object is not taken by a look.
    rig<menu_trigger> m(level, 3);
    m.s.menu_inputs[1]->flag = 0;
    m.s.activate();
    m.take();
    m.s.on_navi_focus(player, level.ref(m.objects[1]), false);
    EXPECT_EQ(m.s.current_object, 0);
    EXPECT_EQ(m.take(), list{});
}

// The use trigger fires the used object's "use" for its navigator only.
TEST(navi_selectors, theUseTriggerFiresTheUsedObjectForItsNavigator) {
    navi_level level;
    navi_trigger_use u;
    ASSERT_TRUE(u.resize_entries(2));
    std::vector<ref_ptr<thing>> objects{ref_ptr<thing>(new thing), ref_ptr<thing>(new thing)};
    list heard;
    hear ears[2];
    for (uint32_t i = 0; i < 2; ++i) {
        u.use_entries[i]->object_link.link.set_object(objects[i].get());
        u.use_entries[i]->object_link.valid = 1;
        ears[i].heard = &heard;
        ears[i].what = std::to_string(i + 1) + " use";
        u.use_entries[i]->use_out.push(&ears[i].in);
    }
    vs_test::entity_ref_block navigator;
    navigator.entity = level.ref(level.player);
    u.target.push(&navigator.in);
    u.activate();
    EXPECT_EQ(level.listed, std::vector<vs_navi_listener*>{&u});
    const weak_ref player = level.ref(level.player);
    // Each of these three calls breaks one condition: a look instead of a use, a user who is not
    // the navigator, and an entity that no entry links to. The call after them meets all three and
    // fires.
    u.on_navi_focus(player, level.ref(objects[1]), false);
    u.on_navi_focus(level.ref(level.crate), level.ref(objects[1]), true);
    u.on_navi_focus(player, level.ref(level.crate), true);
    EXPECT_EQ(heard, list{}) << "a look, another user, no object";
    u.on_navi_focus(player, level.ref(objects[1]), true);
    EXPECT_EQ(heard, list{"2 use"});
    u.deactivate();
    u.on_navi_focus(player, level.ref(objects[0]), true);
    // The list is not emptied in between, so the earlier entry is still first. Unlike a selector,
    // this trigger goes on answering after deactivate.
    EXPECT_EQ(heard, (list{"2 use", "1 use"})) << "deactivation changes nothing";
}

// Through the level, a selector's use reaches the use trigger that watches the same object.
TEST(navi_selectors, aSelectorsUseReachesTheUseTriggerOfTheSameObject) {
    navi_level level;
    level.routes = true;
    rig<navi_trigger> r(level, 2);
    navi_trigger_use u;
    ASSERT_TRUE(u.resize_entries(1));
    // Refers to the selector's second object, so one use concerns both blocks. The listener below
    // is added through the rig, which puts both outputs into the same list.
    u.use_entries[0]->object_link.link.set_object(r.objects[1].get());
    u.use_entries[0]->object_link.valid = 1;
    r.listen(u.use_entries[0]->use_out, "use trigger");
    vs_test::entity_ref_block navigator;
    navigator.entity = level.ref(level.player);
    u.target.push(&navigator.in);
    u.activate();
    r.s.activate();
    EXPECT_TRUE(r.key(right));
    r.take();
    EXPECT_TRUE(r.key(enter));
    list heard = r.take();
    // Sorted so that the check does not depend on which listener the level tells first. "2 use"
    // appearing once also shows that the selector does not fire a second time on its own while the
    // level routes the use.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (list{"2 use", "use trigger"}));
    // Without a level that passes the use round, the selector hears its own.
    level.routes = false;
    EXPECT_TRUE(r.key(enter));
    EXPECT_EQ(r.take(), list{"2 use"});
}
