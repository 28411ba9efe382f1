// Script blocks that show things to the player and keep the player's records: the menu mode
// switch, the hint, the diary's entry and its menu, the private-data tags, the scored points and
// the gold a script takes.
//
// The records live in the player above this module: the game installs vs_player_records. The
// hint and the diary go through the UI's vs_ui_ops. Without them the blocks do nothing. Game
// thread only.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/block_fields.h"

// Told of every change of a human's named properties: the old and the new value.
class vs_property_listener {
  public:
    virtual void property_changed(uint32_t old_value, uint32_t new_value) = 0;

  protected:
    ~vs_property_listener() = default;
};

// The player's script-visible records, by the player entity.
class vs_player_records {
  public:
    // A human's property changes go to l while it is listed (once per entity); false when the
    // entity is no human. Removing forgets the listing, also of an entity that is gone.
    virtual bool add_property_listener(const weak_ref& e, vs_property_listener* l) {
        (void)e, (void)l;
        return false;
    }
    virtual void remove_property_listener(const weak_ref& e, vs_property_listener* l) { (void)e, (void)l; }
    // The human's property that the property-name table names by prop_id; false without one.
    virtual bool get_property_by_id(const weak_ref& e, uint32_t prop_id, int32_t& out) {
        (void)e, (void)prop_id, (void)out;
        return false;
    }
    // The private-data tags: a sorted set of names. Add keeps one of each.
    virtual void add_private_data(const weak_ref& player, const str_shared& name) = 0;
    virtual void remove_private_data(const weak_ref& player, const str_shared& name) = 0;
    virtual bool has_private_data(const weak_ref& player, const str_shared& name) = 0;
    // The point entries in the order they were added, and their sum.
    virtual void add_points(const weak_ref& player, int32_t points, const str_shared& comment) = 0;
    virtual int64_t points_sum(const weak_ref& player) = 0;
    // The gold the player carries; spending takes it and refreshes the money display.
    virtual uint32_t money(const weak_ref& player) = 0;
    virtual void spend_money(const weak_ref& player, uint32_t amount) = 0;
    // The HUD's gold display.
    virtual void show_gold(uint32_t amount) { (void)amount; }
    virtual void hide_gold() {}
    // A human's named properties; false when the entity is no human or the change is refused.
    virtual bool set_property(const weak_ref& e, const str_shared& name, int32_t value) {
        (void)e, (void)name, (void)value;
        return false;
    }
    virtual bool remove_property(const weak_ref& e, const str_shared& name) {
        (void)e, (void)name;
        return false;
    }
    virtual bool get_property(const weak_ref& e, const str_shared& name, int32_t& out) {
        (void)e, (void)name, (void)out;
        return false;
    }
    // Sets or clears bit (0 to 31) of the human's property that the property-name table names by
    // prop_id; false when the table has no such number or the entity is no human.
    virtual bool set_property_bit(const weak_ref& e, uint32_t prop_id, uint32_t bit, bool value) {
        (void)e, (void)prop_id, (void)bit, (void)value;
        return false;
    }

  protected:
    ~vs_player_records() = default;
};
// Null uninstalls; the owner outlives the blocks' use of it.
void vs_set_player_records(vs_player_records* r);
vs_player_records* vs_get_player_records();

// "actions/menu_mode": per live target, a line with the frame and the console's "menu_mode 1" run
// at once on activation, "menu_mode 0" on deactivation. No target, nothing.
class action_menu_mode final : public action {
  public:
    action_menu_mode() : action(true) {}
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    void copy_from(const action_menu_mode& o) { base_action::copy_from(o); }
};

// "actions/hint": shows the string-table key "hint" in its rectangle of the 1024 x 768 space, unless
// quick hints are off and "flags0" bit 1 does not force it; deactivation fades it out when it is
// the one shown. It never fires "finish".
class action_hint final : public action {
  public:
    static constexpr uint8_t flag_background = 1, flag_force = 2;
    action_hint() : action(true) {}
    void on_activate() override;
    void on_deactivate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_hint& o);
    template <class F> void fields(F& f) {
        f.prop("hint", hint, io_choice_text);
        f.prop("flags0", flags, io_masked_bits8_all);
        f.prop("x", rect[0]);
        f.prop("y", rect[1]);
        f.prop("width", rect[2]);
        f.prop("height", rect[3]);
    }

    str_shared hint;
    uint8_t flags = flag_background;
    float rect[4] = {256.0f, 100.0f, 512.0f, 300.0f};

  private:
    static block_fields_detail::masked_bits8_io io_masked_bits8_all(uint8_t& v) {
        return io_masked_bits8(v, 7);
    }
};

// "actions/add_diary": adds "prop_delta" to the player property "prop_id" of each target, as the
// property block does, and makes "prop_id" the diary's newest entry.
class action_add_diary final : public action {
  public:
    action_add_diary() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_add_diary& o);
    template <class F> void fields(F& f) {
        f.prop("prop_id", prop_id);
        f.prop("prop_delta", prop_delta);
        f.prop("comments", comments);
    }

    uint32_t prop_id = 0xFFFFFFFFu;
    int32_t prop_delta = 0;
    str_shared comments;
};

// "actions/show_diary": opens "diary_menu" on the newest entry unless a menu is open already.
class action_show_diary final : public vs_block {
  public:
    action_show_diary();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void copy_from(const action_show_diary& o) { set_class_id(o.class_id()); }
    void activate();

