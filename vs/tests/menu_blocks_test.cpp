// The blocks that talk to the menus: the menu-event trigger fires on its event's id while it is
// on, the show-menu block opens its menu through the UI and fires "finish" each time it closes,
// and the console-command block runs its line.
#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/delegate/delegate.h"
#include "testing/log_recorder.h"
#include "vs/blocks/menu_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct recording_ui final : vs_ui_ops {
    vs_ui_ops* previous = vs_get_ui_ops();
    std::vector<std::string> shown, hidden;
    vs_menu_listener* listener = nullptr;
    recording_ui() { vs_set_ui_ops(this); }
    ~recording_ui() { vs_set_ui_ops(previous); }
    bool show_menu(const str_shared& name, vs_menu_listener* l) override {
        shown.push_back(name.c_str());
        listener = l;
        return true;
    }
    void hide_menu(const str_shared& name, vs_menu_listener* l) override {
        hidden.push_back(name.c_str() ? name.c_str() : "");
        if (listener == l) listener = nullptr;
    }
    void allow_respawn(uint8_t, const char*) override {}
    void set_respawn_timer(const respawn_timer&) override {}
};

struct hits {
    int count = 0;
    void hit() { ++count; }
};

TEST(menu_blocks, theMenuEventTriggerFiresOnItsIdWhileOn) {
    menu_event_trigger t;
    t.menu_event = crc32("new_game_start", std::strlen("new_game_start"));
    hits h;
    delegate d(&h, member_function<&hits::hit>());
    t.event.push(&d);
    EXPECT_EQ(vs_raise_menu_event(t.menu_event), 0u) << "not started: not listed";
    t.start();
    t.start();
    EXPECT_EQ(vs_raise_menu_event(crc32("other", 5)), 0u);
    EXPECT_EQ(vs_raise_menu_event(t.menu_event), 1u) << "listed once";
    EXPECT_EQ(h.count, 1);
    t.stop();
    EXPECT_EQ(vs_raise_menu_event(t.menu_event), 0u);
    t.event.reset();
}

TEST(menu_blocks, theMenuEventTriggerListsOnlyEventAndItsCloneTakesTheUnnamedPinsLinks) {
    menu_event_trigger t;
    ASSERT_TRUE(t.allow_end) << "made with its end allowed";
    std::vector<std::string> names;
    auto take = [](void* u, void*, const char* n) {
        static_cast<std::vector<std::string>*>(u)->push_back(n);
    };
    t.enumerate_outputs(take, &names);
    EXPECT_EQ(names, std::vector<std::string>{"Event"});
    hits h;
    delegate a(&h, member_function<&hits::hit>()), b(&h, member_function<&hits::hit>());
    t.unnamed.push(&a);
    t.unnamed.push(&b);
    t.end.push(&a);
    t.hit_type = 2;
    t.player = false;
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
    EXPECT_TRUE(c.answers(7));
    EXPECT_FALSE(c.answers(8));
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
        ui.listener->on_menu_closed();
        EXPECT_EQ(h.count, 2) << "every close, not once";
        b.on_deactivate();
        EXPECT_EQ(ui.hidden.back(), "main_menu");
        EXPECT_EQ(ui.listener, nullptr) << "the menu lets go of the block";
        // Shown alone, the menu gets no listener.
        b.show_only_menu = 1;
        b.on_activate();
        EXPECT_EQ(ui.listener, nullptr);
        b.finish.reset();
    }
}

TEST(menu_blocks, theConsoleCommandBlockRunsItsLine) {
    test_support::log_recorder log;
    action_console_command b;
    b.cmd = "no_such_command_of_the_block";
    b.on_activate();
    console::instance()->run_queue(); // the line waits for the console's turn
    EXPECT_TRUE(log.contains("no_such_command_of_the_block"));
}

} // namespace
