// trade_bars: the rows of the weapon shop. A slot bar is a row of slots of which five show at a
// time, the selected one grown; a grown slot of the player's own row carries a context menu of
// the deals ("sell", "buy", "trade", "replace", "custom"). The own-weapons bar holds one slot per
// weapon place and opens the trader's goods bar as its child to buy into a place; the deals ask
// through a confirmation box.
//
// The bars run under the HUD's lock, so whatever reaches the trade block or the game's inventory
// goes through shop_world's effects, which the HUD runs once the lock is let go; the queries are
// plain reads.
//
// Game thread only.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "ui/controls/ui_caption.h"
#include "ui/controls/ui_sprite.h"
#include "ui/shop/attachment_classes.h"
#include "ui/shop/confirm_dialog.h"
#include "ui/text/text_ref.h"

class archive_stream;
class customize_weapon;
class slot_bar;
class weapon_dialog;

// One of the trade block's offered objects as a goods slot shows it.
struct shop_goods {
    bool alive = false;
    uint32_t price = 0, class_id = 0xFFFFFFFFu;
    str_shared caption;
    // Rounds: their class (-1 for other goods) and how many a box holds.
    int32_t ammo_class = -1;
    uint32_t box = 0;
    // The inventory's slot kind of other goods (255: no inventory item).
    uint8_t slot_kind = 255;
    // How much of it one object holds (a filter's seconds, a stack's count), and whether its
    // class may be sold back.
    uint32_t amount = 1;
    bool sellable = false;
};

// The player's weapon of a place.
struct shop_place_weapon {
    bool exists = false;
    str_shared caption;
    int32_t loaded = -1, carried = -1;
    uint32_t sell_price = 0, class_id = 0xFFFFFFFFu;
    int32_t ammo_class = -1;
    // The attachments fitted, the low 32 bits of their flags.
    uint32_t attachments = 0;
};

// The trade block's outputs the bars signal.
enum class shop_signal : uint8_t {
    first,
    object_browse,
    context_browse,
    trade_start,
    trade_finish,
    customize_start,
    customize_finish,
    customize_browse,
    customize_cat_browse
};

// What the bars read of the trade and the player, and the effects they ask for.
class shop_world {
  public:
    virtual uint32_t clock_ms() = 0;
    virtual bool has_player() = 0;
    virtual uint32_t money() = 0;
    // The purse a deal is paid from, which may hold less than the money shown (that counts
    // every money item the player carries).
    virtual uint32_t purse_money() { return money(); }
    virtual bool vorlan_mode() = 0;
    virtual uint32_t object_count() = 0;
    virtual bool object(uint32_t index, shop_goods& out) = 0;
    virtual bool place_weapon(uint8_t place, shop_place_weapon& out) = 0;
    // ---- effects, run after the HUD's lock, in the order asked
    // 1 "success", 3 "nomoney".
    virtual void report_result(uint32_t code) = 0;
    virtual void signal(shop_signal s) = 0;
    virtual void browse_object(uint32_t index) = 0;
    // The weapon of the place goes: its loaded rounds into the player's stock, the money +value.
    virtual void sell_weapon(uint8_t place, uint32_t value) = 0;
    // One copy of the object to the player, kept in the place; the money -price.
    virtual void buy_object(uint32_t index, uint8_t place, uint32_t price) = 0;
    // The weapon of a traded-in place goes: its loaded rounds back to the player's stock, the
    // weapon destroyed; nothing is paid (the hand-over books the difference).
    virtual void take_out_weapon(uint8_t place) = 0;
    // One copy of the object to the player, kept in the freed place; the money changed by
    // money_change.
    virtual void hand_over(uint32_t index, uint8_t place, int32_t money_change) = 0;
    // 47 bought, 48 sold, 60 a weapon taken out for an exchange; the ammunition trader's 43
    // opened, 44 closed, 51 bought, 52 sold.
    virtual void level_event(uint32_t id) = 0;