    delegate activate_input;
};

// The player blocks act on the level's player; without one they log the class's line and stop.
// Their "finish" goes by a name of the class's own.
class action_player_record : public base_action {
  public:
    explicit action_player_record(const char* finish_name) : base_action(false), finish_name_(finish_name) {}
    void on_activate() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;

  protected:
    // The class's step on the player and its records.
    virtual void act(vs_player_records& records, const weak_ref& player) = 0;
    // "action_private_data" or "action_points_data": the name in the missing player's line.
    virtual const char* log_name() const = 0;

  private:
    const char* finish_name_;
};

// "actions/action_data_add", "_remove" and "_check": the tag "private_data". Check ends, by its
// output "exists", only when the player holds the tag.
class action_private_data : public action_player_record {
  public:
    enum class op : uint8_t { add, remove, check };
    explicit action_private_data(op o) : action_player_record(o == op::check ? "exists" : "finish"), op_(o) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_private_data& o);
    template <class F> void fields(F& f) { f.prop("private_data", private_data); }

    str_shared private_data;

  protected:
    void act(vs_player_records& records, const weak_ref& player) override;
    const char* log_name() const override { return "action_private_data"; }

  private:
    op op_;
};
class action_data_add final : public action_private_data {
  public:
    action_data_add() : action_private_data(op::add) {}
};
class action_data_remove final : public action_private_data {
  public:
    action_data_remove() : action_private_data(op::remove) {}
};
class action_data_check final : public action_private_data {
  public:
    action_data_check() : action_private_data(op::check) {}
};

// "actions/action_pd_add" appends ("points", "points_comments"); "actions/action_pd_check" fires
// "greater or equal" when the entries sum to at least "points", else "less".
class action_points_add final : public action_player_record {
  public:
    action_points_add() : action_player_record("finish") {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_points_add& o);
    template <class F> void fields(F& f) {
        f.prop("points", points);
        f.prop("points_comments", comments);
    }

    int32_t points = 0;
    str_shared comments;

  protected:
    void act(vs_player_records& records, const weak_ref& player) override;
    const char* log_name() const override { return "action_points_data"; }
};

class action_points_check final : public action_player_record {
  public:
    action_points_check() : action_player_record("greater or equal") {}
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_points_check& o);
    template <class F> void fields(F& f) {
        f.prop("points", points);
        f.pin(less);
    }

    int32_t points = 0;
    pin_output less;

  protected:
    void act(vs_player_records& records, const weak_ref& player) override;
    const char* log_name() const override { return "action_points_data"; }
};

// "trade/get player gold": takes "cost" (all the player's gold with "get_all_gold") from the
// level's player and fires "success", or "fail" when the player has less. "show gold" and "hide
// gold" work the HUD's gold display.
class action_get_player_gold final : public base_action {
  public:
    action_get_player_gold();
    void on_activate() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_get_player_gold& o);
    void show_gold();
    void hide_gold();
    template <class F> void fields(F& f) {
        f.prop("cost", cost);
        f.prop("get_all_gold", get_all_gold, io_bool_byte);
        f.pin(fail);
    }

    uint32_t cost = 0;
    uint8_t get_all_gold = 0;
    pin_output fail;
    delegate show_gold_input, hide_gold_input;
};

// "actions/engine/property": the level's player's named property. "set" gives it "value", "remove"
// drops it, "check" compares it with "value"; each fires "out" on success, else "out fail". An
// empty name fires neither.
class action_property : public vs_block {
  public:
    action_property();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_property& o);
    void set();
    void remove();
    void check();
    template <class F> void fields(F& f) {
        f.prop("name", name);
        f.prop("value", value);
        f.pin(out);
        f.pin(out_fail);
    }

    str_shared name;
    int32_t value = 1;
    pin_output out, out_fail;
    delegate set_input, remove_input, check_input;

  protected:
    enum class op : uint8_t { set, remove, check };
    virtual void run(op o);
};

// "actions/engine/property_bit": per target, bit "idx" (modulo 32) of the property the table
// names by "prop_id" is given "value", then the block ends; an unknown number changes nothing.
class action_property_bit final : public action {
  public:
    action_property_bit() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_property_bit& o);
    template <class F> void fields(F& f) {
        f.prop("prop_id", prop_id);
        f.prop("idx", idx);
        f.prop("value", value, io_bool_byte);
        f.prop("comments", comments);
    }

    uint32_t prop_id = 0xFFFFFFFFu;
    uint8_t idx = 255;
    uint8_t value = 0;
    str_shared comments;
};

// "actions/engine/hints available": switches the offer of hints on (activation) or off
// (deactivation, which also ends the hint shown) and fires "finish" each time, not once.
class action_hints_available final : public action {
  public:
    action_hints_available() : action(true) {}
    void on_activate() override;
    void on_deactivate() override;
    void copy_from(const action_hints_available& o) { base_action::copy_from(o); }
};

// "fun/set boss": activation makes the first target the HUD's boss (none without a target);
// deactivation clears it.
class action_set_boss final : public action {
  public:
    action_set_boss() : action(true) {}
    void on_activate() override;
    void on_deactivate() override;
    void activate_target(const weak_ref& entity) override;
    void copy_from(const action_set_boss& o) { base_action::copy_from(o); }

  private:
    weak_ref first_;
};
