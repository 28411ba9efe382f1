// The player's first-person parts that are not items: the arms and the two wrist timers, each an
// animated part with its own state machine that makes its first-person visual (a HUD item beside
// the hands' items) from its record in the player's class parameters when it first needs it.
#pragma once

#include <cstdint>

#include "game/items/item_parts.h"
#include "game/player/timers/timer_faces.h"
#include "game/player/timers/timer_light.h"

class cplayer;

// One part's record in the player's block, found by its section name: the visual's model and
// motions, how it sits and moves in the view, and the binding of its one HUD item.
struct player_hud_params {
    const char* section = "";
    hud_block hud;
    // The timers': the arms' locator they hang on, the digital face and the glow.
    str_shared attach_hud_loc;
    timer_display_params display;
    timer_light_params light;
};

// The digital wrist timer in first person: its face counts the player's reading and ticks, and its
// glow follows the light meter. The face and the light read their parts of the timer's record.
class player_timer_hud final : public chud_item {
  public:
    explicit player_timer_hud(const player_hud_params* record);
    ~player_timer_hud() override;
    bool create_visual() override;
    void destroy_visual() override;
    // The glow goes where the posed model is.
    void update_matrices() override;
    void set_timer(uint32_t seconds) { display.set_time(seconds); }
    void update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, bool with_sound, uint8_t mode);
    void set_visibility_level(uint32_t level);

    struct display_part final : timer_display {
        player_timer_hud* outer = nullptr;
        const matrix& owner_transform() const override { return outer->world_transform; }
        float fov_factor() const override { return 1.0f; }
        skeleton_instance* face_skeleton() const override { return outer->instance; }
    } display;
    struct light_part final : timer_light {
        light_part() = default;
        ~light_part() override;
        player_timer_hud* outer = nullptr;
        skeleton_instance* light_skeleton() const override { return outer->instance; }
    } light;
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
    // A configuration starts the animation afresh.
    virtual void load_config() { reset_animation(); }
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
};

class player_timer_part : public player_hud_object {
  public:
    using player_hud_object::player_hud_object;
    uint8_t enabled = 1;
};

class player_timer_digital final : public player_timer_part {
  public:
    using player_timer_part::player_timer_part;
    chud_item* make_visual(hud_block& block) override;
    void on_visual_created() override;
    // Worn and seen from the player's eyes, the timer hangs on the arms and shows the reading.
    void update(uint32_t frame_ms) override;
    void destroy() override {
        player_timer_part::destroy();
        enabled = 0;
    }
    // The arms' locator the timer hangs on: empty while disabled.
    str_shared attach_locator() const;
    player_timer_hud* hud() const { return static_cast<player_timer_hud*>(visual.get()); }
    // Only a timer with a visual takes the level or a time.
    bool set_visibility_level(uint32_t level);
    bool set_timer(uint32_t seconds);
    const char* class_name() const override { return "player_timer"; }
    const char* section_name() const override { return "timer"; }
    const char* params_section() const override { return "timer_params"; }
};

class player_timer_ulmar_part final : public player_timer_part {
  public:
    using player_timer_part::player_timer_part;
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
    void load_config();
    // Each part's update, in the set's order.
    void update(uint32_t frame_ms);
    player_hud_object* object(uint32_t i) const { return i < count ? objects[i] : nullptr; }

    cplayer* owner;
    // Held in the set itself: making a player costs no allocation of its own for them.
    player_arms arms;
    player_timer_digital timer;
    player_timer_ulmar_part timer_ulmar;
    player_hud_object* const objects[count] = {&arms, &timer, &timer_ulmar};
    const player_hud_params* records = nullptr;
};
