// Option items: the model of one entry of an options screen, a few choices or the steps of a range
// with a current index, over one console variable. The controls step an item and apply it at once;
// revert undoes the last step. An item whose variable is missing is inert: it has no choices,
// steps nothing and writes nothing.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "ui/controls/options/ui_option.h"

struct map_info;

class cmd_base;
class option_set;

class option_item : public ui_option_item {
  public:
    static constexpr uint8_t none = 255;
    // The variable is looked up once, here.
    option_item(const char* command, bool needs_restart, bool needs_render_reset);
    virtual ~option_item() = default;
    option_item(const option_item&) = delete;
    option_item& operator=(const option_item&) = delete;

    void set_name(const str_shared& n) {
        name_ = n;
        changed_ = false;
    }
    const str_shared& name() const { return name_; }
    // The set told of every user step (none: nobody is told).
    void set_owner(option_set* s) { owner_ = s; }

    virtual void apply() override { changed_ = false; }
    virtual void apply_now() { apply(); }
    virtual void load() {
        previous_ = index_;
        changed_ = false;
    }
    void revert() override;
    uint8_t count() const { return count_; }
    uint8_t index() const { return index_; }
    uint8_t previous() const { return previous_; }
    virtual str_shared value() const { return str_shared(""); }
    virtual choose_value caption() const { return choose_value(); }
    void next() override;
    virtual void prev();
    virtual void select(uint8_t i);
    virtual void bind_key(const str_shared& key_name) { (void)key_name; }
    bool needs_restart() const { return needs_restart_; }
    bool needs_render_reset() const { return needs_render_reset_; }
    bool is_changed() const { return index_ != previous_; }
    virtual bool is_key_binding() const { return false; }
    bool changed() const { return changed_; }
    const cmd_base* command() const { return command_; }
    const char* command_name() const { return command_name_; }
    // False without a variable; the first time it is asked then, says so once.
    bool usable();

    // The controls' side.
    void refresh() override { load(); }
    uint8_t value_count() override { return count_; }
    uint8_t current_index() override { return index_; }
    void previous() override { prev(); }
    void set_index(uint8_t i) override { select(i); }
    choose_value value_text() override { return caption(); }
    str_shared value_string() override { return value(); }
    bool pending() override { return changed_; }
    bool follow_up(uint32_t which) override { return which == 0 ? needs_restart_ : needs_render_reset_; }

  protected:
    // A user step: previous kept, changed set and the set told.
    void stepped(uint8_t from);
    // Whether the user can step it: items over a variable need the variable.
    virtual bool steps() const { return command_ != nullptr; }
    // Runs "<command> <text>" at once.
    void run(const char* text) const;
    cmd_base* command_ = nullptr;
    const char* command_name_;
    option_set* owner_ = nullptr;
    str_shared name_;
    bool changed_ = false;
    uint8_t index_ = none;
    uint8_t previous_ = none;
    uint8_t count_ = 0;
    bool needs_restart_, needs_render_reset_;
    bool told_missing_ = false;
};

// The variable's own choices (its tips): on/off gives "off" and "on", a bounded integer its values.
class option_choice : public option_item {
  public:
    using option_item::option_item;
    void apply() override;
    void load() override;
    str_shared value() const override;
    // A string-table reference to the tip's caption.
    choose_value caption() const override;
    const u_vector<str_pair>& tips() const { return tips_; }

  protected:
    u_vector<str_pair> tips_;
};

// Steps over a float variable's range: count + 1 positions, 0 to count, applied at each step.
class option_slider : public option_item {
  public:
    option_slider(const char* command, uint8_t steps, bool needs_restart);
    void apply() override;
    void load() override;
    str_shared value() const override;
    void next() override;
    void prev() override;

  protected:
    // The step's value: the range split into count parts from the bottom.
    virtual float value_at(uint8_t i) const;
};

// The gamma slider runs from the top of its range down, is applied at once and never reverted.
class option_gamma final : public option_slider {
  public:
    option_gamma();
    void load() override;
    void revert() override {}
    void bind_key(const str_shared&) override {}

  protected:
    float value_at(uint8_t i) const override;
};

// A choice whose steps run the command with the new index as a number at once.
class option_preset : public option_choice {
  public:
    option_preset(const char* command, bool needs_restart) : option_choice(command, needs_restart, false) {}
    void next() override;
    void prev() override;

  protected:
    void run_index();
};

// The sensitivity preset: after its step every item of its set reads its variable again, so that
// the sliders show what the preset set.
class option_sens_preset final : public option_preset {
  public:
    explicit option_sens_preset(const char* command = "_gamepad_preset_sens", bool needs_restart = false)
        : option_preset(command, needs_restart) {}
    void next() override;
    void prev() override;

  private:
    void reload_set();
};

// Binds one input action to one keyboard or mouse key of the input's binding table (codes below
// 256; the pad's codes stay as they are). Its caption is the bound key's display name.
class option_key_binding final : public option_item {
  public:
    explicit option_key_binding(const char* action);
    void apply() override { changed_ = false; }
    void load() override;
    choose_value caption() const override;
    void next() override {}
    void prev() override {}
    void select(uint8_t) override {}
    // Takes the key from whatever action held it and from this action's other keyboard keys.
    void bind_key(const str_shared& key_name) override;
    // The key bound, -1 for none.
    int32_t bound_key() const { return bound_key_; }
    const str_shared& key_caption() const { return key_caption_; }
    bool is_key_binding() const override { return true; }

  private:
    str_shared action_, key_caption_;
    int32_t bound_key_ = -1;
};

