// The actions that switch entities on and off, remove them and mark them: what each does to the
// entities its "target" pin reaches, when it does it and whether it ends.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "testing/log_recorder.h"
#include "vs/blocks/block_classes.h"
#include "vs/registry/block_table.h"
#include "vs/tests/vs_test_blocks.h"
#include "vs/u_vs_core/vs_script_target.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// An entity as the activity actions see it: its switch, its zone type and its mark.
struct thing final : ref_object, vs_script_target {
    std::string name;
    bool active = true;
    bool attached = false; // follows a live parent: its own switch is ignored
    bool alive = true;
    int zone_type = -1; // -1: no zone
    bool item = false;
    bool marked = false;
    std::vector<int> switches; // the modes asked, in order

    void vs_set_active(uint32_t mode) override {
        switches.push_back(int(mode));
        if (attached) return;
        active = mode == 0 || (mode == 2 && !active);
    }
    void vs_set_active_value(bool on) override {
        switches.push_back(on ? 10 : 11);
        if (!attached) active = on;
    }
    // The sounds asked for: what each play was handed, and the stops and releases by request.
    struct played {
        vs_sound_request* request;
        delegate on_start, on_end;
    };
    std::vector<played> plays;
    std::vector<vs_sound_request*> stops, releases;
    std::vector<std::string> scripts; // attached names
    void vs_play_sound(vs_sound_request& r, const delegate& on_start, const delegate& on_end) override {
        plays.push_back({&r, on_start, on_end});
    }
    void vs_stop_sound(vs_sound_request& r) override { stops.push_back(&r); }
    void vs_release_sound_request(vs_sound_request& r) override { releases.push_back(&r); }
    bool vs_attach_script(const str_shared& n, const str_shared&) override {
        for (const std::string& s : scripts)
            if (s == n.c_str()) return false;
        scripts.emplace_back(n.c_str());
        return true;
    }
    void vs_set_flag_a(bool) override {}
    void vs_set_flag_b(bool) override {}
    void vs_place(const matrix&, const vec3f&, uint8_t) override {}
    void vs_remove(uint32_t) override {}
    // The property changes asked: "prop bit value comment add".
    std::vector<std::string> props;
    void vs_set_net_prop(const vs_container*, uint32_t prop, int32_t bit, int32_t value,
                         const str_shared& comment, int32_t add) override {
        props.push_back(std::to_string(prop) + " " + std::to_string(bit) + " " + std::to_string(value) + " " +
                        (comment.c_str() ? comment.c_str() : "") + " " + std::to_string(add));
    }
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

weak_ref ref_of(thing* t) {
    weak_ref r;
    r.set_object(t);
    return r;
}

// The entity layer over the things: destruction is queued until the test's safe point.
struct things final : vs_entities {
    std::vector<thing*> destroy_queue;
    thing* player = nullptr;
    vs_entities* previous = vs_get_entities();
    things() { vs_set_entities(this); }
    ~things() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    vs_script_target* script_target(const weak_ref& e) override { return e.get<thing>(); }
    bool is_alive_entity(const weak_ref& e) override { return e.get<thing>() && e.get<thing>()->alive; }
    void queue_destroy(const weak_ref& e) override { destroy_queue.push_back(e.get<thing>()); }
    bool set_zone_type(const weak_ref& e, uint8_t type) override {
        thing* t = e.get<thing>();
        if (!t || t->zone_type < 0) return false;
        t->zone_type = type;
        return true;
    }
    useful_mark mark_useful(const weak_ref& e, bool, bool check_loot) override {
        thing* t = e.get<thing>();
        if (t->item) return useful_mark::item;
        if (check_loot) return useful_mark::no_loot;
        t->marked = true;
        return useful_mark::marked;
    }
    str_shared name_of(const weak_ref& e) override { return str_shared(e.get<thing>()->name.c_str()); }
    weak_ref level_player() override { return player ? ref_of(player) : weak_ref(); }
    bool is_player(const weak_ref& e) override { return player && e.get<thing>() == player; }
};

// Reference blocks standing for the things, linked to the action's "target" in order, and a
// counter on "finish".
struct rig {
    vs_test::call_lists lists;
    things ents;
    std::vector<ref_ptr<thing>> owned;
    std::vector<std::unique_ptr<vs_test::entity_ref_block>> refs;
    int finishes = 0;
    delegate finish_in{this, member_function<&rig::finished>()};
    void finished() { ++finishes; }

