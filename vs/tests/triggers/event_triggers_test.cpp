/*
 * Drives the script trigger blocks, the two signal actions and the team counter with hand-made
 * events and checks which outputs fire. A sources object replaces the global event sources for its
 * lifetime, so the tests that use it create it first and blocks then list themselves in its
 * containers. Block state comes from a record written by load_record or from fields set directly,
 * events are delivered by calling the listener methods, and output_recorder collects the names of
 * the outputs that fire. Part of switching a block on or off waits for the frame list, so tests
 * call lists.run where a change must have settled before it is checked.
 */
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "vs/blocks/actions/flow_actions.h"
#include "vs/blocks/triggers/entity_event_triggers.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/registry/block_registry.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using vs_test::call_lists;
using vs_test::fan_block;

// Has no state of its own: the tests use its address as a map key and hold it through weak_ref.
// The maps are filled with entity pointers but searched with what get<ref_counted>() yields, so
// both must be the same address.
struct entity : ref_object {};

// The event sources as plain lists.
struct sources final : vs_trigger_sources {
    std::vector<save_info_listener*> save_info;
    std::vector<net_state_listener*> net;
    std::map<uint16_t, entity*> entities;
    std::map<const void*, std::vector<anim_event_listener*>> anim; // by entity
    std::vector<signal_listener*> signals;
    // One slot per owner, not a list. A null value means free, and a released slot keeps its key.
    std::map<vs_owner*, script_stop_listener*> stop_slots;
    bool network = false;
    std::map<const void*, uint8_t> teams; // entities taking part in team counts
    // This initializer runs before the constructor body, so it still sees the sources that were
    // installed earlier. The destructor puts them back, which means nested or successive objects
    // must end in reverse order of creation.
    vs_trigger_sources* previous = vs_get_trigger_sources();

    sources() { vs_set_trigger_sources(this); }
    ~sources() { vs_set_trigger_sources(previous); }

    // A listener already in the list is not added again, so the size checks in the tests count
    // distinct listeners, not calls.
    template <class T> static void add(std::vector<T*>& v, T* l) {
        if (std::find(v.begin(), v.end(), l) == v.end()) v.push_back(l);
    }
    // Removing a listener that is not in the list does nothing, so a block may unlist itself more
    // than once.
    template <class T> static void remove(std::vector<T*>& v, T* l) { std::erase(v, l); }

