// The blocks that show things to the player and keep the player's records: the menu mode per
// target, the hint's quick-hints gate, private data, points, the gold taken and
// the text splash's time, the yes-or-no dialog, the death menu and the cut scene's skip.
#include "core/delayed/delayed_call_queue.h"
#include "testing/log_recorder.h"
#include "vs/blocks/actions/dialog_action.h"
#include "vs/blocks/actions/flow_actions.h"
#include "vs/blocks/actions/player/player_state_actions.h"
#include "vs/blocks/actions/player/player_ui_actions.h"
#include "vs/blocks/menu_blocks.h"
#include "vs/blocks/triggers/dialog_input_triggers.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct thing : ref_object {};

// The level with one player (or none) and a frame counter.
struct one_player_level final : vs_entities {
    vs_entities* previous = vs_get_entities();
    weak_ref player;
    one_player_level() { vs_set_entities(this); }
    ~one_player_level() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    weak_ref level_player() override { return player; }
    uint32_t frame_number() override { return 42; }
};

// The player's records as a set of tags, a list of points and a purse.
struct recording_records final : vs_player_records {
    vs_player_records* previous = vs_get_player_records();
    std::set<std::string> tags;
    std::vector<int32_t> points;
    uint32_t purse = 0;
    std::vector<uint32_t> spent;
    recording_records() { vs_set_player_records(this); }
    ~recording_records() { vs_set_player_records(previous); }
    void add_private_data(const weak_ref&, const str_shared& n) override { tags.insert(n.c_str()); }
    void remove_private_data(const weak_ref&, const str_shared& n) override { tags.erase(n.c_str()); }
    bool has_private_data(const weak_ref&, const str_shared& n) override {
        return tags.count(n.c_str()) != 0;
    }
    void add_points(const weak_ref&, int32_t p, const str_shared&) override { points.push_back(p); }
    int64_t points_sum(const weak_ref&) override {
        int64_t s = 0;
        for (int32_t p : points)
            s += p;
        return s;
    }
    uint32_t money(const weak_ref&) override { return purse; }
    void spend_money(const weak_ref&, uint32_t amount) override {
        spent.push_back(amount);
        purse -= std::min(purse, amount);
    }
    // Named properties; the table knows property number 4 as "np_flags".
    std::map<std::string, int32_t> props;
    bool set_property(const weak_ref&, const str_shared& n, int32_t v) override {
        props[n.c_str()] = v;
        return true;
    }
    bool remove_property(const weak_ref&, const str_shared& n) override {
        return props.erase(n.c_str()) != 0;
    }
    bool get_property(const weak_ref&, const str_shared& n, int32_t& out) override {
        auto it = props.find(n.c_str());
        if (it == props.end()) return false;
        out = it->second;
        return true;
    }
    bool set_property_bit(const weak_ref&, uint32_t prop_id, uint32_t bit, bool value) override {
        if (prop_id != 4) return false;
        int32_t& v = props["np_flags"];
        v = value ? int32_t(uint32_t(v) | (1u << bit)) : int32_t(uint32_t(v) & ~(1u << bit));
        return true;
    }
};

struct hint_ui final : vs_ui_ops {
    vs_ui_ops* previous = vs_get_ui_ops();
    bool allowed = true, pad = false;
    std::vector<std::string> calls;
    hint_ui() { vs_set_ui_ops(this); }
    ~hint_ui() { vs_set_ui_ops(previous); }
    bool show_menu(const str_shared&, vs_menu_listener*) override { return true; }
    void hide_menu(const str_shared&, vs_menu_listener*) override {}
    void allow_respawn(uint8_t, const char*) override {}
    void set_respawn_timer(const respawn_timer&) override {}
    bool hints_allowed() override { return allowed; }
    bool pad_active() override { return pad; }
    void show_hint(const str_shared& key, const float rect[4], bool background) override {
        calls.push_back("show " + std::string(key.c_str()) + " " + std::to_string(int(rect[2])) +
                        (background ? " bg" : ""));
    }
    void hide_hint(const str_shared& key) override { calls.push_back("hide " + std::string(key.c_str())); }
    std::vector<const ref_object*> bosses;
    void set_boss(const weak_ref& b) override { bosses.push_back(b.get<ref_object>()); }
    void set_hints_available(bool on) override { calls.push_back(on ? "available" : "unavailable"); }
    void show_death_menu(const str_shared& prefix, uint8_t range) override {
        calls.push_back("death " + std::string(prefix.c_str()) + " " + std::to_string(range));
    }
};