// Shows the action a pad button triggers, with the sticks' and shoulders' swaps; changes nothing.
class option_pad_button final : public option_item {
  public:
    explicit option_pad_button(const char* button);
    void apply() override {}
    void load() override;
    // A string-table key tried with its pad variant first: "$gp_<action>" or "$key_not_defined".
    choose_value caption() const override;
    const str_shared& action_caption() const { return action_caption_; }

  private:
    str_shared button_, action_caption_;
};

// The screen resolution: the tips of "r_enum_resolutions" ("<width>X<height>"), loaded at the tip
// nearest to the size "r_res_hor" and "r_res_vert" hold; applying writes both sizes.
class option_resolution final : public option_choice {
  public:
    // The names are the renderer's unless a caller has its own.
    explicit option_resolution(const char* list = "r_enum_resolutions", const char* horizontal = "r_res_hor",
                               const char* vertical = "r_res_vert");
    void load() override;
    void apply() override;
    void revert() override;
    choose_value caption() const override;

  private:
    cmd_base* horizontal_ = nullptr;
    cmd_base* vertical_ = nullptr;
};

// The tessellation switch: on or off over "r_dx11_tess", on until the variable says otherwise.
class option_tessellation final : public option_item {
  public:
    option_tessellation();
    void apply() override;
    void load() override;
    void revert() override;
    void next() override;
    void prev() override;
    void select(uint8_t) override {}
    str_shared value() const override;
    choose_value caption() const override;
};

// The two harder difficulties of the current mode ("1" and "2", in vorlan mode "4" and "5"); the
// easiest is never offered, and a difficulty outside them becomes the first at the first load.
class option_difficulty final : public option_choice {
  public:
    option_difficulty();
    void load() override;
    str_shared value() const override;
    choose_value caption() const override;

  private:
    void build_choices(u_vector<str_pair>& out) const;
};

// The aim mode, shown as "toggle_aim_on" or "toggle_aim_off" over the toggle-aim variable.
class option_aim_mode final : public option_choice {
  public:
    explicit option_aim_mode(const char* command = "g_toggle_aim");
    void load() override;
    str_shared value() const override;
    choose_value caption() const override;
};

// The spoken language among the sound manager's languages; applying always sets it.
class option_voice_language final : public option_item {
  public:
    option_voice_language();
    void load() override;
    void apply() override;
    str_shared value() const override;
    choose_value caption() const override;

  private:
    str_shared entry(uint8_t i) const;
};

// The text language among the engine's enabled languages. Inside a game the choice waits until the
// game options close (apply_now); outside one it switches at once. While a switch loads, the
// caption stays what it was.
class option_text_language final : public option_item {
  public:
    option_text_language();
    void load() override;
    void apply() override;
    void apply_now() override;
    str_shared value() const override;
    choose_value caption() const override;
    const str_shared& pending_language() const { return pending_; }

  protected:
    bool steps() const override { return true; }

  private:
    str_shared entry(uint8_t i) const;
    str_shared pending_;
    mutable choose_value cached_caption_;
};

// What the multiplayer lobby's items share: the game's map list and the game type chosen last. The
// running game's answers through the game object and the platform state; tests give their own.
class net_lobby {
  public:
    // Null without a game object.
    virtual const u_vector<map_info>* maps() const = 0;
    virtual uint8_t selected_type() const = 0;
    virtual void set_selected_type(uint8_t type) = 0;
    // Whether a caption key resolves to a text of the string table.
    virtual bool has_text(const str_shared& key) const = 0;
    // Maps of a type that the lobby offers: never of types 3 and 6, never unnamed ones.
    uint32_t map_count(uint8_t type) const;

  protected:
    ~net_lobby() = default;
};
net_lobby& net_lobby_current();

// The game type of the lobby's screens, 0 ("any") to 6. Steps pass over types without maps (but
// "any"); the create flavour never selects "any" and starts at the siege.
class option_net_game_type final : public option_item {
  public:
    enum flavour : uint8_t { browse, quick, create };
    explicit option_net_game_type(flavour f, net_lobby* lobby = nullptr);
    void apply() override { changed_ = false; }
    void load() override;
    void next() override;
    void prev() override;
    void select(uint8_t) override {}
    str_shared value() const override;
    choose_value caption() const override;
    static constexpr uint8_t type_count = 7;

  protected:
    bool steps() const override { return true; }

  private:
    void step(bool forward);
    net_lobby& lobby() const { return lobby_ ? *lobby_ : net_lobby_current(); }
    net_lobby* lobby_;
    flavour flavour_;
};

// The lobby's rules: four positions, all "normal" for now.
class option_net_game_rules final : public option_item {
  public:
    option_net_game_rules();
    void apply() override { changed_ = false; }
    void load() override { changed_ = false; }
    str_shared value() const override { return str_shared("$normal"); }
    choose_value caption() const override { return choose_value(str_shared("$normal")); }

  protected:
    bool steps() const override { return true; }
};

// The maps of the selected game type, each map id once; the join list offers "any" first. The list
// is built again only when the selected type changed, so the chosen map stays across loads.
class option_net_game_maps final : public option_item {
  public:
    option_net_game_maps(bool for_joining, net_lobby* lobby = nullptr);
    ~option_net_game_maps() override;
    void apply() override { changed_ = false; }
    void load() override;
    str_shared value() const override;
    choose_value caption() const override;
    uint32_t map_count() const { return maps_.size(); }
    const map_info* map_at(uint32_t i) const;

  protected:
    bool steps() const override { return true; }

  private:
    net_lobby& lobby() const { return lobby_ ? *lobby_ : net_lobby_current(); }
    void clear();
    net_lobby* lobby_;
    u_vector<map_info*> maps_;
    uint8_t remembered_type_ = 255;
    bool joining_;
};