    void add_save_info_listener(save_info_listener* l) override { add(save_info, l); }
    void remove_save_info_listener(save_info_listener* l) override { remove(save_info, l); }
    void add_net_state_listener(net_state_listener* l) override { add(net, l); }
    void remove_net_state_listener(net_state_listener* l) override { remove(net, l); }
    // An unknown id yields an empty weak_ref, not a failure.
    weak_ref entity_by_id(uint16_t id) override {
        weak_ref r;
        auto it = entities.find(id);
        if (it != entities.end()) r.set_object(it->second);
        return r;
    }
    // operator[] creates the entity's list on first use, and removal leaves an empty list under
    // its key. Tests therefore look at whether the lists are empty, not whether the map is.
    void add_anim_event_listener(const weak_ref& e, anim_event_listener* l) override {
        add(anim[e.get<ref_counted>()], l);
    }
    void remove_anim_event_listener(const weak_ref& e, anim_event_listener* l) override {
        remove(anim[e.get<ref_counted>()], l);
    }
    void add_signal_listener(signal_listener* l) override { add(signals, l); }
    void remove_signal_listener(signal_listener* l) override { remove(signals, l); }
    // The first claimant wins. While the slot is taken every claim is refused, even one from the
    // listener that already holds it. The slot is a reference into the map, so assigning it stores
    // the claim.
    bool claim_script_stop(vs_owner* o, script_stop_listener* l) override {
        script_stop_listener*& slot = stop_slots[o];
        if (slot) return false;
        slot = l;
        return true;
    }
    // Only the holder can free the slot. A trigger whose claim was refused may call this without
    // disturbing the one that succeeded.
    void release_script_stop(vs_owner* o, script_stop_listener* l) override {
        if (stop_slots[o] == l) stop_slots[o] = nullptr;
    }
    std::vector<named_event_listener*> camera;
    bool add_camera_event_listener(named_event_listener* l) override {
        add(camera, l);
        return true;
    }
    void remove_camera_event_listener(named_event_listener* l) override { remove(camera, l); }
    // The defaulted comparison covers all four fields, with origin compared as a pointer, so a
    // whole vector of records can be checked in one EXPECT_EQ.
    struct raised {
        std::string name;
        const vs_container* origin;
        bool relatives, net;
        bool operator==(const raised&) const = default;
    };
    std::vector<raised> signals_raised;
    void raise_signal(const str_shared& name, const vs_container* origin, bool relatives) override {
        signals_raised.push_back({name.c_str(), origin, relatives, false});
    }
    // Shares the list with raise_signal. Only the last field tells the two routes apart, so a test
    // also notices a signal sent by the wrong one.
    void send_net_signal(const str_shared& name, const vs_container* origin, bool relatives) override {
        signals_raised.push_back({name.c_str(), origin, relatives, true});
    }
    bool network_game() override { return network; }
    bool counts_for_teams(const weak_ref& e) override { return teams.count(e.get<ref_counted>()) != 0; }
    // An entity missing from the map gives 0, the same as one that is listed with team 0. Only
    // counts_for_teams tells those two apart.
    uint8_t team_of(const weak_ref& e) override {
        auto it = teams.find(e.get<ref_counted>());
        return it == teams.end() ? 0 : it->second;
    }
    void report_anim(const entity* e, const char* name) {
        // Iterates over a copy because a handler may add or remove listeners, which would
        // invalidate iterators into the original vector.
        const std::vector<anim_event_listener*> ls = anim[e];
        for (anim_event_listener* l : ls)
            l->on_anim_event(str_shared(name));
    }
};

// Names are returned in enumeration order, which the pin test compares exactly. The callback
// captures nothing, so the vector is passed through the user pointer.
std::vector<std::string> pin_names(vs_block& b, bool inputs) {
    std::vector<std::string> names;
    auto visit = [](void* user, void*, const char* name) {
        static_cast<std::vector<std::string>*>(user)->push_back(name);
    };
    if (inputs)
        b.enumerate_inputs(visit, &names);
    else
        b.enumerate_outputs(visit, &names);
    return names;
}

// The index of the output pin named name.
pin_output* output(vs_block& b, const char* name) {
    struct find {
        const char* name;
        pin_output* found;
    } f{name, nullptr};
    b.enumerate_outputs(
        [](void* user, void* pin, const char* n) {
            auto* f = static_cast<find*>(user);
            if (std::string(n) == f->name) f->found = static_cast<pin_output*>(pin);
        },
        &f);
    return f.found;
}

// Records which of a block's outputs fired, by name, through sinks linked to every output.
struct output_recorder {
    // Each sink is allocated separately and never moved: its delegate is bound to this, and the
    // pin is given the address of that delegate. The vector holds pointers, so its growth does not
    // shift them.
    struct sink : vs_block {
        output_recorder* rec;
        std::string name;
        delegate in{this, member_function<&sink::hit>()};
        void hit() { rec->fired.push_back(name); }
    };
    std::vector<std::string> fired;
    std::vector<sink*> sinks;
    explicit output_recorder(vs_block& b) {
        for (const std::string& n : pin_names(b, false)) {
            auto* s = new sink;
            // new sink leaves rec uninitialized, so rec and name are set before the sink is linked
            // to a pin that could fire.
            s->rec = this;
            s->name = n;
            sinks.push_back(s);
            // "target" gets no sink: it is the pin through which the tests connect a block that
            // supplies an entity, not one that reports an event.
            if (n != "target") output(b, n.c_str())->push(&s->in);
        }
    }
    ~output_recorder() {
        for (sink* s : sinks)
            delete s;
    }
};

