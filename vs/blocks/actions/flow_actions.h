// Engine and game-flow actions: named signals, the sound-bus volume, saving and loading, pause,
// frame-rate measurement, cut scenes, presence, multiplayer information, ghosts and shadows,
// achievements, the store page, leaderboards, video capture, the death menu, and the spawning
// base of the clone block.
//
// The blocks hold, load, save and clone their members here; what their activations do to the
// session belongs to the session's side. Game thread only.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"
#include "vs/blocks/net_respawn.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/block_fields.h"

// Blocks directly on vs_block whose only input is "activate".
class activate_block : public vs_block {
  public:
    activate_block();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    virtual void activate() {}

    delegate activate_input;
};

// "actions/engine/signal": raises "signal" in its scope (mode 0 global, 1 local, 2 relatives).
class action_signal : public activate_block {
  public:
    enum : uint8_t { mode_global = 0, mode_local = 1, mode_relatives = 2 };
    // Version 3 stores "mode"; older files two flags, "relatives" read second so it wins.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_signal& o);
    template <class F> void fields(F& f) {
        f.value(signal);
        f.value(mode);
    }
    // Raises the signal here, from this script for modes 1 and 2.
    void activate() override;
    // The origin the modes give: this block's script for 1 and 2, none for 0.
    const vs_container* origin() const { return mode == mode_global ? nullptr : owner_container(); }

    str_shared signal;
    uint8_t mode = mode_global;
};

class action_net_signal final : public action_signal {
  public:
    void copy_from(const action_net_signal& o) { action_signal::copy_from(o); }
    // Sends it to every machine of the session, this one included.
    void activate() override;
};

// "actions/engine/volume": fades bus "bus" to "volume" over "time"; a bus past the sound
// manager's twelve is refused with a line.
class action_volume final : public activate_block {
  public:
    void activate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_volume& o);
    template <class F> void fields(F& f) {
        f.prop("volume", volume);
        f.prop("time", time);
        f.prop("bus", bus);
    }

    float volume = 1.0f;
    uint32_t time = 10; // ms
    uint8_t bus = 0;
};

// Actions with no members of their own: the switch says whether "deactivate" is listed; Kind keeps
// each class a type of its own.
template <bool Deactivate, int Kind> class plain_action final : public action {
  public:
    plain_action() : action(Deactivate) {}
    void copy_from(const plain_action& o) { base_action::copy_from(o); }
};
using action_disable_save = plain_action<true, 0>;
using action_make_ghost = plain_action<true, 1>;
using action_shadowcast = plain_action<true, 2>;

template <bool Deactivate, int Kind> class plain_base_action final : public base_action {
  public:
    plain_base_action() : base_action(Deactivate) {}
    void copy_from(const plain_base_action& o) { base_action::copy_from(o); }
};

// "actions/engine/clone": "activate" makes "count" copies of the entity behind "src" (else the
// "source" link) at the one behind "pos" (else "position"), through the game's spawner: in a
// network game the host's copies reach every machine. Each copy that cannot be asked for fires
// "fail"; each that exists fires "ok" and, a millisecond later, "cloned". An entity source whose
// one entity is the last clone made.
class action_clone : public spawn_base, public entity_source, public vs_net_calls {
  public:
    action_clone();
    ~action_clone() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // "_last_cloned" (u16: the clone's entity id, 0xFFFF for none).
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const action_clone& o);
    template <class F> void fields(F& f) {
        f.prop("tag", tag);
        f.prop("source", source, io_link);
        f.prop("position", position, io_link);
        f.value(last_clone);
        f.pin(src);
        f.pin(pos);
    }

    entity_source* as_entity_source() override { return this; }
    uint32_t entity_count() override { return 1; }
    weak_ref entity_at(uint32_t) override { return last_clone; }
    vs_block* owner_block() override { return this; }

    void clone_now();
    void clone_ref() {}
    // The network respawn's clones are players: each becomes the "instead_of" player's new one
    // (the first waiting slot's without it), with the block's team and flag, on the host only.
    virtual bool respawns() const { return false; }
    // Unlinking withdraws the copies still asked for: their completions find nothing to report to.
    void stop() override { pending_ = 0; }
    vs_net_calls* net_calls() override { return this; }
    // A copy asked for exists: its root becomes the last clone.
    void net_clone_done(const u_vector<weak_ref>& templates, const u_vector<weak_ref>& clones) override;

    delegate activate_input, clone_ref_input;
    pin_output src, pos;
    uobject_link source, position;
    weak_ref last_clone;
    str_shared tag;

  private:
    uint32_t pending_ = 0;
};

class action_scale final : public action {
  public:
    action_scale() : action(false) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_scale& o);
    template <class F> void fields(F& f) { f.prop("scale", scale); }
    // The target's axis rows multiplied by the scale, its place kept, so the scale compounds with
    // each activation; a scale within 0.005 of 1 on every axis only ends the block.
    void activate_target(const weak_ref& entity) override;

    vec3f scale{1, 1, 1};
};

class action_pause final : public activate_block {
  public:
    void copy_from(const action_pause& o) { set_class_id(o.class_id()); }
};

// The cut-scene bounds: "activate" alone, no output.
template <int Kind> class action_cut_scene_bound final : public base_action {
  public:
    action_cut_scene_bound() : base_action(false) {}
    void enumerate_outputs(pin_visitor, void*) override {}
    void copy_from(const action_cut_scene_bound& o) { base_action::copy_from(o); }
};
using action_start_cut_scene = action_cut_scene_bound<0>;
using action_end_cut_scene = action_cut_scene_bound<1>;

