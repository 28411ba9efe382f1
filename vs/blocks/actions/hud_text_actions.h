// HUD text and marker actions: 3D texts (also the weapon price and the 3D leaderboard), the three
// 2D text blocks with their shared description, the team and communication markers, game news and
// the hints-available switch.
//
// The HUD lives above this module: it installs vs_hud_texts, the list the 3D texts join while
// shown. Without it nothing is listed. Game thread only.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "vs/blocks/actions/flow_actions.h"
#include "vs/blocks/triggers/navi_triggers.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/block_fields.h"

class text3d_element;
class hud_text_desc;
struct team_marker_desc;

// The HUD's side of the script texts.
class vs_hud_texts {
  public:
    // The HUD's 3D-text list: an element is drawn while it is in it.
    virtual void add_text3d(text3d_element* e) = 0;
    // Nothing when the element is not listed.
    virtual void remove_text3d(text3d_element* e) = 0;
    // The flat texts drawn over the view: shown from now for the record's times (again from the
    // start when already shown), and taken off. The defaults show nothing.
    virtual void show_hud_text(hud_text_desc* d) { (void)d; }
    virtual void hide_hud_text(hud_text_desc* d) { (void)d; }
    // The news ticker runs on the entity, and stops.
    virtual void show_news(const weak_ref& entity) = 0;
    virtual void hide_news() = 0;
    // The entity carried on the named point of a first-person model at the offset, and let go;
    // false when refused or not carried. The defaults carry nothing.
    virtual bool attach_to_hud(const weak_ref& entity, const str_shared& point, const matrix_43T& offset) {
        return (void)entity, (void)point, (void)offset, false;
    }
    virtual bool detach_from_hud(const weak_ref& entity) { return (void)entity, false; }
    // The HUD's hit marker and its sound: kind bit 0 a hit, bit 1 a friend's, bit 2 an attached
    // one's; power -1 for the marker's own.
    virtual void show_hit_mark(uint32_t kind, float power) { (void)kind, (void)power; }
    // The text a reference shows now, through the string table (its found flag rewritten); empty
    // for none.
    virtual str_shared resolve_text(choose_value& ref) { return (void)ref, str_shared(); }
    // The HUD's overlay effects: one started in front of the view (constrained: at the view's
    // offset; world_axes: not turned with the view) aiming at owner; the entries of a name stopped
    // (deferred: after their pass); those of a kind stopped (255 every entry, 254 the controlled
    // kinds); a wipe stops the controlled kinds at once and drops every entry.
    virtual void start_hud_particles(const str_shared& name, uint8_t kind, bool constrained, bool world_axes,
                                     const weak_ref& owner) {
        (void)name, (void)kind, (void)constrained, (void)world_axes, (void)owner;
    }
    virtual void stop_hud_particles(const str_shared& name, bool deferred) { (void)name, (void)deferred; }
    virtual void stop_hud_particles_kind(uint8_t kind, bool deferred) { (void)kind, (void)deferred; }
    virtual void wipe_hud_particles() {}
    // A team marker's description, whose marked entity has just been set; and a communication
    // marker over a player, by the player's slot index. The defaults show nothing.
    virtual void team_marker_set(team_marker_desc* d) { (void)d; }
    virtual void comm_marker_set(uint8_t icon_type, int32_t player) { (void)icon_type, (void)player; }

  protected:
    ~vs_hud_texts() = default;
};
// Null uninstalls; the owner outlives the blocks' use of it.
void vs_set_hud_texts(vs_hud_texts* h);
vs_hud_texts* vs_get_hud_texts();

// A text drawn in the world at a bone or an offset of its block's targets.
class text3d_element {
  public:
    text3d_element() = default;
    text3d_element(const text3d_element&) = delete;
    text3d_element& operator=(const text3d_element&) = delete;
    // "offset", "rotation" (degrees in the file), "key", "size", "h_alignment", "v_alignment",
    // "color", "bone", "font", "flags0".
    void io_props(archive_stream& ar);
    void copy_from(const text3d_element& o);

    vec3f offset{0, 0, 0};
    float size = 18.0f;
    float rotation = 0.0f; // radians
    uint32_t colour = 0xFFFF0000;
    str_shared font;
    choose_value key;
    str_shared bone;
    uint32_t h_alignment = 2;
    uint32_t v_alignment = 2;
    uint8_t flags[3] = {0, 0, 0};
    // In play, never copied: the entity it hangs on (the first of the block's targets when it was
    // shown; empty: a text on the screen), the owning block and whether the world-text list holds
    // it (the list clears it when it drops every text).
    weak_ref target;
    vs_block* owner = nullptr;
    bool listed = false;
};