    thing* add(action& a, const char* name) {
        owned.emplace_back(new thing);
        owned.back()->name = name;
        refs.emplace_back(new vs_test::entity_ref_block);
        refs.back()->entity = ref_of(owned.back().get());
        a.target.push(&refs.back()->in);
        return owned.back().get();
    }
    void watch(action& a) { a.finish.push(&finish_in); }
    void frame() { lists.run(vs_call_lists::frame_list); }
};

template <class T> std::unique_ptr<T> make(const char* name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(make_clsid(name)));
    return std::unique_ptr<T>(f ? static_cast<T*>(f->create()) : nullptr);
}

TEST(activity_actions, toggleSwitchesOnAndOffAndFlipsEachTargetAtTheNextFrame) {
    rig r;
    auto toggle = make<action_toggle>("actions/toggle");
    ASSERT_TRUE(toggle);
    thing* on = r.add(*toggle, "on");
    thing* off = r.add(*toggle, "off");
    thing* held = r.add(*toggle, "held");
    off->active = false;
    held->attached = true;
    r.watch(*toggle);

    toggle->toggle_input.invoke();
    EXPECT_TRUE(on->active && !off->active) << "the flip waits for the frame";
    r.frame();
    EXPECT_FALSE(on->active);
    EXPECT_TRUE(off->active);
    EXPECT_TRUE(held->active) << "an attached target follows its parent";
    EXPECT_EQ(held->switches, (std::vector<int>{2}));
    EXPECT_EQ(r.finishes, 0) << "a flip ends nothing";

    // Two activations before a frame: each body switches the targets on and ends once.
    toggle->activate_input.invoke();
    toggle->activate_input.invoke();
    r.frame();
    EXPECT_TRUE(on->active && off->active);
    EXPECT_EQ(on->switches, (std::vector<int>{2, 0, 0}));
    EXPECT_EQ(r.finishes, 2);
    toggle->deactivate_input.invoke();
    r.frame();
    EXPECT_FALSE(on->active || off->active);
    EXPECT_EQ(r.finishes, 2) << "deactivation does not end the block";

    // A flip queued, then the block destroyed in the same frame: nothing changes.
    toggle->toggle_input.invoke();
    toggle.reset();
    r.frame();
    EXPECT_FALSE(on->active || off->active);
}

TEST(activity_actions, activateDeactivateSwitchesLiveTargetsByItsRegisterAndKeepsItInTheState) {
    rig r;
    auto act = make<action_activate_deactivate>("actions/activate-deactivate");
    ASSERT_TRUE(act);
    thing* a = r.add(*act, "a");
    thing* dead = r.add(*act, "dead");
    dead->alive = false;
    r.watch(*act);
    act->register_ = false;
    act->activate_input.invoke();
    r.frame();
    EXPECT_FALSE(a->active) << "\"register\" 0 deactivates";
    EXPECT_TRUE(dead->active) << "a dead target is left alone";
    EXPECT_TRUE(dead->switches.empty());
    EXPECT_EQ(r.finishes, 1);

    // "finish_sig" then "_do_register" come back as saved.
    act->register_ = true;
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> out(archive_writer_create(storage.get(), 0));
    act->save_state(*out);
    out->finish();
    auto back = make<action_activate_deactivate>("actions/activate-deactivate");
    ref_ptr<archive_stream> in = archive_reader_create({}, storage->bytes(), storage->content_length());
    back->load_state(*in);
    EXPECT_TRUE(back->finished());
    EXPECT_TRUE(back->register_flag());
}

