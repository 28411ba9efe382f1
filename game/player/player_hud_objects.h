// The player's first-person parts that are not items: the arms and the two wrist timers, each an
// animated part with its own state machine that makes its first-person visual (a HUD item beside
// the hands' items) from its record in the player's class parameters when it first needs it.
#pragma once

#include <cstdint>
#include <string>

#include "game/items/item_parts.h"
#include "game/player/timers/timer_faces.h"
#include "game/player/timers/timer_light.h"

class cplayer;
class skeleton;

// One part's record in the player's block, found by its section name: the visual's model and
// motions, how it sits and moves in the view, and the binding of its one HUD item.
struct player_hud_params {
    const char* section = "";
    hud_block hud;
    // The timers': the arms' locator they hang on, the face (the digital one's display or the
    // analogue one's dial) and the glow.
    str_shared attach_hud_loc;
    timer_display_params display;
    timer_dial_params dial;
    timer_light_params light;

    // What the HUD item maker reads of a block.
    static const void* hud_source(player_hud_params& p) { return &p; }
    static hud_block& hud_of(player_hud_params& p) { return p.hud; }
};

// A wrist timer in first person: a HUD item with a face that counts the player's reading and a
// glow that follows the light meter. It hangs on a locator of the arms, found once for the arms'
// skeleton it was found on.
class timer_hud_visual : public chud_item {
  public:
    explicit timer_hud_visual(const void* record);
    ~timer_hud_visual() override;
    const player_hud_params* record() const { return static_cast<const player_hud_params*>(source); }
    bool create_visual() override;
    void destroy_visual() override;
    // The glow goes where the posed model is.
    void update_matrices() override;
    virtual void set_timer(uint32_t seconds) = 0;
    virtual void update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, bool with_sound,
                        uint8_t mode) = 0;
    // The active glow from the yellow level up; the face's light bone by its own rule.
    virtual void set_visibility_level(uint32_t level);
    virtual timer_face_values& face_values() = 0;
    virtual void face_light_bone(uint32_t level) = 0;
    virtual void face_tick_cancel() = 0;
    // The item's state, then the face's "_filter_time" and "_adj_time".
    bool io_state(archive_stream& ar) override;
    // The locator the timer hangs on, as a name and as its id on the arms' skeleton it was last
    // found on (looked up again only when that skeleton or the name changes).
    void set_attach_locator(const str_shared& name);
    uint16_t attach_locator_id(const class skeleton* arms);

    struct light_part final : timer_light {
        light_part() = default;
        ~light_part() override;
        timer_hud_visual* outer = nullptr;
        skeleton_instance* light_skeleton() const override { return outer->instance; }
    } light;
    str_shared locator;
    const class skeleton* locator_skeleton = nullptr;
    uint16_t locator_id = 0xFFFF;
};

// The digital wrist timer in first person: the display face.
class player_timer_hud final : public timer_hud_visual {
  public:
    explicit player_timer_hud(const void* record);
    bool create_visual() override;
    void set_timer(uint32_t seconds) override { display.set_time(seconds); }
    void update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, bool with_sound, uint8_t mode) override;
    timer_face_values& face_values() override { return display.face; }
    void face_light_bone(uint32_t level) override { display.set_light_bone(level); }
    void face_tick_cancel() override { display.tick_sound_cancel(); }
    bool has_screen_texts() const override { return true; }
    // The digits and the colon where the game thread last placed them.
    void draw_screen_texts() override;
    // The digits placed at the face's locators in the level's current camera; how many landed on
    // the screen.
    uint32_t place_digits();

    struct display_part final : timer_display {
        player_timer_hud* outer = nullptr;
        const matrix& owner_transform() const override { return outer->world_transform; }
        float fov_factor() const override { return 1.0f; }
        skeleton_instance* face_skeleton() const override { return outer->instance; }
    } display;
};

