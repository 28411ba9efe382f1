// The script blocks that talk to the menus: "triggers/menu event" fires when the level raises its
// menu event of the number "menu_event" (a trade window closed, a weapon bought ...),
// "actions/engine/show_menu" opens the menu "menu_name" and fires "finish" each time it closes, and
// "actions/console command" runs its "cmd" line.
//
// The menus live above this module: the UI installs what the show-menu block calls.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"
#include "vs/blocks/triggers/entity_event_triggers.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/trigger_abstract.h"

// What the show-menu block hears back from the menu it opened.
class vs_menu_listener {
  public:
    virtual void on_menu_closed() = 0;

  protected:
    ~vs_menu_listener() = default;
};

class vs_ui_ops {
  public:
    // Opens the named menu over the current one and gives it the listener (null: none); false
    // when the menu is missing (the UI says so).
    virtual bool show_menu(const str_shared& name, vs_menu_listener* listener) = 0;
    // The same, the menu placed on the scene object (empty: on the screen).
    virtual bool show_menu_on(const str_shared& name, vs_menu_listener* listener, const weak_ref& object) {
        return (void)object, show_menu(name, listener);
    }
    // Closes the named menu when it is the current one, and takes the listener off it when it
    // still holds it.
    virtual void hide_menu(const str_shared& name, vs_menu_listener* listener) = 0;
    // Whether the local player may respawn now; caller names the asking place for the UI's
    // respawn debugging line.
    virtual void allow_respawn(uint8_t on, const char* caller) = 0;
    // The respawn countdown the UI shows and prices: the remaining time, the lock, whether
    // respawn was allowed, whether the countdown finished, the purchase terms and the countdown's
    // length.
    struct respawn_timer {
        uint32_t remaining_ms = 0;
        bool locked = false, allowed = false, finished = false, buyable = false;
        uint32_t cost = 0;
        float buy_time = 0.0f;
        uint8_t buy_coeff = 0;
        float buy_cost_coeff = 0.0f;
        bool ctf = false;
        uint32_t length_ms = 0;
    };
    virtual void set_respawn_timer(const respawn_timer& t) = 0;
    // The keys go to the skip of the video just asked for, until it ends or a key skips it.
    virtual void catch_video_input() {}
    // The HUD's boss: the entity, or none.
    virtual void set_boss(const weak_ref& boss) { (void)boss; }
    // Whether the game pad is the active input device.
    virtual bool pad_active() { return false; }
    // Whether the player takes hints now (the quick-hints setting).
    virtual bool hints_allowed() { return true; }
    // A script's hint: the string-table key in its rectangle of the 1024 x 768 space, shown over
    // the one before; hiding fades it out only when that key is the one shown.
    virtual void show_hint(const str_shared& key, const float rect[4], bool background) {
        (void)key, (void)rect, (void)background;
    }
    virtual void hide_hint(const str_shared& key) { (void)key; }
    // Whether hints are on offer; off also ends the hint shown.
    virtual void set_hints_available(bool on) { (void)on; }
    // The diary: the entry its next listing selects, and its menu opened by a script (nothing when
    // a menu is open already).
    virtual void set_newest_diary_entry(int32_t entry) { (void)entry; }
    virtual void open_diary_by_script() {}
    // The death menu ("die_in_game") opened with its random hints ("random_hints_00") drawn anew
    // from the keys "<prefix>_1" to "<prefix>_<range>"; a line and nothing opened when either is
    // missing.
    virtual void show_death_menu(const str_shared& prefix, uint8_t range) { (void)prefix, (void)range; }
    // The HUD's shop windows: 0 the weapons, 1 the ammunition. Opening hands the window the
    // trade block's listener; closing a closed window does nothing.
    virtual void open_trade_dialog(uint8_t which, class trade_listener* listener) {
        (void)which, (void)listener;
    }
    virtual void close_trade_dialog(uint8_t which) { (void)which; }
    // The HUD's item panels emptied, so a sale shows its item alone.
    virtual void reset_item_panels() {}

  protected:
    ~vs_ui_ops() = default;
};
// Null uninstalls; the owner outlives the blocks' use of it.
void vs_set_ui_ops(vs_ui_ops* ops);
vs_ui_ops* vs_get_ui_ops();

// "triggers/menu event": a begin-end trigger made with allow_end set that lists only "Event"
// whatever allow_end holds. While on it is in the level's menu-event list and fires "Event" for its
// event; in a network game only for the level's own player's events, which go through the game's
// event queue and fire when it hands them back (a client's event reaches the host's script). Its
// second output is named by no list, so no link file reaches it; a clone takes its links like the
// named ones.
class menu_event_trigger : public trigger_begin_end, public vs_menu_event_listener, public vs_net_calls {
  public:
    menu_event_trigger() : trigger_begin_end(true, false, true) {}
    ~menu_event_trigger() override {
        unlink();
        unnamed.reset();
    }
    void copy_from(const menu_event_trigger& o);
    void enumerate_outputs(pin_visitor visit, void* user) override { visit(user, &event, "Event"); }
    void start() override { link(); }
    void stop() override { unlink(); }
    void link();
    void unlink();
    bool accepts_menu_event(uint32_t event_id) const override { return event_id == menu_event; }
    void on_menu_event(uint32_t event_id, const weak_ref& player) override;
    vs_net_calls* net_calls() override { return this; }
    void net_entity_call(const weak_ref& player, bool flag) override {
        (void)player, (void)flag;
        fire();
    }
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;

    template <class F> void fields(F& f) { f.pin(unnamed); }

    pin_output unnamed;
    uint32_t menu_event = 0;
};

class action_show_menu : public action, public vs_menu_listener {
  public:
    action_show_menu() : action(true) {}
    ~action_show_menu() override;
    void copy_from(const action_show_menu& o);
    void on_activate() override;
    void on_deactivate() override;
    void activate_target(const weak_ref& entity) override;
    void on_menu_closed() override { finish.signal(); }
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;

    str_shared menu_name;
    uint8_t show_only_menu = 0;

  private:
    void io_props(archive_stream& ar);
    // The first target of the activation in progress: the menu is placed on it.
    weak_ref first_target_;
};

// "actions/console command": one console line per target entity ("cmd", a blank, the entity's
// name), or "cmd" alone when no target resolves; the lines are queued and "finish" never fires.
// A block read from outside data (a saved game, a peer) runs only script-safe commands; any other
// line is refused with a message.
class action_console_command : public action {
  public:
    action_console_command() : action(false) {}
    void copy_from(const action_console_command& o);
    void on_activate() override;
    void activate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;

    str_shared cmd;

  protected:
    // What the block does with one formatted line.
    virtual void issue(const char* line);
    // Whether the block's script came from outside data.
    bool from_outside_data() const;

  private:
    void io_props(archive_stream& ar);
    uint32_t lines_ = 0;
};