TEST(activity_actions, destroyQueuesEachTargetWithinTheCallAndEnds) {
    rig r;
    auto destroy = make<action_destroy>("actions/destroy");
    ASSERT_TRUE(destroy);
    thing* a = r.add(*destroy, "a");
    thing* b = r.add(*destroy, "b");
    r.watch(*destroy);
    destroy->activate_input.invoke();
    EXPECT_EQ(r.ents.destroy_queue, (std::vector<thing*>{a, b})) << "queued in target order, no frame needed";
    EXPECT_EQ(r.finishes, 1) << "ends once for the activation";
}

TEST(activity_actions, zoneTypeSetsZonesOnlyAndEndsForThem) {
    rig r;
    auto zt = make<action_zone_type>("actions/zone type");
    ASSERT_TRUE(zt);
    thing* plain = r.add(*zt, "plain");
    r.watch(*zt);
    zt->zone_type = 4;
    zt->activate_input.invoke();
    r.frame();
    EXPECT_EQ(plain->zone_type, -1);
    EXPECT_EQ(r.finishes, 0) << "no zone: skipped without ending";
    thing* zone = r.add(*zt, "zone");
    zone->zone_type = 0;
    zt->activate_input.invoke();
    r.frame();
    EXPECT_EQ(zone->zone_type, 4);
    EXPECT_EQ(r.finishes, 1);
}

TEST(activity_actions, usefulForPlayerMarksOrNamesTheTargetThatCarriesNoLoot) {
    struct row {
        uint8_t flags0;
        bool item;
        bool marked;
        bool logged;
    };
    const row rows[] = {
        {3, false, false, true}, // loot asked, none carried: the line, nothing marked
        {1, false, true, false}, // no loot asked: marked
        {3, true, false, false}, // an item takes the flag itself
    };
    for (const row& c : rows) {
        rig r;
        test_support::log_recorder logs;
        auto useful = make<action_set_useful>("actions/entity/useful for player");
        ASSERT_TRUE(useful);
        useful->flag = (c.flags0 & 1) != 0;
        useful->check_attached_loot = (c.flags0 & 2) != 0;
        thing* t = r.add(*useful, "yard_marker");
        t->item = c.item;
        r.watch(*useful);
        useful->activate_input.invoke();
        r.frame();
        EXPECT_EQ(t->marked, c.marked) << int(c.flags0) << c.item;
        EXPECT_EQ(
            logs.contains("! G action_set_useful: target(yard_marker) is not inventory-item and doesn't "
                          "have any attached loot inventory items"),
            c.logged)
            << int(c.flags0) << c.item;
        EXPECT_EQ(r.finishes, 0) << "it never ends";
    }
}

TEST(activity_actions, milestoneAsksForItsRemovalOnlyWithAPlayerAndEnds) {
    for (bool with_player : {false, true}) {
        rig r;
        test_support::log_recorder logs;
        ref_ptr<thing> player(new thing);
        if (with_player) r.ents.player = player.get();
        auto m = make<action_milestone>("actions/milestone");
        ASSERT_TRUE(m);
        r.watch(*m);
        m->activate_input.invoke();
        r.frame();
        EXPECT_EQ(logs.contains("!G Deprecated action 'milestone' - remove it"), with_player);
        EXPECT_EQ(r.finishes, 1);
    }
}

} // namespace

