// The blocks that talk to the menus: the menu-event trigger fires on its event's id while it is
// on, the show-menu block opens its menu through the UI and fires "finish" each time it closes,
// and the console-command block runs its line.
#include "core/console/console.h"
#include "core/refs/ref_counted.h"
#include "core/delegate/delegate.h"
#include "testing/log_recorder.h"
#include "vs/blocks/menu_blocks.h"
#include "vs/tests/null_engine_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Installs itself as the UI on construction and puts the earlier one back on destruction.
// `previous` is a member initializer, so it reads the installed UI before the constructor body
// replaces it. Recorders must therefore end in the reverse order of their making.
struct recording_ui final : vs_ui_ops {
    vs_ui_ops* previous = vs_get_ui_ops();
    std::vector<std::string> shown, hidden;
    vs_menu_listener* listener = nullptr;
    recording_ui() { vs_set_ui_ops(this); }
    ~recording_ui() { vs_set_ui_ops(previous); }
    bool show_menu(const str_shared& name, vs_menu_listener* l) override {
        shown.push_back(name.c_str());
        // Keeps just the latest listener, null included, so a show without a listener can be told
        // from one that passes the block.
        listener = l;
        return true;
    }
    void hide_menu(const str_shared& name, vs_menu_listener* l) override {
        hidden.push_back(name.c_str() ? name.c_str() : "");
        // Hiding with some other listener leaves the registered one in place, so the block has to
        // pass itself to be let go.
        if (listener == l) listener = nullptr;
    }
    void allow_respawn(uint8_t, const char*) override {}
    void set_respawn_timer(const respawn_timer&) override {}
};

struct hits {
    int count = 0;
    void hit() { ++count; }
};

// The level's menu-event list and its player, with a network game or none.
struct menu_event_level final : vs_trigger_sources, vs_entities {
    std::vector<vs_menu_event_listener*> listed;
    bool level = true, network = false;
    weak_ref player;
    vs_trigger_sources* previous = vs_get_trigger_sources();
    vs_entities* previous_entities = vs_get_entities();
    menu_event_level() {
        vs_set_trigger_sources(this);
        vs_set_entities(this);
    }
    ~menu_event_level() {
        vs_set_trigger_sources(previous);
        vs_set_entities(previous_entities);
    }
    bool add_menu_event_listener(vs_menu_event_listener* l) override {
        if (!level) return false;
        listed.push_back(l);
        return true;
    }
    // Removes all equal entries at once, so a double listing would go unseen after a stop. That is
    // why the test counts the entries right after starting twice.
    void remove_menu_event_listener(vs_menu_event_listener* l) override { std::erase(listed, l); }
    // What the level does with an event: every accepting listener hears it; the number told.
    int raise(uint32_t id, const weak_ref& who) {
        int n = 0;
        // Walks a copy, because a listener may join or leave the list while it handles the event,
        // which would invalidate iterators into `listed`.
        for (vs_menu_event_listener* l : std::vector<vs_menu_event_listener*>(listed))
            if (l->accepts_menu_event(id)) l->on_menu_event(id, who), ++n;
        return n;
    }
    bool network_game() override { return network; }
    weak_ref level_player() override { return player; }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return weak_ref(); }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
};

struct someone final : ref_object {};

TEST(menu_blocks, theMenuEventTriggerIsInTheLevelsListOnceWhileOnAndFiresForItsNumber) {
    menu_event_level level;
    ref_ptr<someone> me(new someone), other(new someone);
    level.player.set_object(me.get());
    weak_ref mine, theirs;
    mine.set_object(me.get());
    theirs.set_object(other.get());
    menu_event_trigger t;
    t.menu_event = 47; // a weapon bought
    hits h;
    delegate d(&h, member_function<&hits::hit>());
    // The pin keeps the address of `d`, not a copy of it.
    t.event.push(&d);
    EXPECT_TRUE(level.listed.empty()) << "not started: not listed";
    t.start();
    t.start();
    EXPECT_EQ(level.listed.size(), 1u) << "listed once";
    EXPECT_EQ(level.raise(48, mine), 0) << "another number";
    // Acceptance looks at the id alone. Whose event it is gets weighed later, in on_menu_event,
    // where the network game makes the difference below.
    EXPECT_EQ(level.raise(47, theirs), 1);
    EXPECT_EQ(h.count, 1) << "outside a network game any player's event counts";
    level.network = true;
    level.raise(47, theirs);
    EXPECT_EQ(h.count, 1) << "a network game: another player's event is not this machine's";
    level.raise(47, mine);
    EXPECT_EQ(h.count, 2);
    t.stop();
    EXPECT_TRUE(level.listed.empty());
    // From here add_menu_event_listener answers false, and start() has to cope with being refused.
    level.level = false;
    t.start();
    EXPECT_TRUE(level.listed.empty()) << "no level: nothing to join";
    // `d` is declared after `t` and so destroyed before it; clearing the pin first keeps the
    // trigger from holding the address of a dead delegate.
    t.event.reset();
}

