// ui_list_box: the scrolling list of the menus (new game, diary, leaderboards). It shows the items
// whose flag bit 0 is set, keeps one of them selected, scrolls by keys, pad, pointer and wheel,
// draws a background, the selected row's highlight, a scroll bar and two arrows, and on every
// refresh of the selection feeds its hint siblings the selected item's hint, caption and picture.
// Executing an item (Enter, the pad's A, a double click) calls the "on_execute_item" handler with
// the item's argument. The game fills it through ui_item_list (the diary).
//
// Item flags: 0x1 shown, 0x2 locked, 0x4 indented, 0x8 number shown as 0, 0x10 number shown,
// 0x20 the alternative font.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "game/game_ui.h"
#include "ui/controls/ui_sprite.h"
#include "ui/controls/ui_text_control.h"

struct ui_list_item {
    choose_value caption, hint;
    str_shared img;
    int32_t img_coord[4] = {0, 0, 1024, 1024};
    str_shared argument;
    uint32_t index = 0;
    uint32_t flags = 1;
    int32_t value = -1;
};

class ui_list_box final : public ui_text_control, public ui_item_list {
  public:
    static constexpr uint32_t item_shown = 0x1, item_locked = 0x2, item_indented = 0x4, item_zero = 0x8,
                              item_number = 0x10, item_alt_font = 0x20;
    static constexpr uint32_t max_items = 65535;

    ui_list_box() { set_up_defaults(); }
    explicit ui_list_box(ui_container* owner) : ui_text_control(owner) { set_up_defaults(); }
    ui_list_box(const ui_list_box&) = delete;

    // The game's side.
    void clear() override { items.free(), visible_items.free(); }
    // Items the game adds are shown.
    bool add(const str_shared& caption, const str_shared& second, const str_shared& third,
             uint32_t flags) override;
    uint32_t count() const override { return items.size(); }
    uint32_t flags(uint32_t index) const override { return index < items.size() ? items[index].flags : 0u; }
    void set_flags(uint32_t index, uint32_t value) override {
        if (index < items.size()) items[index].flags = value;
    }
    // The control's own refresh stays beside the list's.
    using ui_control::refresh;
    void refresh(uint32_t selected_item) override;

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool is_ready() override;
    void prefetch() override;
    bool update() override;
    bool on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) override;
    bool on_key_up(uint32_t, uint32_t, uint32_t, uint32_t) override { return false; }
    bool on_key_repeat(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) override;
    // values.w: the wheel's delta.
    bool on_mouse(const vec4f& values) override;
    void draw(float fade) override;
    void draw_background(float fade) override;
    uint8_t type_id() const override { return 34; }
    // The menus' keys reach a list through the focus, as they reach a button.
    bool can_focus() const override { return is_visible() && is_enabled(); }
    ui_control* query(uint32_t q) override { return q == ui_q_list_box ? this : ui_text_control::query(q); }

    // The owner's operations.
    ui_list_item* append_default();
    void remove_item(uint32_t at);
    void set_selection(int32_t index);
    str_shared selected_argument() const;
    void refresh_selection();
    void move_selection(int32_t step);
    void execute();
    void rebuild_visible();
    // The standard renderer of visible row i, with the caption or another text.
    void draw_item(float fade, uint32_t i);
    void draw_item_text(float fade, uint32_t i, const choose_value& text);
    // The argument as the row's text (diary entries).
    void draw_argument_item(float fade, uint32_t i);
    // Four columns "rank|name|score|time" in an outlined row, filled when the caption opens with "*".
    void draw_column_item(float fade, uint32_t i);
    // The caption clipped to the row; the selected one scrolls after a pause.
    void draw_marquee_item(float fade, uint32_t i);
    bool in_window(uint32_t i) const {
        return int32_t(i) >= first_row && int32_t(i) < first_row + int32_t(rows()) &&
               i < visible_items.size();
    }

    // Rows that fit; a list never shows more rows than it can hold items.
    uint32_t rows() const {
        const float r = item_height ? size.y / float(item_height) : 0.0f;
        return r > 0.0f ? (r < float(max_items) ? uint32_t(r) : max_items) : 0u;
    }
    uint32_t visible_count() const { return visible_items.size(); }
    const ui_list_item* visible_item(uint32_t i) const {
        return i < visible_items.size() ? visible_items[i] : nullptr;
    }
    // The arrows' boxes (UI units: left, top, right, bottom); false when the arrow is not there.
    bool up_arrow_box(float (&out)[4]) const;
    bool down_arrow_box(float (&out)[4]) const;

    u_vector<ui_list_item> items;
    u_vector<ui_list_item*> visible_items;
    str_shared on_execute_item, on_changed_item, on_draw_item;
    str_shared hint_control, hint_caption_control, hint_img_control;
    str_shared background_texture, background_shader{"ui_base"}, background_item_shader{"ui_base"};
    str_shared purchased_texture, purchased_shader;
    float background_rect[4] = {0.0f, 0.0f, 100.0f, 100.0f};
    int32_t purchased_rect[4] = {0, 0, 0, 0};
    float rotation_angle = 0.0f;
    uint32_t item_height = 28, item_offset = 10, item_indent = 40;
    uint32_t highlight_rect_color = 0, active_color = 0xFFFFFFFFu;
    str_shared alt_font_name{"regular"};
    ui_font* alt_font = nullptr;
    float alt_font_size = 20.0f / 768.0f;
    uint32_t locked_color = 0xFF808080u;
    int32_t selected = -1;
    uint32_t background_color = 0, background_item_color = 0;
    int32_t first_row = 0;
    uint32_t selection_time = 0, nav_time = 0xFFFFFFFFu, click_time = 0, repeating = 0;
    ui_sprite arrow, background, highlight, purchased;
    uint8_t align_items_to_right = 0, show_scrollbar = 1, show_background = 1, execute_enabled = 1;
    // How often the game laid the list out again.
    uint32_t refreshes = 0;

  private:
    void set_up_defaults();
    void set_up_sprites();
    // The row under the pointer, selected; false when none is.
    bool pick_row();
    bool pointer_in(const float (&box)[4]);
    void feed_hints(const ui_list_item* item);
};

// The renderers as the menus register them for "on_draw_item" (user data unused).
void ui_list_draw_argument(void* user, ui_control* list, float fade, uint32_t index);
void ui_list_draw_columns(void* user, ui_control* list, float fade, uint32_t index);
void ui_list_draw_marquee(void* user, ui_control* list, float fade, uint32_t index);

// A window of the interface: the named controls it holds (list boxes so far), owned by it.
struct ui_window {
    ui_window() = default;
    ui_window(const ui_window&) = delete;
    ui_window& operator=(const ui_window&) = delete;
    virtual ~ui_window() {
        for (ui_list_box* b : list_boxes)
            delete b;
    }
    // A new empty list box under the name; null when it could not be had.
    ui_list_box* add_list_box(const char* box_name) {
        ui_list_box* b = new ui_list_box;
        if (!b) return nullptr;
        b->name = str_shared(box_name ? box_name : "");
        if (!list_boxes.push_back(b)) {
            delete b;
            return nullptr;
        }
        return b;
    }
    // A menu finds its list controls first.
    virtual ui_list_box* find_list_box(const char* box_name) const {
        const str_shared key(box_name ? box_name : "");
        for (ui_list_box* b : list_boxes)
            if (b->name == key) return b;
        return nullptr;
    }
    u_vector<ui_list_box*> list_boxes;
};