std::vector<std::string> with_prefix(const test_support::log_recorder& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : log.lines())
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

TEST(player_ui_actions, theMenuModeRunsItsLinePerLiveTargetAndFinishesOnce) {
    one_player_level level;
    ref_ptr<thing> a(new thing), b(new thing);
    vs_test::entity_ref_block ra, rb;
    ra.entity.set_object(a.get());
    rb.entity.set_object(b.get());
    vs_test::fan_block sink;
    action_menu_mode m;
    m.finish.push(&sink.in[0]);
    {
        test_support::log_recorder log;
        m.on_activate();
        EXPECT_TRUE(with_prefix(log, "!ACTION MENU MODE").empty()) << "no target, nothing";
    }
    m.target.push(&ra.in);
    m.target.push(&rb.in);
    test_support::log_recorder log;
    m.on_activate();
    EXPECT_EQ(with_prefix(log, "!ACTION MENU MODE"),
              (std::vector<std::string>{"!ACTION MENU MODE EXECUTE, FRAME [42]",
                                        "!ACTION MENU MODE EXECUTE, FRAME [42]"}));
    EXPECT_EQ(with_prefix(log, "^menu_mode"), (std::vector<std::string>{"^menu_mode 1", "^menu_mode 1"}))
        << "run at once, not queued";
    EXPECT_EQ(sink.hits[0], 1);
    m.on_deactivate();
    EXPECT_EQ(with_prefix(log, "^menu_mode 0").size(), 2u);
    EXPECT_EQ(with_prefix(log, "!ACTION MENU MODE EXECUTE DETACH, FRAME [42]").size(), 2u);
    EXPECT_EQ(sink.hits[0], 1) << "finish once per activation";
    m.target.reset();
    m.finish.reset();
}

TEST(player_ui_actions, theHintShowsWhileQuickHintsAreOnOrItsForceBitIsSet) {
    struct row {
        bool allowed;
        uint8_t flags;
        const char* shown; // null: not shown
    };
    const row rows[] = {{true, 1, "show tip 512 bg"},
                        {true, 0, "show tip 512"},
                        {false, 1, nullptr},
                        {false, 2, "show tip 512"},
                        {false, 3, "show tip 512 bg"}};
    for (const row& r : rows) {
        hint_ui ui;
        ui.allowed = r.allowed;
        vs_test::fan_block sink;
        action_hint h;
        h.hint = "tip";
        h.flags = r.flags;
        h.finish.push(&sink.in[0]);
        h.on_activate();
        h.on_deactivate();
        std::vector<std::string> want;
        if (r.shown) want.push_back(r.shown);
        want.push_back("hide tip");
        EXPECT_EQ(ui.calls, want) << "allowed " << r.allowed << " flags " << int(r.flags);
        EXPECT_EQ(sink.hits[0], 0) << "a hint never finishes";
        h.finish.reset();
    }
}