// In a network game the own player's event goes through the game's event queue and fires when the
// queue hands it back; a game that keeps it here fires at once.
TEST(menu_blocks, aNetworkGamesMenuEventFiresWhenTheEventQueueHandsItBack) {
    struct queue final : null_engine_ops {
        bool takes = true;
        int posted = 0;
        bool post_block_event(vs_block&, const weak_ref& p, bool flag) override {
            if (!takes) return false;
            // A post with a live player and a true flag adds 1 and a wrong one adds 100, so the
            // single check for 1 covers both the arguments and the number of posts.
            posted += p.get() && flag ? 1 : 100;
            return true;
        }
    } q;
    vs_set_engine_ops(&q);
    menu_event_level level;
    level.network = true;
    ref_ptr<someone> me(new someone);
    level.player.set_object(me.get());
    weak_ref mine;
    mine.set_object(me.get());
    menu_event_trigger t;
    t.menu_event = 47;
    hits h;
    delegate d(&h, member_function<&hits::hit>());
    t.event.push(&d);
    t.start();
    level.raise(47, mine);
    EXPECT_EQ(q.posted, 1);
    EXPECT_EQ(h.count, 0) << "not before the queue hands it back";
    ASSERT_NE(t.net_calls(), nullptr);
    // Stands in for the queue's hand-back. The queue still takes posts here, so the count reaching
    // 1 shows that this path fires the pin itself instead of posting again.
    t.net_calls()->net_entity_call(mine, true);
    EXPECT_EQ(h.count, 1);
    // A refused post makes the trigger fire directly within on_menu_event.
    q.takes = false;
    level.raise(47, mine);
    EXPECT_EQ(h.count, 2) << "kept here: at once";
    // `q` is a local that does not uninstall itself, so the global pointer has to be cleared
    // before the test returns.
    vs_set_engine_ops(nullptr);
    t.stop();
    t.event.reset();
}

TEST(menu_blocks, theMenuEventTriggerListsOnlyEventAndItsCloneTakesTheUnnamedPinsLinks) {
    menu_event_trigger t;
    ASSERT_TRUE(t.allow_end) << "made with its end allowed";
    std::vector<std::string> names;
    // The lambda captures nothing; the list of names reaches it through the user pointer `u`.
    auto take = [](void* u, void*, const char* n) {
        static_cast<std::vector<std::string>*>(u)->push_back(n);
    };
    t.enumerate_outputs(take, &names);
    EXPECT_EQ(names, std::vector<std::string>{"Event"});
    hits h;
    // Both delegates call the same method but have different addresses, which lets the clone's
    // second link be checked for identity and order.
    delegate a(&h, member_function<&hits::hit>()), b(&h, member_function<&hits::hit>());
    t.unnamed.push(&a);
    t.unnamed.push(&b);
    t.end.push(&a);
    t.hit_type = 2;
    t.player = false;
    // The flag was asserted true on a fresh trigger, so false in the clone can come from the copy
    // alone.
    t.allow_end = false;
    t.menu_event = 7;
    menu_event_trigger c;
    c.copy_from(t);
    ASSERT_EQ(c.unnamed.size(), 2u);
    EXPECT_NE(c.unnamed.begin(), t.unnamed.begin()) << "its own storage";
    EXPECT_EQ(c.unnamed.at(1), &b);
    EXPECT_EQ(c.end.size(), 1u);
    EXPECT_EQ(c.hit_type, 2);
    EXPECT_FALSE(c.player);
    EXPECT_FALSE(c.allow_end);
    EXPECT_TRUE(c.accepts_menu_event(7));
    EXPECT_FALSE(c.accepts_menu_event(8));
    // `t` outlives `a` and `b`, so its links to them are dropped here by hand. The clone has links
    // of its own, which need their own reset.
    t.unnamed.reset();
    t.end.reset();
    c.unnamed.reset();
    c.end.reset();
}

TEST(menu_blocks, theShowMenuBlockFinishesEachTimeItsMenuCloses) {
    recording_ui ui;
    hits h;
    delegate d(&h, member_function<&hits::hit>());
    {
        action_show_menu b;
        b.menu_name = "main_menu";
        b.finish.push(&d);
        b.on_activate();
        ASSERT_EQ(ui.shown, std::vector<std::string>{"main_menu"});
        ASSERT_EQ(ui.listener, &b);
        ui.listener->on_menu_closed();
        // The recorder keeps its listener after a close, so this is a second close without a new
        // show. It would catch a block that finishes once per activation.
        ui.listener->on_menu_closed();
        EXPECT_EQ(h.count, 2) << "every close, not once";
        // The block hands itself to hide_menu, which is what makes the recorder drop it as
        // listener.
        b.on_deactivate();
        EXPECT_EQ(ui.hidden.back(), "main_menu");
        EXPECT_EQ(ui.listener, nullptr) << "the menu lets go of the block";
        // Shown alone, the menu gets no listener.
        b.show_only_menu = 1;
        b.on_activate();
        // The listener was already null after the deactivation, so the check fails if the block
        // registers itself although the menu is shown alone.
        EXPECT_EQ(ui.listener, nullptr);
        b.finish.reset();
    }
}

TEST(menu_blocks, theConsoleCommandBlockRunsItsLine) {
    test_support::log_recorder log;
    action_console_command b;
    // No command has this name. The console's answer names the unknown command, and that mention
    // in the log is the evidence that the line was run.
    b.cmd = "no_such_command_of_the_block";
    b.on_activate();
    console::instance()->run_queue(); // the line waits for the console's turn
    EXPECT_TRUE(log.contains("no_such_command_of_the_block"));
}

} // namespace