    // ---- the ammunition trader's reads and deal; without a player nothing is carried
    // The rounds of a class the player carries, and whether he has a box of that class at all.
    virtual uint32_t ammo_count(int32_t ammo_class) { return (void)ammo_class, 0; }
    virtual bool has_ammo_item(int32_t ammo_class) { return (void)ammo_class, false; }
    // How many rounds of the offered object the player's inventory can still take.
    virtual uint32_t can_take(uint32_t index) { return (void)index, 0; }
    // The difficulty's ammunition sell factor, 7 fraction bits.
    virtual uint16_t ammo_price_factor() { return 128; }
    // Rounds added to (or taken from) the player's box of the class, the money changed.
    virtual void ammo_deal(int32_t ammo_class, int32_t rounds, int32_t money_change) {
        (void)ammo_class, (void)rounds, (void)money_change;
    }

    // ---- the goods traders' reads and deals
    // What the player carries of a slot kind, and whether the carried item of the kind may be sold.
    virtual uint32_t count_of_kind(uint8_t kind) { return (void)kind, 0; }
    virtual bool kind_sellable(uint8_t kind) { return (void)kind, false; }
    // How much more of the offered object the inventory takes, with extra more of it carried.
    virtual uint32_t goods_room(uint32_t index, uint32_t extra) { return (void)index, (void)extra, 0; }
    // One copy of the offered object to the player, the money -price.
    virtual void buy_goods(uint32_t index, uint32_t price) { (void)index, (void)price; }
    // The carried item of the kind one less, the money +value.
    virtual void sell_goods(uint8_t kind, uint32_t value) { (void)kind, (void)value; }

    // ---- the customisation rows' reads and effects
    // The (kind, type) pairs the game offers for the trade block's preset, in the game's order.
    virtual void preset_pairs(u_vector<uint16_t>& out) { (void)out; }
    virtual bool can_sell_attaches() { return false; }
    // The trade block's attachment ids (null without a trade).
    virtual u_vector<uint16_t>* attachment_ids() { return nullptr; }
    // The trade price, without the player's factors, of the level's item class of an attachment;
    // false when the level has no class of that type and kind.
    virtual bool attachment_price(uint8_t type, uint8_t kind, uint32_t& price) {
        return (void)type, (void)kind, (void)price, false;
    }
    // The difficulty's weapon buy ("weapon_cost") and sell ("weapon_price") factors, 7 fraction bits.
    virtual uint16_t weapon_cost_factor() { return 128; }
    virtual uint16_t weapon_price_factor() { return 128; }
    // The entity whose model carries the customisation's price tag.
    virtual weak_ref customize_price_entity() { return weak_ref(); }
    // The player's money changed, by category (8: attachments).
    virtual void change_money(int32_t amount, uint32_t category) { (void)amount, (void)category; }
    // The weapon of a place and the player as the customisation sees them (null: none).
    virtual customize_weapon* customize_weapon_of(uint8_t place) { return (void)place, nullptr; }
    virtual shop_player* customize_player() { return nullptr; }
    // The weapon of the place goes onto the trade's customize point, unloaded into the player's
    // stock, and its trade camera track plays; the end puts it back into its place with rounds
    // loaded again from the stock and stops the track.
    virtual void customize_begin(uint8_t place) { (void)place; }
    virtual void customize_end(uint8_t place, uint32_t rounds) { (void)place, (void)rounds; }
    // Whether the weapon of the place hangs on the customize point yet.
    virtual bool customize_ready(uint8_t place) { return (void)place, true; }

  protected:
    ~shop_world() = default;
};

struct context_menu_item {
    uint8_t index = 0;
    text_ref text;
    str_shared key;
    bool enabled = false, is_new = false;
    float x = 0.0f, y = 0.0f;
};

// The action list beside a grown slot.
class context_menu {
  public:
    static constexpr uint8_t none = 255;
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
    // The listener is the bar whose slot grew last.
    void attach(slot_bar* l) {
        listener = l;
        validate_selection();
    }
    void validate_selection();
    // Back steps towards the first entry; stepping never lands on entry 0.
    void step(bool back);
    bool on_key(int32_t action, int32_t key);
    // The pointer over an enabled entry selects it; false on no hit.
    bool pointer_move(float x, float y, vec2f window_scale);
    void choose_selection();
    void choose_by_key(const str_shared& key);
    void enable(const char* key, bool on);
    void mark_new(const char* key, bool on);
    const context_menu_item* find(const char* key) const;
    // The selected entry's key; empty with none.
    str_shared selected_key() const;
    void draw(vec2f anchor, float alpha, float width_factor);

