// ui_list_box: a list of items of three texts and a flags word, the list the game fills (the diary)
// through ui_item_list. Drawing and input arrive with the UI framework; the box keeps its items, the
// selection and how often it was laid out.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "game/game_ui.h"
#include "ui/controls/ui_control.h"

struct ui_list_item {
    str_shared caption, second, third;
    uint32_t flags = 0;
};

class ui_list_box final : public ui_control, public ui_item_list {
  public:
    void clear() override { items.free(); }
    bool add(const str_shared& caption, const str_shared& second, const str_shared& third,
             uint32_t flags) override {
        return items.push_back(ui_list_item{caption, second, third, flags}) != nullptr;
    }
    uint32_t count() const override { return items.size(); }
    uint32_t flags(uint32_t index) const override { return index < items.size() ? items[index].flags : 0u; }
    void set_flags(uint32_t index, uint32_t value) override {
        if (index < items.size()) items[index].flags = value;
    }
    // The control's own refresh stays beside the list's.
    using ui_control::refresh;
    // A selection past the items selects none.
    void refresh(uint32_t selected_item) override {
        selected = selected_item < items.size() ? int32_t(selected_item) : -1;
        ++refreshes;
    }

    str_shared name;
    u_vector<ui_list_item> items;
    int32_t selected = -1;
    uint32_t refreshes = 0;
};

// A window of the interface: the named controls it holds (list boxes so far), owned by it.
struct ui_window {
    ui_window() = default;
    ui_window(const ui_window&) = delete;
    ui_window& operator=(const ui_window&) = delete;
    ~ui_window() {
        for (ui_list_box* b : list_boxes)
            delete b;
    }
    // A new empty list box under the name; null when it could not be had.
    ui_list_box* add_list_box(const char* box_name) {
        ui_list_box* b = new ui_list_box;
        b->name = str_shared(box_name ? box_name : "");
        if (!list_boxes.push_back(b)) {
            delete b;
            return nullptr;
        }
        return b;
    }
    ui_list_box* find_list_box(const char* box_name) const {
        const str_shared key(box_name ? box_name : "");
        for (ui_list_box* b : list_boxes)
            if (b->name == key) return b;
        return nullptr;
    }
    u_vector<ui_list_box*> list_boxes;
};