// What the 2D text blocks hand the HUD. The bit fields share 16-bit words whose unnamed bits a
// copy keeps.
class hud_text_desc {
  public:
    // One bit field: its word, shift and width.
    struct bits {
        uint8_t word, shift, width;
    };
    static constexpr bits falloff_time{0, 0, 10}, nick_space_count{0, 10, 4}, h_alignment{0, 14, 2},
        icon_height{1, 0, 15}, ttl{2, 0, 15}, appearance_time{3, 0, 10}, v_alignment_i{3, 10, 2},
        icon_type{4, 0, 6}, v_alignment{4, 6, 2}, type{4, 8, 2}, team_visibility{4, 10, 2},
        h_alignment_i{4, 12, 2}, flags{5, 0, 7}, nick_position{5, 7, 1};
    static constexpr uint32_t word_count = 6;

    hud_text_desc();
    hud_text_desc(const hud_text_desc&) = delete;
    hud_text_desc& operator=(const hud_text_desc&) = delete;
    void io_props(archive_stream& ar);
    // Every named field; the unnamed bits of each word stay this description's.
    void copy_from(const hud_text_desc& o);

    uint32_t get(bits b) const { return (words[b.word] >> b.shift) & ((1u << b.width) - 1); }
    void set(bits b, uint32_t v) {
        const uint16_t mask = uint16_t(((1u << b.width) - 1) << b.shift);
        words[b.word] = uint16_t((words[b.word] & ~mask) | ((v << b.shift) & mask));
    }
    // The bits of a word that some field names.
    static uint16_t named_mask(uint32_t word);

    choose_value text;
    str_shared second_text;
    str_shared group_id;
    // A player's name shown beside the text: filled in play (the best player's rank), never read
    // from the properties nor written, and not copied.
    str_shared nick;
    int16_t position[2] = {512, 384};
    int16_t size[2] = {512, 128};
    int16_t icon_position[2] = {512, 384};
    uint32_t colour = 0xFFFFFFFF;
    uint32_t nick_colour = 0xFFFFFFFF;
    uint8_t font_size = 26;
    uint8_t nick_font_size = 26;
    int16_t icon_width = 64;
    uint16_t words[word_count] = {};
    // In play, never copied: the owner's outputs the HUD fires when it shows and hides the text
    // (null: none), and whether the HUD holds it.
    pin_output* shown_pin = nullptr;
    pin_output* hidden_pin = nullptr;
    bool on_hud = false;
    void shown() {
        if (shown_pin) shown_pin->signal();
    }
    void hidden() {
        if (hidden_pin) hidden_pin->signal();
    }
};

// A file float into an s16 field: out-of-range values and infinities saturate, NaN gives 0.
int16_t vs_saturate_s16(float v);

// One value of "actions/engine/text_hud_multi": an input that reports its index to the block.
struct text_multi_value {
    text_multi_value() = default;
    // A copy starts unbound: the block binds it.
    text_multi_value(const text_multi_value& o) : text(o.text), group_id(o.group_id) {}
    text_multi_value& operator=(const text_multi_value&) = delete;

    indexed_input input;
    choose_value text;
    str_shared group_id;
};

// The markers' description.
struct team_marker_desc {
    void io_props(archive_stream& ar);
    void copy_from(const team_marker_desc& o);

    weak_ref marked;
    choose_value text;
    str_shared marker_id;
    uint32_t marker_id_code = 0;
    uint32_t colour = 0xFFFFFFFF, icon_colour = 0xFFFFFFFF, enemy_icon_colour = 0xFFFFFFFF;
    uint32_t accrue_time = 0, falloff_time = 0, ttl = 0;
    float icon_offset = 0.0f, text_offset = 0.0f, text_size = 20.0f, visibility_dist = 0.0f;
    float add_icon_offset = 0.0f, min_icon_scale = 0.2f, icon_scale_dist = 100.0f;
    uint16_t icon_type = 0, add_icon_type = 0;
    uint16_t flag1 = 0, flag2 = 0;
    uint8_t geometry_vis = 0, scalable = 1, icon_position = 0, class_visibility = 5;
    uint8_t enemy_class_visibility = 255, team = 0, flag0 = 0;
};

class action_3d_text : public action {
  public:
    action_3d_text();
    // Off the HUD's list first, whatever the block was doing.
    ~action_3d_text() override;
    // Hangs the text on the first target (on the screen without one) and lists it; "finish".
    void on_activate() override;
    void on_deactivate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_3d_text& o);
    void add_to_hud();
    void remove_from_hud();
    bool listed() const { return element.listed; }
    // The text hangs on the first target (none: on the screen); a loaded game's list asks again.
    void hang_on_target();

    text3d_element element;
};