    slot_bar* listener = nullptr;
    ui_sprite background, act_background, glow, picture_new;
    str_shared font_name;
    float font_size = 0.0f, width_factor = 1.0f;
    uint32_t back_act = 0, back_inact = 0, text_act = 0, text_inact = 0;
    vec2f item_size{0, 0}, big_glow{1, 1}, small_glow{1, 1};
    bool downward = true;
    uint8_t selection = none;
    std::vector<context_menu_item> items;
};

// One slot of a bar; the template is copied for new slots.
struct slot_record {
    enum growth : uint8_t { small, growing, shrinking, grown };
    uint32_t item_index = 0xFFFFFFFFu; // the trade object or weapon it shows, by the bar's own rule
    slot_bar* bar = nullptr;
    context_menu* menu = nullptr;
    bool empty = true, affordable = true, show_cost = true, current = false;
    str_shared caption;
    float small_scale = 1.0f, grown_scale = 1.0f, scale = 1.0f, progress = 0.0f;
    vec2f magazine_pos{0, 0}, lmagazine_pos{0, 0}, loaded_pos{0, 0}, total_pos{0, 0};
    uint32_t blink_start = 0xFFFFFFFFu, state_start = 0;
    uint32_t goods_index = 0, price = 0;
    int32_t loaded = -1, carried = -1;
    uint32_t count_colour = 0;
    uint8_t state = small, draw_flags = 0, marker = 0, pending_marker2 = 128, marker2 = 0, place = 255;
    // An attachment's slot: its type within the kind, the note over it ("installed"), its name and
    // description keys. A kind's slot: its kind in group.
    uint8_t attachment_type = 0, group = 0;
    text_ref note;
    str_shared info_name, info_description;

    void select(uint32_t now);
    void deselect(uint32_t now);
    void start_blink(uint32_t now) {
        if (blink_start == 0xFFFFFFFFu) blink_start = now;
    }
    void set_content(const str_shared& caption_text, uint32_t price_value);
    void set_empty();
    // Advances the growth by elapsed seconds; true when the slot finished growing.
    bool advance(float seconds);
};

// The count text of a slot: minutes and seconds with draw flag 0x40, else the number.
void slot_count_text(uint8_t draw_flags, int32_t count, char (&out)[16]);

class slot_bar : public bar_dialog_listener {
  public:
    static constexpr uint32_t visible_slots = 5;
    static constexpr uint8_t no_place = 255;
    virtual ~slot_bar() = default;

    // ---- the slot bar's operations, which the derived bars replace where they differ
    virtual void menu_choice(uint32_t index, const str_shared& key) { (void)index, (void)key; }
    virtual void menu_step() {}
    virtual bool load(archive_stream& ar);
    virtual void save(archive_stream& ar) const;
    virtual void update();
    virtual void open(weapon_dialog* owner, slot_bar* parent, uint8_t place);
    virtual void close() { active = false; }
    virtual bool on_key(int32_t action, int32_t key);
    virtual void on_key_release(int32_t key) { (void)key; }
    virtual void child_closed() { child = nullptr; }
    virtual void refresh_after_deal() {}
    // Whether the weapon of the place has anything to fit (the customisation row answers).
    virtual bool can_customize(uint8_t place) { return (void)place, false; }
    virtual void step_selection(bool forward);
    // The visible slots' frames right-aligned at the base position, the grown slot's menu beside
    // it and the selected slot's name; the shown confirmation box over them.
    virtual void draw();
    virtual void selection_changed() {}
    virtual void selection_changing() {}
    void on_dialog_result(uint32_t answer) override;
    // Back to the values of construction, keeping the world (a section that did not read).
    virtual void restore_defaults() = 0;

    // Keeps the selection in the window of five and the arrows by it.
    void make_selection_visible();
    slot_record* selected() {
        return selection >= 0 && uint32_t(selection) < slots.size() ? &slots[uint32_t(selection)] : nullptr;
    }
    const slot_record* selected() const {
        return selection >= 0 && uint32_t(selection) < slots.size() ? &slots[uint32_t(selection)] : nullptr;
    }
    // The shown confirmation box while one is; null otherwise.
    confirm_dialog* shown_dialog() const { return dialog_shown ? dialog : nullptr; }