// Each player block against a player with the tag "met" and the points 5, -2, 3.
TEST(player_ui_actions, thePlayerBlocksKeepTheRecordsAndFireByThem) {
    one_player_level level;
    ref_ptr<thing> p(new thing);
    level.player.set_object(p.get());
    recording_records rec;
    rec.tags = {"met"};
    rec.points = {5, -2, 3};
    struct row {
        int32_t points;
        int more, less;
    };
    for (const row& r : {row{6, 1, 0}, row{7, 0, 1}}) {
        vs_test::fan_block sink;
        action_points_check c;
        c.points = r.points;
        c.finish.push(&sink.in[0]);
        c.less.push(&sink.in[1]);
        c.on_activate();
        EXPECT_EQ(sink.hits[0], r.more) << r.points;
        EXPECT_EQ(sink.hits[1], r.less) << r.points;
        c.finish.reset();
        c.less.reset();
    }
    {
        recording_records none;
        vs_test::fan_block sink;
        action_points_check c;
        c.finish.push(&sink.in[0]);
        c.on_activate();
        EXPECT_EQ(sink.hits[0], 1) << "no entries against 0: greater or equal";
        c.finish.reset();
    }
    struct tag_row {
        vs_block* b;
        const char* name;
        int fired;
        std::set<std::string> after;
    };
    action_data_add add;
    action_data_remove remove;
    action_data_check check;
    const tag_row tag_rows[] = {{&add, "met", 1, {"met"}},
                                {&add, "door", 1, {"door", "met"}},
                                {&remove, "gone", 1, {"door", "met"}},
                                {&remove, "door", 1, {"met"}},
                                {&check, "door", 0, {"met"}},
                                {&check, "met", 1, {"met"}}};
    for (const tag_row& r : tag_rows) {
        auto* b = static_cast<action_private_data*>(r.b);
        vs_test::fan_block sink;
        b->private_data = r.name;
        b->finish.push(&sink.in[0]);
        b->on_activate();
        EXPECT_EQ(sink.hits[0], r.fired) << r.name;
        EXPECT_EQ(rec.tags, r.after) << r.name;
        b->finish.reset();
    }
    std::vector<std::string> names;
    check.enumerate_outputs(
        [](void* u, void*, const char* n) { static_cast<std::vector<std::string>*>(u)->push_back(n); },
        &names);
    EXPECT_EQ(names, std::vector<std::string>{"exists"});
    // Without a player the blocks say so and change nothing.
    level.player = weak_ref();
    test_support::log_recorder log;
    add.private_data = "late";
    add.on_activate();
    action_points_add pa;
    pa.on_activate();
    EXPECT_EQ(rec.tags.count("late"), 0u);
    EXPECT_TRUE(log.contains("!G action_private_data: player is absent"));
    EXPECT_TRUE(log.contains("!G action_points_data: player is absent"));
}

TEST(player_ui_actions, theGoldBlockTakesTheCostOrAllAndFailsShort) {
    struct row {
        uint32_t purse, cost;
        bool all;
        int success, fail;
        uint32_t left;
    };
    const row rows[] = {
        {50, 30, false, 1, 0, 20}, {20, 30, false, 0, 1, 20}, {0, 30, true, 1, 0, 0}, {70, 5, true, 1, 0, 0}};
    one_player_level level;
    ref_ptr<thing> p(new thing);
    level.player.set_object(p.get());
    for (const row& r : rows) {
        recording_records rec;
        rec.purse = r.purse;
        vs_test::fan_block sink;
        action_get_player_gold g;
        g.cost = r.cost;
        g.get_all_gold = r.all;
        g.finish.push(&sink.in[0]);
        g.fail.push(&sink.in[1]);
        g.on_activate();
        EXPECT_EQ(sink.hits[0], r.success) << r.purse << " " << r.cost;
        EXPECT_EQ(sink.hits[1], r.fail) << r.purse << " " << r.cost;
        EXPECT_EQ(rec.purse, r.left) << r.purse << " " << r.cost;
        g.finish.reset();
        g.fail.reset();
    }
}