class action_weapon_price final : public action_3d_text {
  public:
    ~action_weapon_price() override { weapon_entity.reset(); }
    // As a 3D text, showing the price of the item "weapon entity" leads to (as the level
    // player's trade weighs it) as a number; the text it has otherwise.
    void on_activate() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_weapon_price& o);

    pin_output weapon_entity;
};

class action_3d_leaderboard final : public action_3d_text {
  public:
    // The score (local with "_local_counting", else the session's) joined with the "_key" text:
    // the key first with "score_align"; the score alone when the key shows nothing. A key not
    // resolved yet (just loaded) takes the record's text first.
    void on_activate() override;
    // The text the block shows for the score.
    void build(int32_t score);
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_3d_leaderboard& o);

    choose_value key;
    bool local_counting = false;
    uint8_t score_align = 0;
    bool key_taken = false; // the record's text taken as the key since the block was made
};

class action_text_hud_ind final : public base_action {
  public:
    action_text_hud_ind() : base_action(true) {
        desc.shown_pin = &show_text;
        desc.hidden_pin = &hide_text;
    }
    ~action_text_hud_ind() override;
    // On the HUD while active; "finish" when deactivated.
    void on_activate() override;
    void on_deactivate() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_text_hud_ind& o);

    hud_text_desc desc;
    pin_output show_text, hide_text;
    uint64_t run_value = 0;
};

class action_text_hud : public action {
  public:
    action_text_hud() : action(true) {
        desc.shown_pin = &show_text;
        desc.hidden_pin = &hide_text;
    }
    ~action_text_hud() override;
    // Per target: with "flags" bit 4 in a network game the nick becomes the name of the "Self"
    // player's slot; the text goes on the HUD; "finish". Deactivation takes it off.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    // Without targets the text shows once all the same.
    void on_activate() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_text_hud& o);

    hud_text_desc desc;
    pin_output show_text, hide_text, self_out;
};

// Its values' inputs follow "activate" and "deactivate": each named by its text, or "src <i>".
class action_text_hud_multi final : public action_text_hud {
  public:
    action_text_hud_multi();
    ~action_text_hud_multi() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "values_count_pre", each value's "text<i>" and "group_id_str<i>", "values_count": a count past
    // 65535 or the bytes left is refused with a line and the values kept.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_text_hud_multi& o);
    // Values made or freed until n, then every one bound; false (as it was) when out of memory.
    bool resize_values(uint32_t n);
    void bind_values();
    uint32_t value_count() const { return count_; }
    text_multi_value& value(uint32_t i) { return i == 0 ? first_ : *extra_[i - 1]; }
    // A value's input: its text and group into the record, then the activation's body at once.
    void select(int32_t index);
    // The value that reported last (-1: none yet).
    int32_t last_value = -1;

  private:
    void io_values(archive_stream& ar);

    // The first value lives in the block, the rest on the heap.
    text_multi_value first_;
    u_vector<text_multi_value*> extra_;
    uint32_t count_ = 0;
};

class action_team_marker final : public action {
  public:
    action_team_marker() : action(true) {}
    // Each target's activation marks the first target entity (the same one for every target);
    // deactivation leaves the mark. "finish" is not fired.
    void activate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_team_marker& o);

    team_marker_desc desc;
};

class action_comm_marker final : public action {
  public:
    action_comm_marker() : action(false) {}
    ~action_comm_marker() override { initiator.reset(); }
    // The first target and the first initiator, two live creatures each with a player slot: the
    // target's slot index is kept when they are of one team (icon type 3: of two teams).
    void activate_target(const weak_ref& entity) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_comm_marker& o);
    template <class F> void fields(F& f) {
        f.prop("icon_type", icon_type);
        f.value(marker);
        f.pin(initiator);
    }

    uint8_t icon_type = 0;
    int32_t marker = -1; // the marked player's slot index; -1 for none
    pin_output initiator;
};

// "actions/engine/game news": its activation runs the HUD's news ticker on the first target entity;
// a deactivation or the block's end stops it. "finish" is not fired.
class action_game_news final : public action {
  public:
    action_game_news() : action(false) {}
    ~action_game_news() override;
    void on_activate() override;
    void on_deactivate() override;
    void activate_target(const weak_ref& entity) override;
    void copy_from(const action_game_news& o) { base_action::copy_from(o); }

  private:
    bool placed_ = false; // this activation has given the ticker its entity
    bool shown_ = false;
};
