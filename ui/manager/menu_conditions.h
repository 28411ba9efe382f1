// Named yes/no tests of what is installed and what the game is in (a level on disk, a pad in use,
// the difficulty, the graphics interface, a checkpoint), built by the UI manager when it loads its
// menus. Each test reads live state when it is asked.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class menu_condition {
  public:
    explicit menu_condition(const str_shared& name) : name_(name) {}
    virtual ~menu_condition() = default;
    menu_condition(const menu_condition&) = delete;
    menu_condition& operator=(const menu_condition&) = delete;
    virtual bool test() const = 0;
    const str_shared& name() const { return name_; }

  private:
    str_shared name_;
};

class menu_condition_list {
  public:
    menu_condition_list() = default;
    ~menu_condition_list() { clear(); }
    menu_condition_list(const menu_condition_list&) = delete;
    menu_condition_list& operator=(const menu_condition_list&) = delete;

    // Appends the conditions (a second build appends them again): one per level folder on disk
    // ("ERROR: Levels list is empty !" without a game or a folder), then the fixed ones.
    void build();
    // Takes ownership; false (the condition deleted) when the list cannot grow.
    bool add(menu_condition* c);
    // The first condition of that name, or null.
    const menu_condition* find(const str_shared& name) const;
    uint32_t size() const { return list_.size(); }
    const menu_condition* at(uint32_t i) const { return i < list_.size() ? list_[i] : nullptr; }
    void clear();

  private:
    u_vector<menu_condition*> list_;
};

// The level folders of the content as the debug level menu compares them; none without a game.
void menu_level_folders(u_vector<str_shared>& out);