    shop_world* world = nullptr;
    weapon_dialog* owner = nullptr;
    slot_bar* parent = nullptr;
    slot_bar* child = nullptr;
    bool no_browse_on_step = false, no_browse_on_open = false, has_add_info = false, info_shown = false;
    std::vector<slot_record> slots;
    slot_record slot_template;
    uint8_t target_place = no_place;
    int32_t selection = -1;
    uint32_t first_visible = 0;
    vec2f base_pos{0, 0}, slot_size{0, 0}, cost_pos{0, 0}, caption_pos{0, 0}, icon_offset{0, 0};
    float max_scale = 1.0f, min_scale = 1.0f, slot_space = 0.0f;
    ui_sprite slot_frame, scroll_arrow, scroll_back, scroll_glow, empty_icon;
    str_shared cost_font;
    float cost_size = 0.0f;
    uint32_t cost_colour = 0, cost_colour_inact = 0;
    ui_caption description_label, description_label_c, description_name;
    bool special_alignment = false;
    uint32_t unselected_wpn = 0, unselected_att = 0, selected_wpn = 0, selected_att = 0;
    float unselected_alpha = 1.0f, selected_alpha = 1.0f;
    // 0 hidden, 1 shown, 2 hovered, 3 pressed.
    uint8_t arrow_state[2] = {0, 0};
    uint32_t arrow_press_end[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    confirm_dialog* dialog = nullptr;
    // 0 none or shown, 1 show requested, 2 close requested.
    uint8_t dialog_state = 0;
    bool dialog_shown = false;
    uint32_t dialog_price = 0, dialog_extra = 0;
    bool active = false;

    // Where the last draw ended the row: the left edge of its leftmost visible slot (pixels)
    // and the row's centre line.
    vec2f row_anchor{0, 0};

  protected:
    void show_requested_dialog(const str_shared& current_name, const str_shared& other_name);
    // The window's description panel with this row's name and price labels, while the row has
    // something to tell; its text only while the information is shown.
    void draw_description();
    // One slot's frame centred at (x, y) in pixels, at the slot's own scale.
    void draw_slot_frame(const slot_record& s, float x, float y, float alpha);
    uint32_t last_update_ = 0;
};

// A bar made again in place: its members hold controls that are not assignable.
template <class T> void rebuild_default(T& bar) {
    shop_world* w = bar.world;
    bar.~T();
    new (&bar) T();
    bar.world = w;
}

// The trader's goods: one slot per live offered object, bought into the parent's place.
class trader_wpn_bar_single : public slot_bar {
  public:
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void update() override;
    void open(weapon_dialog* owner, slot_bar* parent, uint8_t place) override;
    void close() override;
    bool on_key(int32_t action, int32_t key) override;
    void step_selection(bool forward) override;
    void on_dialog_result(uint32_t answer) override;
    void restore_defaults() override;

    uint32_t wpn_group = 0;
    confirm_dialog buy_dialog;

  private:
    void accept();
    void buy_selected();
    void log_selection() const;
};

// The weapon exchange: the trader's goods priced against the trade-in of the weapon of the
// parent's place, which shows in one more slot left of the row. An accepted exchange takes the
// old weapon out, waits until its place is empty, then hands the chosen object over into it and
// books the difference.
class change_wpn_bar : public slot_bar {
  public:
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void update() override;
    // place: the place of the weapon traded in.
    void open(weapon_dialog* owner, slot_bar* parent, uint8_t place) override;
    void close() override;
    bool on_key(int32_t action, int32_t key) override;
    void draw() override;
    void on_dialog_result(uint32_t answer) override;
    void restore_defaults() override;
    // The weapon of the place taken out: false when the place holds none; trade_in gets its
    // value (0 in charity mode).
    bool take_out(uint8_t place, int32_t& trade_in);

    uint32_t wpn_group = 0;
    confirm_dialog change_dialog;
    slot_record old_slot;
    vec2f old_slot_pos{0, 0};
    uint8_t weapon_place = no_place, pending_place = no_place;
    int32_t trade_in = 0;
    str_shared weapon_caption;
    uint32_t weapon_class = 0xFFFFFFFFu;