// The lookup key is the CRC of the name as a signed 32-bit value, the same number class_id()
// reports. An unregistered name gives null, and the caller deletes the block. Registration is
// repeated on every call, so no test depends on another having run before it.
vs_block* make(const char* internal_name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(crc32_text(internal_name)));
    return f ? f->create() : nullptr;
}

// Reads "active" (and whatever follows) from a record written by fill.
template <class Fill> void load_record(vs_block& b, Fill fill) {
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_unsized));
    // The position goes ahead of whatever fill writes, so the callers list only the fields that
    // matter to them.
    vs_block::save_default_pos(*w);
    fill(*w);
    // The writer is finished before the reader takes the byte pointer and length. The reader works
    // on storage's own bytes, so storage has to live as long as it does.
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    b.load_props(*r, 1);
    // A fatal assertion returns only from this helper, which is why it must return void. The
    // calling test is marked as failed but carries on.
    ASSERT_FALSE(r->failed());
}

struct pins_case {
    const char* internal_name;
    std::vector<std::string> inputs, outputs;
};

TEST(event_triggers, everyClassIsRegisteredWithItsPinsInOrder) {
    // Needed although no event is sent: auto_save_info lists itself with the current sources as
    // soon as it is constructed.
    sources s;
    const pins_case cases[] = {
        {"triggers/auto_save_info",
         {"activate", "deactivate"},
         {"continue", "new game", "chapters", "from dashboard"}},
        {"triggers/net/state",
         {"activate", "deactivate"},
         {"connect", "map", "qload", "ready", "play", "disconnect", "target"}},
        {"triggers/net/xbox_session", {}, {"create session", "join session", "error"}},
        {"triggers/net/net_signin", {"signin"}, {"succeed", "failed"}},
        {"triggers/anim event", {"activate", "deactivate"}, {"Event", "target"}},
        {"triggers/engine/signal", {"activate", "deactivate"}, {"Event"}},
        {"triggers/stop_script", {"activate", "deactivate"}, {"Event", "AI completed"}},
    };
    for (const pins_case& c : cases) {
        vs_block* b = make(c.internal_name);
        ASSERT_NE(b, nullptr) << c.internal_name;
        EXPECT_EQ(b->class_id(), int32_t(crc32_text(c.internal_name)));
        EXPECT_EQ(pin_names(*b, true), c.inputs) << c.internal_name;
        EXPECT_EQ(pin_names(*b, false), c.outputs) << c.internal_name;
        delete b;
    }
    // "connect" is the base's "Event" pin under its own name.
    net_state_trigger n;
    EXPECT_EQ(output(n, "connect"), &n.event);
}

TEST(event_triggers, autoSaveInfoIsListedForItsLifeAndFiresOnlyWhileOn) {
    sources s;
    call_lists lists;
    auto* t = new auto_save_info_trigger;
    EXPECT_EQ(s.save_info, std::vector<save_info_listener*>{t});
    EXPECT_TRUE(t->class_flag());
    {
        output_recorder rec(*t);
        t->on_continue();
        t->on_new_game();
        t->on_chapters();
        t->on_from_dashboard();
        EXPECT_EQ(rec.fired,
                  (std::vector<std::string>{"continue", "new game", "chapters", "from dashboard"}));
    }
    t->deactivate();
    // Completes whatever deactivate() left for the frame list, so the second half starts with the
    // trigger fully off.
    lists.run(vs_call_lists::frame_list);
    {
        output_recorder rec(*t);
        t->on_new_game();
        t->on_from_dashboard();
        EXPECT_TRUE(rec.fired.empty());
        // A clone lists itself, and stays listed when the source goes.
        register_script_blocks();
        block_factory* f = block_registry::instance().find(int32_t(crc32_text("triggers/auto_save_info")));
        ASSERT_NE(f, nullptr);
        vs_block* copy = f->clone(t);
        EXPECT_EQ(s.save_info.size(), 2u);
        delete t;
        ASSERT_EQ(s.save_info.size(), 1u);
        // The cast to the concrete trigger lets the compiler convert to its save_info_listener
        // base. That base can sit at a different address from the vs_block pointer that clone
        // returned.
        EXPECT_EQ(s.save_info[0], static_cast<auto_save_info_trigger*>(copy));
        delete copy;
    }
    EXPECT_TRUE(s.save_info.empty());
}

