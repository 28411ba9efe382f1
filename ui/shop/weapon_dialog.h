// weapon_dialog: what the two shop windows share. The pointer sprite, the row of button hints, the
// corner markers of the slots, the captions of the attachment kinds, the description strip and
// the money panel, the refusal blink of the money and the camera track that plays while a window
// is open. The trade block attaches its shop interface at open; the windows draw in the 1024 x
// 768 virtual space and take their input while open.
//
// Threads: open, close, the input and update run on the game thread, the draws on the HUD's; the
// window is only drawn while active.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "ui/controls/ui_caption.h"
#include "ui/controls/ui_sprite.h"
#include "ui/shop/goods_bars.h"
#include "ui/shop/trade_bars.h"
#include "ui/text/text_ref.h"

class archive_stream;
struct color_anim;

// The trade block's side of a deal, as the windows see it.
class trade_interface {
  public:
    virtual ~trade_interface() = default;
    // The dialog went on to another trade.
    virtual void dialog_left() = 0;
    virtual bool charity_mode() const = 0;
    virtual bool allow_exchange() const = 0;
    // The dialog asks to end the trade (the block deactivates).
    virtual void close() = 0;
};

// Told when the dialog shows, hides and updates (the HUD's weapon background).
class weapon_dialog_listener {
  public:
    virtual ~weapon_dialog_listener() = default;
    virtual void dialog_shown() = 0;
    virtual void dialog_hidden() = 0;
    virtual void dialog_update() = 0;
    // Over the window's own backgrounds, before its bars: the backdrop the listener lends it.
    virtual void dialog_draw_backdrop() {}
};

// What the dialog needs from the running game.
class weapon_dialog_world {
  public:
    virtual ~weapon_dialog_world() = default;
    virtual uint32_t clock_ms() = 0;
    // The money the player's inventory reports; false without a player.
    virtual bool player_money(uint32_t& money) = 0;
    virtual void start_track(const str_shared& name) = 0;
    virtual void stop_track(const str_shared& name) = 0;
    // The subtitle manager's hints hidden while a window is open.
    virtual void show_hints(bool show) = 0;
    // The input object delivers input to the window while it is registered.
    virtual void take_input(bool take) = 0;
    // Level event 68: a window left by its close key.
    virtual void fire_level_event(uint32_t id) = 0;
};

// The description strip of the selected goods.
struct wpn_desc_panel {
    float font_size = 0.0f;
    uint32_t text_colour = 0;
    vec4f text_area{0, 0, 0, 0}, frame_area{0, 0, 0, 0}, strip_area{0, 0, 0, 0}, bars_area{0, 0, 0, 0};
    text_ref description;
    ui_sprite frame, glow;

    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;

    // What a draw shows, and where the description text goes (virtual units).
    struct plan {
        bool glow = false, strip = false, name = false, price = false, frame = false, text = false;
        vec4f text_rect{0, 0, 0, 0};
    };
    // The glow and strip behind the name, the name, the price beside it and, unless hidden, the
    // description's frame and text below; both frames end at right_edge (pixels). Nothing
    // without a name.
    void draw(float alpha, bool hide_description, float right_edge, ui_caption& name, ui_caption& price);
    // A text in a rectangle of the virtual space, laid out with the hint font.
    void draw_text(const text_ref& text, float size, uint32_t colour, const vec4f& rect, uint32_t h_align,
                   uint32_t v_align) const;
    // What a draw shows: nothing without a name, no frame or text when hidden or empty. The
    // text's right end is pulled in to 90 % when the strip runs to the screen's edge.
    plan layout(bool name_empty, bool hide_description, bool description_empty, float right_edge,
                float viewport_width, float scale_x, float scale_y) const;
};

// The player's money: an ammunition icon over a background, the amount below it.
struct player_ammo_panel {
    vec2f position{0, 0}, size{0, 0};
    ui_caption value_text;
    ui_sprite background, icon, glow;
    int32_t shown_amount = 0;
    // The background's left edge in pixels, as the last draw placed it.
    float left_edge = 0.0f;

    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
    void set_value(int32_t amount);
    void draw(float alpha, vec2f scale, uint32_t colour, bool use_colour);
};

// Turns stick deflection into single d-pad presses: one per push past half way.
struct stick_navigator {
    uint8_t latch[2] = {0, 0};
    // Sends 260/259 for x (right/left) and 257/258 for y (up/down) through send.
    template <class F> void on_stick(float x, float y, F&& send) {
        step(0, x, 260, 259, send);
        step(1, y, 257, 258, send);
    }
    void reset() { latch[0] = latch[1] = 0; }

  private:
    template <class F> void step(int axis, float v, int32_t plus, int32_t minus, F& send) {
        const float m = v < 0.0f ? -v : v;
        if (m < 0.5f) latch[axis] = 0;
        if (m > 0.5f && !latch[axis]) {
            send(v >= 0.0f ? plus : minus);
            latch[axis] = 1;
        }
    }
};