  private:
    bool charity() const;
    void accept();
    void hand_over();
    void log_selection() const;
};

// max(1, trunc(price x factor / 128)): what the trader pays for goods or a box of rounds.
uint32_t ammo_sell_value(uint32_t price, uint16_t factor);

// A caption for the rows' log lines: never null.
const char* shop_log_text(const str_shared& s);
// A hint's string-table key in the player's words (empty for none), as the hint labels print it.
std::string shop_hint_text(const str_shared& key);

// One goods group of the ammunition trader's first row.
struct group_slot {
    uint32_t id = 0;
    ui_sprite icon;
    str_shared caption;
};

// The ammunition trader's first row: one slot per goods group the trader has something of (0
// rounds, 1 fast goods, 2 survival goods); choosing one opens that group's bar as the child, which
// then takes the keys until it closes.
class trader_group_bar : public slot_bar {
  public:
    static constexpr uint32_t max_groups = 64;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void update() override;
    void open(weapon_dialog* owner, slot_bar* parent, uint8_t place) override;
    void close() override;
    bool on_key(int32_t action, int32_t key) override;
    void child_closed() override;
    void draw() override;
    void restore_defaults() override;
    // A key let go: the open child's.
    void on_key_release(int32_t key) override;

    std::vector<group_slot> groups;
    // The bar of a group the window holds (0 rounds; none for the others yet).
    slot_bar* (*bar_by_group)(weapon_dialog* owner, uint32_t group) = nullptr;

  private:
    void choose();
};

// The player's weapons under the rounds: loaded and carried counts, the ones firing the selected
// class selected.
class ammo_wpn_bar : public slot_bar {
  public:
    void open(weapon_dialog* owner, slot_bar* parent, uint8_t place) override;
    bool on_key(int32_t, int32_t) override { return false; }
    void restore_defaults() override;
    // Selects the weapons firing the class, deselects the others.
    void select_class(int32_t ammo_class);
};

// The rounds on offer, bought and sold a box at most at a time; a held buy or sell key repeats
// the deal every "ammo_bue_delay" ms until a repeat key is let go.
class ammo_trader_bar : public slot_bar {
  public:
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void update() override;
    void open(weapon_dialog* owner, slot_bar* parent, uint8_t place) override;
    void close() override;
    bool on_key(int32_t action, int32_t key) override;
    void draw() override;
    void step_selection(bool forward) override;
    void selection_changed() override;
    void restore_defaults() override;
    // A repeat key let go stops the running repeat.
    void on_key_release(int32_t key) override;
    void buy_batch();
    void sell_batch();

    ammo_wpn_bar weapons;
    uint32_t repeat_delay = 0, repeat_start = 0;
    bool repeat_buy = true;

    // The window's buy and sell labels worded with the selected rounds' box price and what the
    // trader pays for a box.
    void refresh_costs();

  private:
    void refresh_marks();
};

// The player's own weapons, one slot per weapon place (1, 2, 16).
class trade_wpn_bar_single : public slot_bar {
  public:
    static const uint8_t wpn_slot_types[4]; // ends with 255
    // The refill and the menu's return after a deal, in ms after it.
    static constexpr uint32_t refill_delay = 400, menu_return_delay = 410;

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void update() override;
    void open(weapon_dialog* owner, slot_bar* parent, uint8_t place) override;
    void close() override;
    bool on_key(int32_t action, int32_t key) override;
    void menu_choice(uint32_t index, const str_shared& key) override;
    void menu_step() override;
    void child_closed() override;
    void refresh_after_deal() override;
    void selection_changed() override {
        world->signal(shop_signal::object_browse);
        if (!marker_refresh) marker_refresh = 1;
    }
    void selection_changing() override {
        if (!marker_refresh) marker_refresh = 1;
    }
    void on_dialog_result(uint32_t answer) override;
    void restore_defaults() override;
    void draw() override {
        if (child)
            child->draw();
        else
            slot_bar::draw();
    }

    void update_slots();
    void handle_menu(bool force);
    void on_after_sell();
    uint32_t sell_value(uint8_t place);
    // The bar of a group the window holds: 0 the trader's goods, 1 the exchange, 2 the
    // customisation.
    slot_bar* (*bar_by_type)(weapon_dialog* owner, uint32_t group) = nullptr;

    context_menu menu, menu_charity;
    confirm_dialog sell_dialog;
    bool menu_handling = false;
    uint8_t marker_refresh = 0;
    // The queued refill and the menu's return (engine ms; 0 none), dropped when the bar closes.
    uint32_t refill_at = 0, menu_return_at = 0;