TEST(event_triggers, netStateListensOnlyWhenActiveAndActivateDoesNotChangeThat) {
    sources s;
    call_lists lists;
    for (const bool active : {false, true}) {
        net_state_trigger t;
        // The loaded flag alone decides the listing, and it does so during the load: one listener
        // for true, none for false, before any frame has run.
        load_record(t, [&](archive_stream& w) { io(w, "active", active); });
        EXPECT_EQ(s.net.size(), active ? 1u : 0u) << active;
        t.deactivate();
        // Ends on activate, twice, so the case loaded as off would show a listing here if
        // activation could create one.
        t.activate();
        t.activate();
        lists.run(vs_call_lists::frame_list);
        EXPECT_EQ(s.net.size(), active ? 1u : 0u) << active;
        // Handlers do not test the state.
        t.deactivate();
        lists.run(vs_call_lists::frame_list);
        output_recorder rec(t);
        t.on_connect();
        t.on_map();
        t.on_qload();
        t.on_ready();
        t.on_play();
        EXPECT_EQ(rec.fired, (std::vector<std::string>{"connect", "map", "qload", "ready", "play"}));
    }
    EXPECT_TRUE(s.net.empty());
}

TEST(event_triggers, disconnectFiresForEveryPlayerWithoutTargetAndForItsOwnWithOne) {
    sources s;
    ref_ptr<entity> first(new entity), second(new entity);
    weak_ref p1, p2;
    p1.set_object(first.get());
    p2.set_object(second.get());
    vs_container graph(nullptr);
    auto* t = new net_state_trigger;
    ASSERT_TRUE(graph.add_block(t));
    output_recorder rec(*t);
    t->on_disconnect(p1);
    t->on_disconnect(p2);
    // An empty reference counts too while no target is linked, so three calls give three firings.
    t->on_disconnect(weak_ref());
    EXPECT_EQ(rec.fired.size(), 3u);

    auto* ref = new vs_test::entity_ref_block;
    ref->entity = p2;
    ASSERT_TRUE(graph.add_block(ref));
    // Block 0 is the trigger and block 1 the entity block, in the order they were added. Counting
    // the trigger's outputs from 0, connect, map, qload, ready, play and disconnect take 0 to 5,
    // so "target" is 6. Adding an output or changing the order of the add_block calls changes
    // these numbers.
    graph.make_link({0, 6, 1, 0}, 0); // "target"
    rec.fired.clear();
    t->on_disconnect(p1);
    // Once a target is linked, an empty reference no longer matches, just like another player's.
    t->on_disconnect(weak_ref());
    EXPECT_TRUE(rec.fired.empty());
    t->on_disconnect(p2);
    EXPECT_EQ(rec.fired, std::vector<std::string>{"disconnect"});
}

