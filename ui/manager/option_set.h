// option_set: the items behind every options screen, by option name, owned in the order they were
// added. The UI manager holds one, filled from its table when it is made. The set reports what
// applying its changes asks for; the menus decide what to do about it.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class option_item;

class option_set {
  public:
    // Result bits of apply_changes.
    static constexpr int restart = 1, render_reset = 2;

    option_set();
    ~option_set();
    option_set(const option_set&) = delete;
    option_set& operator=(const option_set&) = delete;

    // The table of the game's options; items whose variable is missing stay inert.
    void add_table();
    // Takes ownership; the name is interned ("" the shared empty name). False (the item deleted)
    // past 65535 items or without memory.
    bool add(const char* name, option_item* item);

    // Runs the two enabling lines, applies every changed item, then "r_mega_update" when one asked
    // for a render reset and "config_save" when any was applied: render_reset | restart bits.
    int apply_changes();
    // Every item reads its variable again; a render reset is no longer reported.
    void reload_all();
    // Every item whose index moved goes back and is applied; "r_mega_update" when one of them
    // asked for a render reset.
    void revert_changes();
    void set_modified(bool on) { modified_ = on; }
    bool is_modified() const { return modified_; }
    bool render_reset_done() const { return render_reset_done_; }
    // The first item of that interned name, or null.
    option_item* find(const str_shared& name) const;
    // The first key binding bound to that key code, or null.
    option_item* find_binding(int32_t key) const;
    uint32_t size() const { return items_.size(); }
    option_item* at(uint32_t i) const { return i < items_.size() ? items_[i] : nullptr; }

  private:
    str_shared name_;
    u_vector<option_item*> items_;
    bool render_reset_done_ = false;
    bool modified_ = false;
};