namespace {

TEST(sound_actions, playSoundHandsEachTargetTheRequestAndEndsOnceOnTheFirstEnd) {
    rig r;
    auto play = make<action_play_sound>("actions/play sound");
    ASSERT_TRUE(play);
    EXPECT_EQ(play->request.flags0, 0xD);
    EXPECT_EQ(play->request.bus, 255);
    EXPECT_EQ(play->stop_interval, 0.5f);
    thing* a = r.add(*play, "a");
    thing* b = r.add(*play, "b");
    r.watch(*play);
    int starts = 0;
    struct counter {
        int* n;
        void hit() { ++*n; }
    } count{&starts};
    delegate start_in{&count, member_function<&counter::hit>()};
    play->start.push(&start_in);

    {
        // Without a sound nothing plays, and each target says so.
        test_support::log_recorder log;
        play->activate_input.invoke();
        EXPECT_TRUE(log.has_line("!G cannot play empty sound [a]"));
        EXPECT_TRUE(log.has_line("!G cannot play empty sound [b]"));
        EXPECT_TRUE(a->plays.empty() && b->plays.empty());
    }
    play->request.sound.name = str_shared("yard\\bell");
    play->activate_input.invoke();
    ASSERT_EQ(a->plays.size(), 1u);
    ASSERT_EQ(b->plays.size(), 1u);
    EXPECT_EQ(a->plays[0].request, &play->request);
    EXPECT_EQ(play->request.block, play.get());
    // The entities call back when their sounds start and end: "start" each time, "finish" once.
    a->plays[0].on_start.invoke();
    b->plays[0].on_start.invoke();
    EXPECT_EQ(starts, 2);
    b->plays[0].on_end.invoke();
    a->plays[0].on_end.invoke();
    EXPECT_EQ(r.finishes, 1);

    // Deactivation stops the sounds and ends nothing; a block that goes lets its entities forget.
    play->deactivate_input.invoke();
    EXPECT_EQ(a->stops.size(), 1u);
    EXPECT_EQ(b->stops.size(), 1u);
    EXPECT_EQ(r.finishes, 1);
    play->stop();
    EXPECT_EQ(a->releases, (std::vector<vs_sound_request*>{&play->request}));
    EXPECT_EQ(b->releases, (std::vector<vs_sound_request*>{&play->request}));
}

TEST(sound_actions, aBlockWithoutLinksHandsNoCallbacksSoItNeverEnds) {
    rig r;
    auto play = make<action_play_sound>("actions/play sound");
    ASSERT_TRUE(play);
    thing* a = r.add(*play, "a");
    play->request.sound.name = str_shared("bell");
    play->activate_input.invoke();
    ASSERT_EQ(a->plays.size(), 1u);
    EXPECT_TRUE(a->plays[0].on_start.empty());
    EXPECT_TRUE(a->plays[0].on_end.empty());
}

TEST(attach_actions, attachVsEndsOnEveryActivationAndTheEntityRefusesANameItHolds) {
    struct attach_case {
        const char* name;
        const char* vs;
        std::vector<std::string> attached;
        int finishes;
    };
    const attach_case cases[] = {
        {"extra", "demo\\attached", {"extra"}, 2},
        {"", "demo\\attached", {}, 0},
        {"extra", "", {}, 0},
    };
    for (const attach_case& c : cases) {
        rig r;
        auto attach = make<action_attach_vs>("actions/attach vs");
        ASSERT_TRUE(attach);
        thing* t = r.add(*attach, "t");
        r.watch(*attach);
        attach->name = str_shared(c.name);
        attach->vs = str_shared(c.vs);
        attach->activate_input.invoke();
        attach->activate_input.invoke();
        EXPECT_EQ(t->scripts, c.attached) << c.name << " / " << c.vs;
        EXPECT_EQ(r.finishes, c.finishes) << c.name << " / " << c.vs;
    }
}

TEST(net_prop_actions, netPropAddsItsDeltaToEveryTargetsPropertyAndEnds) {
    rig r;
    auto prop = make<action_net_prop>("actions/net/net_prop");
    ASSERT_TRUE(prop);
    EXPECT_EQ(prop->prop.prop_id, 0xFFFFFFFFu);
    thing* a = r.add(*prop, "a");
    thing* b = r.add(*prop, "b");
    r.watch(*prop);
    prop->prop.prop_id = 0;
    prop->prop.delta = 150;
    prop->comments = str_shared("score");
    prop->activate_input.invoke();
    r.frame();
    EXPECT_EQ(a->props, (std::vector<std::string>{"0 -1 150 score 1"}));
    EXPECT_EQ(b->props, (std::vector<std::string>{"0 -1 150 score 1"}));
    EXPECT_EQ(r.finishes, 1);
}

} // namespace