TEST(event_triggers, animEventFiresForItsEventOnlyWhileAttached) {
    sources s;
    call_lists lists;
    ref_ptr<entity> named(new entity), linked(new entity);
    // The id written into the record below is resolved through this map, so the entry is made
    // before the trigger is loaded or started.
    s.entities[7] = named.get();
    vs_container graph(nullptr);
    auto* t = new anim_event_trigger;
    load_record(*t, [](archive_stream& w) {
        io(w, "active", false);
        uint16_t id = 7;
        io(w, "entity", io_entity_link(id));
        io(w, "event", str_shared("step"));
    });
    auto* ref = new vs_test::entity_ref_block;
    ref->entity.set_object(linked.get());
    ASSERT_TRUE(graph.add_block(t));
    ASSERT_TRUE(graph.add_block(ref));
    // Output 1 of the trigger is "target", after "Event" at 0. The trigger now has two entities to
    // listen to: the one named by id 7 and the linked one.
    graph.make_link({0, 1, 1, 0}, 0);
    output_recorder rec(*t);
    graph.mark_inactive();
    graph.activate();
    s.report_anim(named.get(), "step");
    EXPECT_TRUE(rec.fired.empty()) << "off at start";

    t->activate();
    lists.run(vs_call_lists::frame_list);
    s.report_anim(named.get(), "step");
    s.report_anim(linked.get(), "step");
    s.report_anim(linked.get(), "jump");
    // One firing comes from each entity's "step". The "jump" reaches the trigger through the same
    // listener but is dropped because its name differs.
    EXPECT_EQ(rec.fired, (std::vector<std::string>{"Event", "Event"}));

    // Detaching needs no frame.
    t->deactivate();
    s.report_anim(named.get(), "step");
    s.report_anim(linked.get(), "step");
    EXPECT_EQ(rec.fired.size(), 2u);
    EXPECT_TRUE(s.anim[named.get()].empty());
    EXPECT_TRUE(s.anim[linked.get()].empty());
}

// Without an "entity" or a linked target nobody's animation reaches the trigger; a signal raised
// in the frame an off trigger is activated finds it not yet listed.
TEST(event_triggers, anUnboundAnimEventAndAJustActivatedSignalHearNothing) {
    sources s;
    call_lists lists;
    vs_container graph(nullptr);
    auto* anim = new anim_event_trigger;
    load_record(*anim, [](archive_stream& w) {
        io(w, "active", true);
        io(w, "event", str_shared("step"));
    });
    ASSERT_TRUE(graph.add_block(anim));
    graph.mark_inactive();
    graph.activate();
    lists.run(vs_call_lists::frame_list);
    // Checks each list instead of the map's size, since a mere lookup can leave an empty entry
    // behind.
    for (const auto& [entity, listeners] : s.anim)
        EXPECT_TRUE(listeners.empty());

    signal_trigger t;
    load_record(t, [](archive_stream& w) {
        io(w, "active", false);
        io(w, "signal", str_shared("open"));
    });
    // This trigger belongs to no container, so the test calls start() and stop() itself. Starting
    // while off lists nothing.
    t.start();
    t.activate();
    EXPECT_TRUE(s.signals.empty()) << "listed from the next frame";
    lists.run(vs_call_lists::frame_list);
    ASSERT_EQ(s.signals.size(), 1u);
    output_recorder rec(t);
    s.signals[0]->on_signal();
    EXPECT_EQ(rec.fired, std::vector<std::string>{"Event"});
    t.stop();
    graph.clear();
}

TEST(event_triggers, signinAnswersSucceed) {
    // Needs neither sources nor a frame: invoking the input answers at once, within the same call.
    signin_trigger t;
    output_recorder rec(t);
    t.signin_input.invoke();
    EXPECT_EQ(rec.fired, std::vector<std::string>{"succeed"});
}