// A scene model carrying a price tag: its caption printed on the model's text locator, turned with
// it and projected with the scene camera, so the tag moves and shrinks with the model.
struct tag_model {
    text_ref caption;
    // The locator's world transform of the last draw (the draw's working copy only).
    matrix transform = matrix::identity();
    weak_ref model;
    uint8_t visible = 0;
    // Taken out by the next remove_flagged_tag_models.
    uint8_t remove = 0;
};

// The scene side of the price tags: the model's point and the text drawn in the scene.
class price_tag_canvas {
  public:
    // The world transform of the model's named point (a bone, else a locator, else an aux bone):
    // its model-space transform times the model's; false when the model, its skeleton or the
    // point is missing.
    virtual bool locator_world(const weak_ref& model, const str_shared& name, matrix& out) = 0;
    virtual str_shared resolve(text_ref& caption) = 0;
    // The common font at the price size and colour, centred both ways; text is queued at (0, 0)
    // and drawn under the text transform.
    virtual void print(const char* text, const matrix& text_transform) = 0;
    virtual void reset_text_transform() = 0;

  protected:
    ~price_tag_canvas() = default;
};

// The text space (1024 x 768) onto the locator's plane: the origin at (0.5, 0.5), both axes
// mirrored.
matrix price_tag_text_matrix(float viewport_width, float viewport_height);

class weapon_dialog {
  public:
    enum hint_code : uint32_t {
        hint_select,
        hint_exit,
        hint_change,
        hint_uninstall,
        hint_install,
        hint_buy,
        hint_sell,
        hint_info_show,
        hint_info_hide,
        hint_code_count
    };
    enum label_index : uint32_t {
        label_exit,
        label_select,
        label_change,
        label_change_c,
        label_uninstall,
        label_install,
        label_buy,
        label_buy_c,
        label_sell,
        label_info_show,
        label_info_hide,
        label_count
    };
    static constexpr uint32_t no_blink = 0xFFFFFFFFu;

    explicit weapon_dialog(weapon_dialog_world& world) : world_(&world) {}
    virtual ~weapon_dialog() = default;

    // The dialog's keys in order, the pointer sprite's directly at the section's level.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;

    virtual void open(trade_interface* trade, weapon_dialog_listener* listener);
    virtual void close(bool keep_looks);
    bool is_active() const { return active; }
    virtual void update();
    void begin_frame(float scale_x, float scale_y);
    // The queued hint labels left to right from the first one's x, each its width and the indent on.
    void draw_hint_labels();

    // Codes 0 to 8; select only while there is something to select, the charity labels in
    // charity mode.
    void queue_hint_label(uint32_t code);
    // The queued labels left to right by their configured x.
    void sorted_hint_labels(u_vector<uint32_t>& out) const;
    // The money panel's override colour now: false when no blink runs (the blink ends once it
    // has drawn its end colour).
    bool blink_colour(uint32_t now, uint32_t& colour);
    void start_blink() { blink_start = world_->clock_ms(); }
    void draw_money_panel();
    // The corner sprite of a marker (1, 2, 8, 16; null for any other) and where it goes.
    const ui_sprite* corner_marker(uint8_t marker, vec2f& position, uint32_t& inactive,
                                   uint32_t& active_colour) const;
    // Sets the buy (5) or sell (6) label to text with "<cost>" replaced, kept within 32 characters.
    void set_label_cost(uint32_t label, const char* text, uint32_t cost);
    // The table keys of the buy and sell hints a window words its costs with (none here).
    virtual str_shared buy_hint_text() const { return str_shared(); }
    virtual str_shared sell_hint_text() const { return str_shared(); }
    const text_ref& attachment_caption(uint32_t kind) const;

    // ---- price tags; the bars add and remove, the render pass draws a copy
    // The bullet exchange window replaces matching entries instead.
    virtual void add_tag_model(const tag_model& record);
    // Every entry flagged for removal goes; the others keep their order.
    void remove_flagged_tag_models();
    // The visible entries whose model and point are there, drawn in the 1024 x 768 viewport;
    // the text transform reset after the last. Answers how many were drawn.
    uint32_t draw_price_tags(price_tag_canvas& canvas, const matrix& view, const matrix& projection);
    uint32_t tag_model_count() const {
        lock_guard<spin_lock> g(tag_lock_);
        return tag_models.size();
    }

    // ---- state ----
    ui_sprite pointer;
    bool active = false, close_pending = false;
    trade_interface* trade = nullptr;
    weapon_dialog_listener* listener = nullptr;
    str_shared track;
    u_vector<uint32_t> hint_queue; // label indices
    ui_sprite magazine, lmagazine;
    ui_caption labels[label_count];
    str_shared common_font;
    float labels_indent = 0.0f;
    float scale_x = 1.0f, scale_y = 1.0f;
    bool charity = false, exchange_allowed = true, nothing_to_select = false;
    text_ref captions[7];            // optics, barrel, base, ammo, misc, installed, undefined
    ui_sprite corners[5];            // enabled, disabled, dlc, new, new selected
    uint32_t corner_colours[8] = {}; // active and inactive of enabled, disabled, dlc, new
    str_shared text_locator;
    float price_text_size = 0.0f;
    uint32_t price_text_colour = 0;
    str_shared blink_anim_name;
    const color_anim* blink_anim = nullptr;
    uint32_t disabled_colour = 0, blink_time = 0, blink_start = no_blink;
    wpn_desc_panel desc;
    player_ammo_panel money;
    stick_navigator stick;

