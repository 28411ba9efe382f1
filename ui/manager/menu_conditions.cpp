/*
 * Answers the menus' named questions from live state: each small class reads a console command,
 * the input or the game session inside test() and keeps no result between calls. The list's
 * build() creates one condition per level folder and then the fixed set, add() hands each to the
 * list, and find() looks one up by name. Several conditions keep bare pointers to the texts they
 * were given, so those texts must outlive the list; build() passes literals and static arrays for
 * that reason.
 */
#include "ui/manager/menu_conditions.h"

#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/vfs/vfs.h"
#include "core/log/log.h"
#include "engine/input/cinput.h"
#include "game/level/level_folders.h"
#include "game/session/cgame.h"

#include <cstring>

namespace {

// Being in the list is the answer here: build() adds one per folder found, so a level that is not
// on disk has no condition at all and find() gives null for it.
class level_condition final : public menu_condition {
  public:
    using menu_condition::menu_condition;
    bool test() const override { return !name().empty(); }
};

// The variable's value text against a few exact texts.
class value_condition final : public menu_condition {
  public:
    value_condition(const char* name, const char* command, const char* const* texts, uint32_t count)
        : menu_condition(str_shared(name)), command_(command), texts_(texts), count_(count) {}
    bool test() const override {
        // Looked up again at each test, so no command pointer is kept. A command that does not
        // exist makes the condition false.
        const cmd_base* c = console::instance()->find(command_);
        if (!c) return false;
        char status[cmd_text_size] = {};
        c->status(status);
        for (uint32_t i = 0; i < count_; ++i)
            if (std::strcmp(status, texts_[i]) == 0) return true;
        return false;
    }

  private:
    const char* command_;
    const char* const* texts_;
    uint32_t count_;
};

class enabled_condition final : public menu_condition {
  public:
    enabled_condition(const char* name, const char* command)
        : menu_condition(str_shared(name)), command_(command) {}
    bool test() const override {
        const cmd_base* c = console::instance()->find(command_);
        return c && c->is_enabled();
    }

  private:
    const char* command_;
};

class difficulty_condition final : public menu_condition {
  public:
    difficulty_condition(const char* name, const char* value)
        : menu_condition(str_shared(name)), value_(value) {}
    bool test() const override {
        // The temporary condition lives only inside this return statement, so it may point at this
        // local one-element array.
        const char* const texts[] = {value_};
        return value_condition("", "g_game_difficulty", texts, 1).test();
    }

  private:
    const char* value_;
};

class pad_condition final : public menu_condition {
  public:
    using menu_condition::menu_condition;
    bool test() const override { return g_input && g_input->pad_in_use(); }
};

class vorlan_condition final : public menu_condition {
  public:
    vorlan_condition(const char* name, bool on) : menu_condition(str_shared(name)), on_(on) {}
    bool test() const override {
        int32_t v = 0;
        const cmd_base* c = console::instance()->find("vorlan_mode_game");
        // A missing command, or one without an integer value, counts as off. Then
        // vorlan_mode_checker tests false and normal_mode_checker tests true.
        const bool set = c && c->int_value(&v) && v != 0;
        return set == on_;
    }

  private:
    bool on_;
};

class constant_condition final : public menu_condition {
  public:
    constant_condition(const char* name, bool value) : menu_condition(str_shared(name)), value_(value) {}
    bool test() const override { return value_; }

  private:
    bool value_;
};

class checkpoint_condition final : public menu_condition {
  public:
    using menu_condition::menu_condition;
    bool test() const override { return g_game && !g_game->continue_name.empty(); }
};

} // namespace

void menu_level_folders(u_vector<str_shared>& out) {
    if (g_game) list_level_folders(vfs::instance(), out);
}

bool menu_condition_list::add(menu_condition* c) {
    if (!c) return false;
    // Once add() is called the caller must not delete the condition, whatever the result: a failed
    // append deletes it here.
    if (list_.push_back(c)) return true;
    delete c;
    return false;
}

const menu_condition* menu_condition_list::find(const str_shared& name) const {
    for (const menu_condition* c : list_)
        if (c->name() == name) return c;
    return nullptr;
}

void menu_condition_list::clear() {
    for (menu_condition* c : list_)
        delete c;
    list_.free();
}

void menu_condition_list::build() {
    u_vector<str_shared> levels;
    menu_level_folders(levels);
    // Only a message: the fixed conditions below are added even without levels.
    if (levels.empty()) log_printf("ERROR: Levels list is empty !");
    for (const str_shared& l : levels)
        add(new level_condition(l));
    // Static, because value_condition keeps the pointer and reads the texts at each later test.
    // The comparison is exact, so each spelling to be accepted needs its own entry.
    static const char* const hand[] = {"1", "on", "On", "ON"};
    add(new value_condition("left_hand", "g_input_hand", hand, 4));
    add(new enabled_condition("change_storage", "change_storage"));
    add(new pad_condition(str_shared("gamepad_present")));
    static const char* const difficulties[][2] = {{"diff_low", "0"},
                                                  {"diff_normal", "1"},
                                                  {"diff_hard", "2"},
                                                  {"diff_survival", "3"},
                                                  {"diff_survival_hard", "4"}};
    for (const auto& d : difficulties)
        add(new difficulty_condition(d[0], d[1]));
    add(new vorlan_condition("vorlan_mode_checker", true));
    add(new vorlan_condition("normal_mode_checker", false));
    // An r_api value of 2 satisfies both dx9_api and dx11_api, while 1 satisfies dx9_api alone.
    // The last argument of each condition must match the length of its array.
    static const char* const dx9[] = {"1", "2"};
    static const char* const dx11[] = {"2"};
    add(new value_condition("dx9_api", "r_api", dx9, 2));
    add(new value_condition("dx11_api", "r_api", dx11, 1));
    add(new constant_condition("live_connect_checker", true));
    add(new constant_condition("live_not_connect_checker", false));
    add(new checkpoint_condition(str_shared("autosave_exist")));
}