TEST(event_triggers, signalListenerIsListedOnlyWhileOnAndNamed) {
    sources s;
    call_lists lists;
    struct signal_case {
        bool active;
        const char* name;
        bool listed;
    };
    const signal_case cases[] = {{true, "open", true}, {true, "", false}, {false, "open", false}};
    for (const signal_case& c : cases) {
        auto* t = new signal_trigger;
        load_record(*t, [&](archive_stream& w) {
            io(w, "active", c.active);
            io(w, "signal", str_shared(c.name));
        });
        // For a trigger that is loaded as on, start() lists it at once. Only a later activate() or
        // deactivate() waits for the frame list.
        t->start();
        EXPECT_EQ(s.signals.size(), c.listed ? 1u : 0u) << c.name << c.active;
        if (c.listed) {
            EXPECT_STREQ(s.signals[0]->signal_name().c_str(), "open");
            output_recorder rec(*t);
            s.signals[0]->on_signal();
            EXPECT_EQ(rec.fired, std::vector<std::string>{"Event"});
            t->deactivate();
            lists.run(vs_call_lists::frame_list);
            EXPECT_TRUE(s.signals.empty());
        }
        delete t;
        // Runs for every case, so a listing left by one trigger cannot distort the count of the
        // next.
        EXPECT_TRUE(s.signals.empty());
    }
}

TEST(event_triggers, aCameraTrackEventHearsWhileListedButFiresOnlyWhileOn) {
    // Two separate conditions are tested: being in the list, which changes with the frame list,
    // and being on, which deactivate() ends immediately.
    sources s;
    call_lists lists;
    auto* t = new trigger_camera_track_event;
    load_record(*t, [&](archive_stream& w) {
        bool active = true;
        io(w, "active", active);
        io(w, "event", str_shared("mark"));
    });
    t->start();
    ASSERT_EQ(s.camera.size(), 1u);
    output_recorder rec(*t);
    s.camera[0]->on_named_event(str_shared("other"));
    s.camera[0]->on_named_event(str_shared("mark"));
    // Both names were delivered to the listener, but only the one that matches the loaded "event"
    // fires.
    EXPECT_EQ(rec.fired, std::vector<std::string>{"Event"});
    // Switched off: still listed until the frame's unlink, and what it hears then fires nothing.
    t->deactivate();
    ASSERT_EQ(s.camera.size(), 1u);
    s.camera[0]->on_named_event(str_shared("mark"));
    EXPECT_EQ(rec.fired.size(), 1u);
    lists.run(vs_call_lists::frame_list);
    EXPECT_TRUE(s.camera.empty());
    // Switching on again restores the listing once the frame list has run, so the delete below
    // meets a trigger that is still listed.
    t->activate();
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(s.camera.size(), 1u);
    delete t;
    EXPECT_TRUE(s.camera.empty()) << "a trigger that goes takes its listing with it";
}

TEST(event_triggers, theSignalBlocksRaiseByModeWithTheirScriptAsOriginForOneAndTwo) {
    sources s;
    vs_container script(nullptr);
    struct mode_case {
        uint8_t mode;
        bool net;
        sources::raised expected;
    };
    // Global mode passes no origin. Local and relatives modes both pass the owning container, and
    // relatives also sets the flag. The last row differs from the one above it only in the block's
    // class, which sends the signal by the network route.
    const mode_case cases[] = {
        {action_signal::mode_global, false, {"bell", nullptr, false, false}},
        {action_signal::mode_local, false, {"bell", &script, false, false}},
        {action_signal::mode_relatives, false, {"bell", &script, true, false}},
        {action_signal::mode_relatives, true, {"bell", &script, true, true}},
    };
    for (const mode_case& c : cases) {
        s.signals_raised.clear();
        // Both branches end up as action_signal pointers, so the fields and the input set below
        // are the base's in either case.
        std::unique_ptr<action_signal> b(c.net ? new action_net_signal : new action_signal);
        // The owner is set directly instead of through add_block, so the container never holds the
        // block and the unique_ptr stays its sole owner. The link is cleared again before the
        // block is destroyed.
        b->set_owner(&script);
        b->signal = str_shared("bell");
        b->mode = c.mode;
        b->activate_input.invoke();
        EXPECT_EQ(s.signals_raised, std::vector<sources::raised>{c.expected}) << int(c.mode) << c.net;
        b->signal = str_shared("");
        b->activate_input.invoke();
        EXPECT_EQ(s.signals_raised.size(), 1u) << "an empty name raises nothing";
        b->set_owner(nullptr);
    }
}