  protected:
    u_vector<tag_model> tag_models;
    mutable spin_lock tag_lock_;
    weapon_dialog_world* world_;
    // The money shown is logged once per open and at each change.
    bool money_logged_ = false;
};

// The full-width backgrounds' pixel rectangles for a screen: the top one 512 high across the top,
// the bottom one its own height times the screen's scale, ending at the bottom.
void shop_background_rects(const ui_sprite& bottom_sprite, uint32_t width, uint32_t height, float (&top)[4],
                           float (&bottom)[4]);

// The weapon trade window: the dialog, its bars and two full-width backgrounds. The player's own
// weapons bar is the root: keys and updates go to it, and it opens the trader's goods bar.
class trade_deal_window : public weapon_dialog {
  public:
    static const char* const bar_sections[5];
    explicit trade_deal_window(weapon_dialog_world& world) : weapon_dialog(world) {}
    // The bars' trade and player; set before the first open.
    void set_shop_world(shop_world* w) {
        own_bar.world = goods_bar.world = change_bar.world = custom_bar.world = customize_row.world = w;
    }
    // 0 the trader's goods, 1 the exchange, 2 the customisation, 3 one kind's attachments.
    slot_bar* bar_by_type(uint32_t group) {
        switch (group) {
        case 0:
            return &goods_bar;
        case 1:
            return &change_bar;
        case 2:
            return &custom_bar;
        case 3:
            return &customize_row;
        default:
            return nullptr;
        }
    }
    // The confirmation box that takes the keys now, or null.
    confirm_dialog* shown_dialog() const {
        confirm_dialog* d = own_bar.shown_dialog();
        if (!d) d = goods_bar.shown_dialog();
        if (!d) d = customize_row.shown_dialog();
        return d ? d : change_bar.shown_dialog();
    }

    // The dialog's keys, the bars' sections, the backgrounds; a section that does not read
    // keeps what was there and is logged.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;

    void open(trade_interface* trade, weapon_dialog_listener* listener) override;
    void close(bool keep_looks) override;
    void update() override;
    // A key press; in_default_menu: no menu stands over the game, so the close key closes at once.
    // Answers whether the window took it.
    bool on_key(int32_t action, int32_t key, bool hold, bool in_default_menu);
    // The backgrounds' pixel rectangles for a screen: the top one 512 high across the top, the
    // bottom one its own height times the screen's scale, ending at the bottom.
    void background_rects(uint32_t width, uint32_t height, float (&top)[4], float (&bottom)[4]) const;
    void draw_overlay(uint32_t width, uint32_t height);

    ui_sprite background_top, background_bottom;
    uint8_t bars_read = 0; // a bit per bar section found
    trade_wpn_bar_single own_bar;
    trader_wpn_bar_single goods_bar;
    change_wpn_bar change_bar;
    customization_wpn_bar custom_bar;
    customize_bar customize_row;
};

// The ammunition and goods window: the dialog, the row of goods groups with the rounds' row
// behind it, backgrounds and hint texts. The group row is the root: keys, releases and updates go
// to it.
class bullet_exchange_window : public weapon_dialog {
  public:
    static const char* const bar_sections[4];
    explicit bullet_exchange_window(weapon_dialog_world& world) : weapon_dialog(world) {}
    void set_shop_world(shop_world* w) {
        group_bar.world = ammo_bar.world = ammo_bar.weapons.world = fast_bar.world = surv_bar.world = w;
    }
    // 0 the rounds, 1 the fast goods, 2 the survival goods; none past them.
    slot_bar* bar_by_group(uint32_t group) {
        switch (group) {
        case 0:
            return &ammo_bar;
        case 1:
            return &fast_bar;
        case 2:
            return &surv_bar;
        default:
            return nullptr;
        }
    }
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;

    void open(trade_interface* trade, weapon_dialog_listener* listener) override;
    // Closes the rows and ends the trade.
    void close(bool keep_looks) override;
    void update() override;
    bool on_key(int32_t action, int32_t key, bool in_default_menu);
    void on_key_release(int32_t key);
    void draw_overlay(uint32_t width, uint32_t height);
    str_shared buy_hint_text() const override { return buy_hint; }
    str_shared sell_hint_text() const override { return sell_hint; }
    // The window's tags are its own: a visible record replaces the visible entries of its model;
    // one that matches none is dropped.
    void add_tag_model(const tag_model& record) override;

    ui_sprite background_top, background_bottom;
    str_shared sell_hint, buy_hint;
    uint8_t bars_read = 0;
    trader_group_bar group_bar;
    ammo_trader_bar ammo_bar;
    fast_trader_bar fast_bar;
    surv_trader_bar surv_bar;
};