TEST(player_ui_actions, theTextSplashLogsAndFinishesWhenItsTimeHasPassed) {
    struct row {
        float size, speed;
        uint32_t ms;
    };
    for (const row& r : {row{100, 50, 2100}, row{140, 200, 800}, row{10, 0, 0}, row{-300, 100, 0}}) {
        action_text_splash s;
        s.max_size = r.size;
        s.speed = r.speed;
        EXPECT_EQ(s.duration_ms(), r.ms) << r.size << " / " << r.speed;
    }
    one_player_level level;
    delayed_call_queue queue;
    delayed_call_queue* previous = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&queue);
    vs_test::fan_block sink;
    {
        test_support::log_recorder log;
        action_text_splash s;
        s.text = "yard_welcome";
        s.max_size = 100;
        s.speed = 50;
        s.finish.push(&sink.in[0]);
        s.on_activate();
        EXPECT_TRUE(log.contains("[42] *** TEXT SPLASH *** [yard_welcome]"));
        // The queue runs calls once their time is past.
        queue.run_due(2100);
        EXPECT_EQ(sink.hits[0], 0);
        queue.run_due(2101);
        EXPECT_EQ(sink.hits[0], 1);
        s.on_activate();
        s.stop();
        queue.run_due(10000);
        EXPECT_EQ(sink.hits[0], 1) << "a stopped splash withdraws its finish";
        s.on_activate();
        s.finish.reset();
    }
    EXPECT_EQ(queue.size(), 0u) << "a splash that dies takes its finish with it";
    delayed_call_queue::set_instance(previous);
}

struct recording_box final : vs_dialog_box {
    vs_dialog_box* previous = vs_get_dialog_box();
    std::vector<std::string> calls;
    vs_dialog_listener* listener = nullptr;
    recording_box() { vs_set_dialog_box(this); }
    ~recording_box() { vs_set_dialog_box(previous); }
    void show(const form& f, vs_dialog_listener* l) override {
        calls.push_back(std::string(f.no_choice ? "no choice" : "show ") +
                        (f.dialog_id.c_str() ? f.dialog_id.c_str() : "") + (f.escape_use ? " esc" : "") +
                        (f.show_gold ? " gold" : "") + (f.ignore_input ? " ignore" : ""));
        listener = l;
    }
    void close(vs_dialog_listener* l) override {
        if (l != listener) return;
        calls.push_back("close");
        listener = nullptr;
        l->on_closed();
    }
};

TEST(player_ui_actions, theDialogShowsItsFormsAndFiresItsAnswersAndItsClose) {
    struct row {
        uint8_t flags;
        const char* shown;
        const char* no_choice;
    };
    // Bit 0 is the no-choice form's escape, bit 1 the choice form's; bit 3 leaves the input alone.
    for (const row& r : {row{1, "show default_icons", "no choice esc"},
                         row{2 | 4, "show default_icons esc gold", "no choice gold"},
                         row{8, "show default_icons ignore", "no choice"}}) {
        recording_box box;
        vs_test::fan_block answers, closes;
        action_dialog d;
        d.flags = r.flags;
        d.yes.push(&answers.in[0]);
        d.no.push(&answers.in[1]);
        d.finish.push(&closes.in[0]);
        d.on_activate();
        ASSERT_EQ(box.calls, std::vector<std::string>{r.shown});
        box.listener->on_confirm();
        box.listener->on_cancel();
        EXPECT_EQ(answers.hits[0], 1);
        EXPECT_EQ(answers.hits[1], 1);
        d.on_deactivate();
        EXPECT_EQ(closes.hits[0], 1) << "finish as the dialog closes";
        d.activate_no_choice();
        EXPECT_EQ(box.calls.back(), r.no_choice);
        d.yes.reset();
        d.no.reset();
        d.finish.reset();
    }
    // A block that goes away closes its dialog and fires nothing.
    recording_box box;
    vs_test::fan_block closes;
    {
        action_dialog d;
        d.on_activate();
        d.finish.push(&closes.in[0]);
    }
    EXPECT_EQ(box.calls.back(), "close");
    EXPECT_EQ(box.listener, nullptr);
    EXPECT_EQ(closes.hits[0], 0);
}