// The analogue wrist timer in first person: the dial, whose four hands are the model's animation
// parameters "sec", "min", "hour" and "timer", each turned by the motion of its name on a channel
// of its own.
class player_timer_ulmar_hud final : public timer_hud_visual {
  public:
    explicit player_timer_ulmar_hud(const void* record);
    bool create_visual() override;
    void destroy_visual() override;
    void set_timer(uint32_t seconds) override { dial.set_time(seconds); }
    void update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, bool with_sound, uint8_t mode) override;
    timer_face_values& face_values() override { return dial.face; }
    void face_light_bone(uint32_t level) override { dial.set_light_bone(level); }
    void face_tick_cancel() override { dial.face_destroy(); }
    // The hand's value to its parameter; a hand the model lacks is skipped.
    void set_hand(uint32_t hand, float value);

    struct dial_part final : timer_dial {
        player_timer_ulmar_hud* outer = nullptr;
        void show_clock(float seconds, float minutes, float hours) override;
        void show_timer(float minutes) override { outer->set_hand(3, minutes); }
        const matrix& owner_transform() const override { return outer->world_transform; }
        float fov_factor() const override { return 1.0f; }
        skeleton_instance* face_skeleton() const override { return outer->instance; }
    } dial;
    uint16_t parameter_index[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    int32_t channel[4] = {-1, -1, -1, -1};
    float hands[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// The arms in first person: a HUD item of the arms' record, playing what the hands' items play
// when the record says it follows them.
class player_arms_hud final : public chud_item {
  public:
    using chud_item::chud_item;
};

class player_hud_object : public item_anim {
  public:
    explicit player_hud_object(cplayer* owner);
    virtual const char* class_name() const = 0;
    // The section its configuration is read from.
    virtual const char* section_name() const = 0;
    // The section of its record in the player's class parameters.
    virtual const char* params_section() const = 0;
    // Sizes the animation parameters to the part's model (none is made yet).
    virtual void apply_class_params() {}
    // The visual goes with the part: a player destroyed and made again starts without one.
    virtual void destroy() {
        release_visual();
        reset_animation();
    }
    // A configuration starts the animation afresh; the arms read their suit's model first. The
    // section is null when the configuration holds none of the part's.
    virtual void load_config(archive_stream* section) {
        (void)section;
        reset_animation();
    }
    // Only the arms keep a configuration value.
    virtual void save_config(archive_stream& ar) { (void)ar; }
    void set_owner(cplayer* p) { owner = p; }
    // The part's HUD item comes from its own record (one owner at a time), not from an item's block.
    chud_item* acquire_hud_item(void* unused) override;
    void release_hud_item(void* unused, chud_item* hud) override;
    // A new HUD item of the part's kind over the record; null when the part shows nothing.
    virtual chud_item* make_visual(hud_block& block) {
        (void)block;
        return nullptr;
    }
    // Per frame: the visual is wanted while the living owner is the level's player seen from its
    // own eyes, and follows the view.
    virtual void update(uint32_t frame_ms);
    // Whether the part wants to show in first person now.
    bool in_first_person() const;
    void reset_animation() {
        motion = str_shared();
        phase = 0;
    }

    cplayer* owner;
    item_fsm fsm;
    const player_hud_params* params = nullptr;
};

class player_arms final : public player_hud_object {
  public:
    using player_hud_object::player_hud_object;
    const char* class_name() const override { return "player_arms"; }
    const char* section_name() const override { return "arms"; }
    const char* params_section() const override { return "arms_params"; }
    chud_item* make_visual(hud_block& block) override;
    void on_visual_created() override;
    // "suit_visual": the model the arms show, read and written by name.
    void load_config(archive_stream* section) override;
    void save_config(archive_stream& ar) override;
    // The suit's arms model: the visual goes and is made again from the new model when next
    // wanted. An empty name, no model or the model the arms show already changes nothing. Whether
    // the arms changed.
    bool set_suit(const str_shared& name, const ref_ptr<render_model>& model);
    // The model the arms show (the suit's once one was put on, else the record's) and its name.
    render_model* arms_model() const;
    str_shared arms_model_name() const;

    ref_ptr<render_model> suit_model;
    str_shared suit_model_name;
};

// A wrist timer part: the digital one worn outside survival games, the analogue one in them.
class player_timer_part : public player_hud_object {
  public:
    player_timer_part(cplayer* owner, bool survival) : player_hud_object(owner), survival(survival) {}
    void on_visual_created() override;
    // Worn and seen from the player's eyes, the timer hangs on the arms and shows the reading.
    void update(uint32_t frame_ms) override;
    void destroy() override {
        player_hud_object::destroy();
        enabled = 0;
    }
    // The arms' locator the timer hangs on: empty while disabled; the suit's "timer_locator",
    // else the record's "attach_hud_loc".
    str_shared attach_locator() const;
    // The visual takes the locator again (a new suit may name another).
    void reattach();
    timer_hud_visual* hud() const { return static_cast<timer_hud_visual*>(visual.get()); }
    // Only a timer with a visual takes the level or a time.
    bool set_visibility_level(uint32_t level);
    bool set_timer(uint32_t seconds);
    // The state machine and the animation with the visual's own state.
    bool io_state(archive_stream& ar) { return fsm.io_state(ar) && item_anim::io_state(ar); }
    // A timer's visual saves its face's two values after the item's state.
    void skip_visual_state(archive_stream& ar) override;

    uint8_t enabled = 1;
    const bool survival;
    // The reading's mode last handed to the face (what its log tells a change of), and the mode
    // whose digits were last told placed on the screen.
    uint8_t last_mode = 0;
    uint8_t placed_mode = 0xFF;
};

class player_timer_digital final : public player_timer_part {
  public:
    explicit player_timer_digital(cplayer* owner) : player_timer_part(owner, false) {}
    chud_item* make_visual(hud_block& block) override;
    player_timer_hud* digital() const { return static_cast<player_timer_hud*>(visual.get()); }
    const char* class_name() const override { return "player_timer"; }
    const char* section_name() const override { return "timer"; }
    const char* params_section() const override { return "timer_params"; }
};

class player_timer_ulmar_part final : public player_timer_part {
  public:
    explicit player_timer_ulmar_part(cplayer* owner) : player_timer_part(owner, true) {}
    chud_item* make_visual(hud_block& block) override;
    player_timer_ulmar_hud* dial() const { return static_cast<player_timer_ulmar_hud*>(visual.get()); }
    const char* class_name() const override { return "player_timer_ulmar"; }
    const char* section_name() const override { return "timer_ulmar"; }
    const char* params_section() const override { return "timer_ulmar_params"; }
};

// The three parts in their fixed order: 0 the arms, 1 the digital timer, 2 the analogue one.
class player_hud_objects {
  public:
    static constexpr uint32_t count = 3;
    explicit player_hud_objects(cplayer* owner);
    player_hud_objects(const player_hud_objects&) = delete;
    player_hud_objects& operator=(const player_hud_objects&) = delete;

    // Remembers the block's records and points each part at the one its section names; null
    // unbinds them all.
    void bind_params(const player_hud_params* records, uint32_t record_count);
    void apply_class_params();
    void destroy();
    // Each part's configuration in the section of its name (only the arms keep a value there).
    bool io_config(archive_stream& ar);
    // Each part's update, in the set's order.
    void update(uint32_t frame_ms);
    // The two timers' states, each in the section of its name; the arms keep none here.
    bool io_state(archive_stream& ar);
    // The timer worn in the session's mode.
    player_timer_part& current_timer(bool survival) {
        return survival ? static_cast<player_timer_part&>(timer_ulmar) : timer;
    }
    player_hud_object* object(uint32_t i) const { return i < count ? objects[i] : nullptr; }

    cplayer* owner;
    // Held in the set itself: making a player costs no allocation of its own for them.
    player_arms arms;
    player_timer_digital timer;
    player_timer_ulmar_part timer_ulmar;
    player_hud_object* const objects[count] = {&arms, &timer, &timer_ulmar};
    const player_hud_params* records = nullptr;
};