// "actions/engine/cut_scene": "activate input" makes the block the one the cut-scene skip catcher
// serves (the last to ask wins) and puts the catcher on the input; the skip key ("use" or "rui",
// on the pad its A alone) takes it off and fires "skipped" once. "deactivate input" and the
// deactivation take the catcher off without a skip.
class action_cut_scene final : public base_action {
  public:
    static constexpr uint32_t action_use = 35, action_rui = 67, pad_skip_key = 267;
    action_cut_scene();
    ~action_cut_scene() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_cut_scene& o) { base_action::copy_from(o); }
    void on_deactivate() override { on_input_deactivate(); }
    void on_input_activate();
    void on_input_deactivate();
    // The catcher's press: true when it skipped.
    static bool catcher_press(uint32_t action, uint32_t key);
    // The block the catcher serves; null when it is off the input.
    static action_cut_scene* catcher_block();

    delegate activate_input_input, deactivate_input_input;
};

// Quick save and load: "filename" is kept only when it is a plain file name (it becomes a save
// path), else refused with a line and left null.
class action_quick_save_load : public base_action {
  public:
    explicit action_quick_save_load(bool lists_finish) : base_action(false), lists_finish_(lists_finish) {}
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_quick_save_load& o);
    template <class F> void fields(F& f) { f.value(filename); }

    str_shared filename;

  private:
    bool lists_finish_;
};
// Whether a script's save name may become a file name: no separators, no "..", no ':', ';',
// quotes or control bytes, not empty.
bool vs_plain_file_name(const char* name);
// Whether a script's video name may reach the console as a content path: relative (no drive, no
// leading separator), no ".." component, no ';', quotes or control bytes, not empty.
bool vs_content_path(const char* name);
// Logs that the block's script refused the name it read: "what" says which name ("file").
void vs_refuse_name(vs_block& b, const char* what, const char* name);

class action_quick_save final : public action_quick_save_load {
  public:
    action_quick_save() : action_quick_save_load(true) {}
    void copy_from(const action_quick_save& o) { action_quick_save_load::copy_from(o); }
    // Logs the save with the engine's frame, queues "gamesave" and ends.
    void on_activate() override;
};
class action_quick_load final : public action_quick_save_load {
  public:
    action_quick_load() : action_quick_save_load(false) {}
    void copy_from(const action_quick_load& o) { action_quick_save_load::copy_from(o); }
    // Logs the load with the engine's frame and queues "gameload"; it has no output.
    void on_activate() override;
};

class action_presence final : public base_action {
  public:
    action_presence() : base_action(false) {}
    void enumerate_outputs(pin_visitor, void*) override {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_presence& o);
    template <class F> void fields(F& f) {
        f.prop("context_location_id", context_location_id);
        f.prop("context_action_id", context_action_id);
    }

    uint16_t context_location_id = 0xFFFF;
    uint16_t context_action_id = 0xFFFF;
};

class action_mp_info final : public action {
  public:
    action_mp_info() : action(true) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_mp_info& o);
    template <class F> void fields(F& f) {
        f.prop("info_type", info_type);
        f.prop("draw_empty", draw_empty);
    }

    uint8_t info_type = 0;
    bool draw_empty = false;
};

// "actions/engine/check_achievement" lists "check" alone; "actions/engine/achievement" lists
// "add" (the same input), "remove", "reset", "enable", "disable".
class action_check_achievement : public vs_block {
  public:
    action_check_achievement();
    ~action_check_achievement() override { completed.reset(); }
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_check_achievement& o);
    template <class F> void fields(F& f) {
        f.prop("name", name);
        f.prop("border", border);
        f.prop("enabled", enabled);
        f.pin(completed);
    }
    // Fires "completed" when the level's player has the count at "border".
    virtual void check();
    void enable() { enabled = true; }
    void disable() { enabled = false; }
    // Whether the inputs count: enabled, with a name.
    bool counting() const { return enabled && !name.empty(); }

    str_shared name;
    int32_t border = 100;
    delegate check_input, enable_input, disable_input;
    pin_output completed;
    bool enabled = true;
};

class action_achievement final : public action_check_achievement {
  public:
    action_achievement();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void copy_from(const action_achievement& o) { action_check_achievement::copy_from(o); }
    // "add": one more; "completed" fires on the step that completes it.
    void check() override { step(1); }
    void remove() { step(-1); }
    // Back to 0 unless complete; fires nothing.
    void reset_progress() { step(0); }

    delegate remove_input, reset_input;

  private:
    void step(int32_t delta);
};

class action_steam_store final : public vs_block {
  public:
    action_steam_store();
    ~action_steam_store() override { finish.reset(); }
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_steam_store& o) {
        set_class_id(o.class_id());
        fields_copy(*this, o);
    }
    template <class F> void fields(F& f) { f.pin(finish); }
    void show() {}

    delegate show_input;
    pin_output finish;
};

class action_leaderboard final : public activate_block {
  public:
    action_leaderboard();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_leaderboard& o);
    template <class F> void fields(F& f) {
        f.prop("property", property);
        f.prop("value", value);
    }
    // Adds "value" to the game's leaderboard.
    void activate() override;
    // The local score starts again from 0.
    void start_local();

    uint32_t value = 1;
    uint32_t property = 0xFFFFFFFF;
    delegate start_local_input;
};

class action_capture_video final : public base_action {
  public:
    action_capture_video() : base_action(true) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_capture_video& o);
    template <class F> void fields(F& f) { f.prop("active", active); }

    bool active = true;
};

class action_show_death_menu final : public action {
  public:
    action_show_death_menu() : action(true), hint_prefix("general_hint") {}
    // Opens the death menu; it never fires "finish".
    void on_activate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_show_death_menu& o);
    template <class F> void fields(F& f) {
        f.prop("hint_prefix", hint_prefix);
        f.prop("hint_range", hint_range);
    }

    str_shared hint_prefix;
    uint8_t hint_range = 10;
};