TEST(player_ui_actions, thePropertyBlockSetsRemovesAndChecksThePlayersNamedValue) {
    one_player_level level;
    ref_ptr<thing> p(new thing);
    level.player.set_object(p.get());
    recording_records rec;
    vs_test::fan_block sink;
    action_property b;
    b.out.push(&sink.in[0]);
    b.out_fail.push(&sink.in[1]);
    struct row {
        const char* name;
        int32_t value;
        void (action_property::*input)();
        int out, fail;
    };
    const row rows[] = {
        {"", 1, &action_property::set, 0, 0},       {"rank", 3, &action_property::check, 0, 1},
        {"rank", 3, &action_property::set, 1, 0},   {"rank", 3, &action_property::check, 1, 0},
        {"rank", 4, &action_property::check, 0, 1}, {"rank", 4, &action_property::remove, 1, 0},
        {"rank", 4, &action_property::remove, 0, 1}};
    for (const row& r : rows) {
        sink.hits[0] = sink.hits[1] = 0;
        b.name = r.name;
        b.value = r.value;
        (b.*r.input)();
        EXPECT_EQ(sink.hits[0], r.out) << r.name << " " << r.value;
        EXPECT_EQ(sink.hits[1], r.fail) << r.name << " " << r.value;
    }
    b.out.reset();
    b.out_fail.reset();
}

// The human's form works on its "target" entities, not the level's player: without a live target
// it fires neither output, whatever the player holds.
TEST(player_ui_actions, theHumanPropertyBlockWorksOnItsTargets) {
    one_player_level level;
    ref_ptr<thing> p(new thing), human(new thing);
    level.player.set_object(p.get());
    recording_records rec;
    vs_test::fan_block sink;
    vs_test::entity_ref_block ref;
    ref.entity.set_object(human.get());
    action_human_property b;
    b.out.push(&sink.in[0]);
    b.out_fail.push(&sink.in[1]);
    b.name = str_shared("rank");
    struct row {
        bool linked;
        int32_t value;
        void (action_human_property::*input)();
        int out, fail;
    };
    const row rows[] = {
        {false, 3, &action_human_property::set, 0, 0},   {true, 3, &action_human_property::set, 1, 0},
        {true, 3, &action_human_property::check, 1, 0},  {true, 5, &action_human_property::check, 0, 1},
        {false, 3, &action_human_property::check, 0, 0}, {true, 5, &action_human_property::remove, 1, 0},
        {true, 5, &action_human_property::remove, 0, 1}};
    for (const row& r : rows) {
        sink.hits[0] = sink.hits[1] = 0;
        b.target.reset();
        if (r.linked) b.target.push(&ref.in);
        b.value = r.value;
        (b.*r.input)();
        EXPECT_EQ(sink.hits[0], r.out) << r.linked << " " << r.value;
        EXPECT_EQ(sink.hits[1], r.fail) << r.linked << " " << r.value;
    }
    b.target.reset();
    b.out.reset();
    b.out_fail.reset();
}

TEST(player_ui_actions, thePropertyBitSetsItsBitOfTheNamedPropertyPerTarget) {
    recording_records rec;
    ref_ptr<thing> who(new thing);
    vs_test::entity_ref_block ref;
    ref.entity.set_object(who.get());
    struct row {
        uint32_t prop_id;
        uint8_t idx, value;
        int32_t before, after;
        int finished;
    };
    const row rows[] = {{4, 3, 1, 0, 8, 1},
                        {4, 3, 0, 12, 4, 1},
                        {4, 255, 1, 0, int32_t(0x80000000u), 1},
                        {4, 35, 1, 0, 8, 1},
                        {9, 3, 1, 0, 0, 0}};
    for (const row& r : rows) {
        rec.props["np_flags"] = r.before;
        vs_test::fan_block sink;
        action_property_bit b;
        b.prop_id = r.prop_id;
        b.idx = r.idx;
        b.value = r.value;
        b.target.push(&ref.in);
        b.finish.push(&sink.in[0]);
        b.on_activate();
        EXPECT_EQ(rec.props["np_flags"], r.after) << int(r.idx);
        EXPECT_EQ(sink.hits[0], r.finished) << r.prop_id;
        b.target.reset();
        b.finish.reset();
    }
}