  private:
    bool charity() const;
    bool can_trade();
    void sell_selected();
    void log_menu(const context_menu& m) const;
    mutable str_shared logged_key_;
};

// The weapon being customised, as the customisation rows see it.
class customize_weapon : public shop_weapon {
  public:
    virtual void set_attachment_flags(uint64_t flags) = 0;
    // The name and description keys of an attachment id on this weapon; false when it has none.
    virtual bool attachment_desc(uint16_t id, str_shared& name, str_shared& description) const = 0;
    virtual str_shared caption() const = 0;
    // Whether the weapon takes the id as a default attachment.
    virtual bool accepts_default(uint16_t id) const = 0;
};

// One kind's record of "desc_array".
struct kind_desc {
    uint8_t id = 0;
    text_ref caption;
    bool mixed = false;
};

// One record of "change_def_att": with check missing from the weapon, set stands in.
struct kind_default {
    uint16_t check = 0, set = 0;
    uint32_t set_flag = 0; // the low 32 bits of set's flag
    uint8_t group = 0;
};

// The attachments of one kind for the weapon being customised. Moving through the row previews
// the attachment on the weapon (the flags are put back on close); accepting one not installed
// buys and fits it, over the kind's installed one with a refund unless the kind is mixed;
// accepting an installed one takes it off for a refund.
class customize_bar : public slot_bar {
  public:
    enum deal : uint8_t { deal_install, deal_replace, deal_remove };

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void update() override;
    // False, with the parent told at once, when the kind offers nothing for the weapon.
    bool open_kind(weapon_dialog* owner, slot_bar* parent, customize_weapon* w, shop_player* p, uint8_t k);
    void close() override;
    bool on_key(int32_t action, int32_t key) override;
    void draw() override;
    void selection_changed() override;
    void selection_changing() override;
    void on_dialog_result(uint32_t answer) override;
    void restore_defaults() override;

    void request_install();
    void request_removal();
    void mark_affordability();
    // The selected record's price on the price entity's model; the last tag goes first.
    void show_price_tag();
    void show_info();
    // commit false previews the selected attachment, true fits it.
    void apply_selected(bool commit);
    void remove_from_kind();
    // The kind's defaults for what the weapon lacks; run after a removal.
    void run_kind_defaults();
    void perform_deal();
    uint32_t buy_cost(uint32_t price) const;
    uint32_t sell_refund(uint32_t price) const;

    confirm_dialog install_dialog, removal_dialog, replace_dialog;
    slot_record weapon_slot;
    vec2f weapon_slot_pos{0, 0};
    int32_t installed_index = -1;
    uint8_t mixed = 0, pending_deal = deal_install, kind = 0;
    std::vector<kind_desc> descs;
    uint64_t committed_flags = 0;
    std::vector<kind_default> defaults;
    customize_weapon* weapon = nullptr;
    shop_player* player = nullptr;

  private:
    void act();
    void refuse();
    void clear_kind_records();
};

// One kind of "customization_slots".
struct customization_slot {
    uint8_t id = 0;
    ui_sprite icon;
    text_ref caption;
};

// The parts of a carried weapon to fit: one slot per attachment kind with something on offer for
// it. Opening moves the weapon onto the trade's customize point (its rounds into the stock) and
// plays its camera track; choosing a kind opens that kind's row as the child; closing puts the
// weapon back into its place with its rounds.
class customization_wpn_bar : public slot_bar {
  public:
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void update() override;
    // place: the place of the weapon to customise.
    void open(weapon_dialog* owner, slot_bar* parent, uint8_t place) override;
    void close() override;
    bool on_key(int32_t action, int32_t key) override;
    void child_closed() override;
    void draw() override;
    void restore_defaults() override;
    // Whether any kind has something on offer for the weapon of the place.
    bool can_customize(uint8_t place) override;

    std::vector<customization_slot> kinds;
    slot_record weapon_slot;
    vec2f weapon_slot_pos{0, 0};
    uint8_t saved_place = no_place;
    uint32_t saved_rounds = 0;
    // The kind's row the window holds (null when it has none).
    customize_bar* (*customize_row)(weapon_dialog* owner) = nullptr;

  private:
    bool kind_offer(uint8_t kind, bool& is_new);
    void open_selected_kind();
    customize_weapon* weapon_ = nullptr;
    shop_player* player_ = nullptr;
    u_vector<uint16_t> preset_;
};