// The least an owner needs to be here: its address is the key of the stop slot. It reports no
// containers of its own, even though the test's graph names it as owner.
struct script_owner final : vs_owner {
    uint16_t vs_owner_id() const override { return 40; }
    str_shared vs_owner_name() const override { return str_shared("guard"); }
    uint32_t vs_container_count() const override { return 0; }
    vs_container* vs_container_at(uint32_t) const override { return nullptr; }
};

TEST(event_triggers, scriptStopHoldsTheFreeSlotAndItsFlagPicksTheOutput) {
    sources s;
    call_lists lists;
    script_owner guard;
    vs_container graph(&guard);
    auto* first = new script_stop_trigger;
    auto* second = new script_stop_trigger;
    ASSERT_TRUE(graph.add_block(first));
    ASSERT_TRUE(graph.add_block(second));
    graph.mark_inactive();
    // Blocks start in the order they were added, so first claims the slot and second is refused.
    graph.activate();
    ASSERT_EQ(s.stop_slots[&guard], first);
    output_recorder rec(*first);
    s.stop_slots[&guard]->on_script_stop(true);
    s.stop_slots[&guard]->on_script_stop(false);
    // true fires "Event" and false fires "AI completed", each call firing exactly one output.
    EXPECT_EQ(rec.fired, (std::vector<std::string>{"Event", "AI completed"}));
    // The second never held the slot: its stop leaves the first's.
    second->deactivate();
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(s.stop_slots[&guard], first);
    first->deactivate();
    lists.run(vs_call_lists::frame_list);
    // Reading the slot gives null because the release clears the value and keeps the key.
    EXPECT_EQ(s.stop_slots[&guard], nullptr);
}

TEST(event_triggers, teamCountsMoveOnlyInNetworkGamesAndNeverBelowZero) {
    sources s;
    ref_ptr<entity> red(new entity), neutral(new entity), stranger(new entity);
    weak_ref r, n, x;
    r.set_object(red.get());
    n.set_object(neutral.get());
    x.set_object(stranger.get());
    s.teams[red.get()] = 2;
    s.teams[neutral.get()] = 0;
    // One counter per team number. The same array is used through the whole test, so each step
    // starts from the count the previous one left.
    uint8_t counts[4] = {0, 0, 0, 0};
    // Outside a network game nothing counts.
    EXPECT_EQ(team_presence_step(r, counts, false), 0);
    EXPECT_EQ(counts[2], 0);
    s.network = true;
    struct step {
        const weak_ref* who;
        bool leaving;
        uint8_t team;
        uint8_t red_count;
    };
    // Red's counter runs 0, 1, 2, 1, 0 and stays at 0 on the extra leave, where a plain decrement
    // of a uint8_t would wrap to 255. That step still returns team 2: the result says whose
    // counter was addressed, not whether it changed. The rows depend on their order.
    const step steps[] = {
        {&r, false, 2, 1}, {&r, false, 2, 2}, {&r, true, 2, 1},
        {&r, true, 2, 0},  {&r, true, 2, 0}, // never below 0
        {&x, false, 0, 0},                   // takes no part in team counts
        {&n, false, 0, 0},                   // team 0 is not counted
    };
    for (const step& st : steps) {
        EXPECT_EQ(team_presence_step(*st.who, counts, st.leaving), st.team);
        EXPECT_EQ(counts[2], st.red_count);
    }
    // Covers the counters the loop does not look at, including counts[0], which the stranger and
    // the neutral entity would have raised if they were counted. The sum is computed as int, so a
    // wrapped counter cannot cancel out.
    EXPECT_EQ(counts[0] + counts[1] + counts[3], 0);
}

} // namespace