TEST(player_ui_actions, theDeathMenuOpensWithItsHintKeysAndNeverFinishes) {
    hint_ui ui;
    vs_test::fan_block sink;
    action_show_death_menu d;
    d.finish.push(&sink.in[0]);
    d.on_activate();
    d.hint_prefix = "tip";
    d.hint_range = 3;
    d.on_activate();
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"death general_hint 10", "death tip 3"}));
    EXPECT_EQ(sink.hits[0], 0);
    d.finish.reset();
}

TEST(player_ui_actions, theCutSceneSkipFiresOnceForTheLastBlockThatAskedByDevice) {
    struct row {
        bool pad;
        uint32_t action, key;
        int skipped;
    };
    const row rows[] = {{false, action_cut_scene::action_use, 18, 1},
                        {false, action_cut_scene::action_rui, 0, 1},
                        {false, 29, 18, 0},
                        {true, action_cut_scene::action_use, 18, 0},
                        {true, 0, action_cut_scene::pad_skip_key, 1},
                        {false, 0, action_cut_scene::pad_skip_key, 0}};
    for (const row& r : rows) {
        hint_ui ui;
        ui.pad = r.pad;
        vs_test::fan_block sink;
        action_cut_scene c;
        c.finish.push(&sink.in[0]);
        c.on_input_activate();
        action_cut_scene::catcher_press(r.action, r.key);
        action_cut_scene::catcher_press(r.action, r.key);
        EXPECT_EQ(sink.hits[0], r.skipped) << "pad " << r.pad << " action " << r.action << " key " << r.key;
        c.finish.reset();
    }
    EXPECT_EQ(action_cut_scene::catcher_block(), nullptr) << "a block that dies takes the catcher off";
    vs_test::fan_block first_sink, second_sink;
    action_cut_scene first, second;
    first.finish.push(&first_sink.in[0]);
    second.finish.push(&second_sink.in[0]);
    first.on_input_activate();
    second.on_input_activate();
    first.on_input_deactivate();
    EXPECT_EQ(action_cut_scene::catcher_block(), &second) << "only the block it serves takes it off";
    action_cut_scene::catcher_press(action_cut_scene::action_use, 18);
    EXPECT_EQ(first_sink.hits[0], 0);
    EXPECT_EQ(second_sink.hits[0], 1);
    second.on_input_activate();
    second.on_deactivate();
    EXPECT_FALSE(action_cut_scene::catcher_press(action_cut_scene::action_use, 18)) << "deactivated: no skip";
    first.finish.reset();
    second.finish.reset();
}

TEST(player_ui_actions, hintsAvailableSwitchesTheOfferAndFinishesEveryTime) {
    hint_ui ui;
    vs_test::fan_block sink;
    action_hints_available h;
    h.finish.push(&sink.in[0]);
    h.on_activate();
    h.on_activate();
    h.on_deactivate();
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"available", "available", "unavailable"}));
    EXPECT_EQ(sink.hits[0], 3) << "not once per activation";
    h.finish.reset();
}

TEST(player_ui_actions, setBossMarksTheFirstTargetAndClearsWithoutOne) {
    hint_ui ui;
    ref_ptr<thing> a(new thing), b(new thing);
    vs_test::entity_ref_block ra, rb;
    ra.entity.set_object(a.get());
    rb.entity.set_object(b.get());
    action_set_boss s;
    s.on_activate();
    s.target.push(&ra.in);
    s.target.push(&rb.in);
    s.on_activate();
    s.on_deactivate();
    EXPECT_EQ(ui.bosses, (std::vector<const ref_object*>{nullptr, a.get(), nullptr}))
        << "no target clears; the first target; deactivation clears";
    s.target.reset();
}

} // namespace
