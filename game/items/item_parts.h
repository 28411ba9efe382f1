// The member parts of carried items: the item animation (item_anim), the item state machine
// (item_fsm) and the missile part of thrown and fired objects (missile_weapon), with the part of
// four counted references that weapon attachments and the claymore keep. Each is built idle; their
// behaviour arrives with the item subsystem.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/math/matrix.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/named_lock.h"
#include "game/items/chud_item.h"

class archive_stream;
class bullet_ray_source;
struct hit_desc;
struct missile_params;
class skeleton;
class skeleton_sequence;

class uobject;
class inventory_item;

// One record of a class's motion variants: a base name and the sequences the HUD model has under
// it, the base itself first and then "<base>0" ... "<base>7" as far as the model knows them (eight
// at most), each with its sequence id.
struct anim_variant {
    static constexpr uint16_t max_names = 8;
    str_shared base;
    str_shared names[max_names];
    uint16_t name_count = 0;
    uint16_t ids[max_names] = {};
    uint16_t id_count = 0;

    void clear();
    // Built from the base over a model's sequence lookup (0xFFFF: no such sequence); without a
    // lookup only the base is kept.
    void build(const str_shared& base_name, const skeleton_sequence* model);
    template <class Find> void build_with(const str_shared& base_name, Find&& find) {
        clear();
        base = base_name;
        const auto add = [&](const str_shared& n) {
            const uint16_t id = find(n);
            if (id == 0xFFFF || name_count >= max_names) return;
            names[name_count++] = n;
            ids[id_count++] = id;
        };
        if (!base_name.empty()) add(base_name);
        for (int i = 0; i < 8; ++i)
            add(numbered(base_name, i));
    }
    static str_shared numbered(const str_shared& base_name, int i);
};

// A class's table of variant records: "id", then "motions", the base names; each record read is
// built over the class's HUD model.
struct anim_variants {
    uint32_t id = 0;
    u_vector<anim_variant> records;
    bool io(archive_stream& ar, const skeleton_sequence* model);
};

// The item's first-person animation: the named motion it plays with the caller's mark, when that
// motion ends, and the HUD visual. The visual is the class's HUD item, owned by one entity of the
// class at a time: the part asks for it when it first needs it and holds one reference of its own
// while it has it. A motion that cannot play in first person still ends 100 ms later, so whoever
// waits on its mark is told.
class item_anim {
  public:
    explicit item_anim(inventory_item* owning_item = nullptr) : item(owning_item) {}
    virtual ~item_anim();
    item_anim(const item_anim&) = delete;
    item_anim& operator=(const item_anim&) = delete;
    virtual bool is_playing() const { return playing != 0; }
    // The item's holder (empty while nothing holds it), counted for the caller.
    weak_ref holder_ref() const;

    // The class's HUD item for this item's entity, or null while another entity of the class owns
    // it (or the item has no block, or none can be made). The argument is not read.
    virtual chud_item* acquire_hud_item(void* unused);
    // Gives up the ownership taken by acquire_hud_item; the HUD item argument is not read.
    virtual void release_hud_item(void* unused, chud_item* hud);

    // Sets the visual up on first need. A null answer of acquire_hud_item leaves no visual:
    // get_visual asks again while the visual is wanted. The argument is not read.
    void ensure_visual(int unused);
    // The visual, asked for first when there is none and it is wanted.
    chud_item* get_visual() {
        if (!visual && visual_wanted) ensure_visual(0);
        return visual.get();
    }
    // Lets the visual go: the ownership first, then the own reference.
    void release_visual();
    // Back to the start: the visual's animation reset and the part's own motion cleared.
    void reset() {
        if (visual) visual->reset_animation();
        motion = str_shared();
        phase = 0;
        playing = 0;
        notify_end = 0;
        anim_end_time = 0;
    }
    // The item's own answer, asked through its animation part.
    bool is_put_away() const;

    // ---- playing ----------------------------------------------------------------------------------
    // The holder shows the item in first person: it is the level's view entity.
    bool holder_hud_mode() const;
    // Plays the name (on the visual in HUD mode) and notes the mark handed back when it ends.
    virtual void play(bool hud_mode, const str_shared& name, uint32_t option, uint32_t mark);
    // The motion is over: the end is told once (on_anim_end) when it was to be.
    void finish();
    // A motion that has no end of its own (a looped one, or none) ends ms from now with its mark;
    // one that ends by itself keeps its end.
    void end_after(uint32_t ms);
    // Nothing plays from here on: the motion under way tells no end, so its mark cannot reach
    // whatever step asked for nothing.
    void drop_end() {
        playing = 0;
        notify_end = 0;
        anim_end_time = 0;
    }
    // Called by the item when the motion it asked for ends; nothing in the base.
    virtual void on_anim_end(const str_shared& name, uint32_t mark) { (void)name, (void)mark; }
    // The first-person model was made and shows from now on.
    virtual void on_visual_created() {}
    // Reads a saved visual's state past when no visual could be made again to take it: the plain
    // HUD item's state, and whatever more the part's own visual saves after it.
    virtual void skip_visual_state(archive_stream& ar);
    // Per frame: a motion past its end finishes; the visual is placed at the view and drawn.
    void update(uint32_t now_ms);
    // The item is shown to (or hidden from) its holder; the visual is wanted while it is shown
    // in first person.
    void show(bool hud_mode);
    void hide();
    // The class's visual parameters (null for a class without a HUD block).
    const hud_visual_params* hud_params() const;
    // The empty name when first-person motions are off for the class.
    bool hud_anim_disabled() const {
        const hud_visual_params* p = hud_params();
        return p && p->disable_hud_anim;
    }
    // The timer motions (none when first-person motions are off).
    void play_in(bool lighter);
    void play_idle(bool lighter);
    void play_out(bool lighter, uint32_t mark);
    // Every first-person item the HUD holds lets the channels of the mark go over fade seconds:
    // a reload or a draw ends what the shots left playing.
    static void hud_event(uint32_t mark, float fade);
    // A random pick among count variants by the part's own step; the pick's index.
    uint32_t pick_variant(uint32_t count);
    // A random variant of the record played; its name, the empty one for an empty record (which
    // plays nothing).
    str_shared play_random_variant(bool hud_mode, const anim_variant& v, uint32_t option, uint32_t mark);
    // The class's switch that turns first-person motions off stops these two: nothing plays and
    // the variant asked for is the empty name.
    void play_unless_disabled(const str_shared& name, uint32_t option, uint32_t mark);
    str_shared pick_variant_unless_disabled(const anim_variant& v, uint32_t option, uint32_t mark);

    // ---- animation parameters ---------------------------------------------------------------------
    // One value per parameter of the HUD model's skeleton, new ones floats of 0.
    void resize_params();
    // The value of the model's parameter of that name, also handed to the visual while there is
    // one, and to every first-person model the HUD lists that has it. A name the model lacks is
    // ignored here (there is no entry to write), and reads 0. How many listed models took it.
    uint32_t set_param(const str_shared& key, float value);
    float get_param(const str_shared& key) const;
    // The entry of a parameter name in a skeleton's list; -1 without one.
    static int32_t param_index(const skeleton* s, const str_shared& key);
    param_values params; // "_param_values"

    // The saved state: the motion's two times, the flags, the name, the mark, the parameters,
    // then the visual's own state when one existed.
    bool io_state(archive_stream& ar);

    inventory_item* item;
    str_shared motion; // "_anim"
    uint32_t phase = 0;
    uint32_t anim_mark = 0;     // "_anim_mark"
    uint32_t anim_time = 0;     // "_anim_time"
    uint32_t anim_end_time = 0; // 0: none
    uint32_t rng = 1;
    uint8_t playing = 0;
    uint8_t notify_end = 0;
    uint8_t shown = 0;
    ref_ptr<chud_item> visual;
    bool visual_wanted = false;
};

// The item state machine; 0x7F is the state "none". The target and input states keep a flag in
// bit 7, which travels with them; accepting the input copies the whole input byte into the target.
// The owner gives the states their meaning through the virtual operations; the base machine only
// stores states and keeps the busy flag the owner's evaluation gives.
class item_fsm {
  public:
    static constexpr uint8_t state_none = 0x7F;
    static constexpr uint8_t input_flag = 0x80;
    explicit item_fsm(uobject* owning_item) : owner(owning_item) {}
    virtual ~item_fsm() = default;
    item_fsm(const item_fsm&) = delete;
    item_fsm& operator=(const item_fsm&) = delete;

    // An action reaches the machine (flags: bit 0 pressed, bit 1 released, bit 2 passed on);
    // true when it was handled. Nothing is handled by the base.
    virtual bool on_input(uint32_t action, uint32_t flags, uint32_t extra) {
        (void)action, (void)flags, (void)extra;
        return false;
    }
    virtual void link(uint16_t value, uint32_t flags) { (void)value, (void)flags; }
    virtual uint8_t apply_input() {
        next_state = input_state;
        return next_state;
    }
    virtual uint8_t current_state() const { return state; }
    virtual bool evaluate_busy(uint8_t s, int arg) const {
        (void)s, (void)arg;
        return false;
    }
    // Stores the state and the busy flag its evaluation gives (told when it changes and may be).
    virtual void switch_state(uint8_t s, int arg);
    virtual void update_transitions() {}
    virtual void on_busy_changed(bool b) { (void)b; }
    virtual bool can_notify_busy() const { return true; }
    // The busy rule for the current state, without a change of state.
    void refresh_busy();
    // Before the item's on_input: the fire action links (0xFFFF on release, else 0) and counts as
    // handled; every other action does not.
    bool pre_input(uint32_t action, uint32_t flags);

    // The 7-bit target state; bit 7 of the field is kept.
    void set_target_state(uint8_t s) { next_state = uint8_t((next_state & 0x80u) | (s & 0x7Fu)); }
    void set_input_state(uint8_t s, bool flag) {
        input_state = uint8_t((s & 0x7Fu) | (flag ? input_flag : 0u));
    }
    uint8_t input() const { return uint8_t(input_state & 0x7Fu); }
    uint8_t target() const { return uint8_t(next_state & 0x7Fu); }
    // The owning item's own answer (an owner that is no item is never busy).
    bool is_busy() const;

    // "_state", "_target_state", "_input_state": a load keeps the target's flag and settles the
    // input on the loaded target, so no request is pending after it.
    bool io_state(archive_stream& ar);

    uobject* owner;
    uint8_t state = state_none;
    uint8_t busy = 0;
    uint8_t next_state = state_none;
    uint8_t input_state = state_none;
    uint32_t entered = 0;
    uint32_t switches = 0;
};

// Where a traced flight ended: the point, the segment's direction and the surface's normal, what
// was struck (empty: the level) on which bone, and whether the missile stuck there.
struct missile_strike_record {
    vec3f point{0.0f, 0.0f, 0.0f};
    vec3f dir{0.0f, 0.0f, 1.0f};
    vec3f normal{0.0f, 1.0f, 0.0f};
    weak_ref in;
    uint16_t bone = 0xFFFF;
    bool stuck = false;
    bool hit = false; // a hit was delivered to `in`
};

// The part of thrown and fired objects (arrow, claymore, dagger, dynamite, heap): its own lock, its
// stack count, what it flies at and who holds it. Released: the three weak references, then the lock.
class missile_weapon {
  public:
    // group: the collision group the object's shell takes once it leaves its holder's hand (the
    // thrown weapons' own group unless the class says otherwise).
    static constexpr uint8_t thrown_group = 8;
    explicit missile_weapon(uobject* owning_object, uint8_t group = thrown_group, uint8_t kind = 5)
        : owner(owning_object), collision_group(group), flight_kind(kind) {}
    // Takes its queued snap with it.
    virtual ~missile_weapon();
    virtual uint8_t get_collision_group() const { return collision_group; }
    // Stuck fast: thrown states 8 and 9 hold the object on what it hit while that lives.
    bool is_stuck() const { return (thrown_state == 8 || thrown_state == 9) && target.is_alive(); }
    // Free to fly, bounce or be picked up.
    virtual bool is_free() const { return !is_stuck(); }
    // Gives the object's shell its own collision group; an object without a shell is left alone.
    void detach_shell();
    missile_weapon(const missile_weapon&) = delete;
    missile_weapon& operator=(const missile_weapon&) = delete;
    virtual bool is_flying() const { return flying != 0; }
    // The carried item's byte value (255 when the owner is no item).
    uint8_t item_byte_value() const;
    // What kind of flight the thrown-object subsystem gives the object (the dagger's its own).
    uint32_t get_flight_kind() const { return flight_kind; }
    // Whether the entity behind the link holds the object now: the object hangs on it and is neither
    // being thrown nor flying; unless any attachment will do, the holder is alive and the object
    // hangs on it without a bone (in its hands rather than on a bone of its body).
    bool is_held_by(const weak_ref& holder, bool any_attachment) const;
    // Moves up to max of the owner's stack into the receiver's item of the same kind (a and b are
    // handed to the receiver's inventory with the notice). True when nothing is left to hand over:
    // no receiver or inventory, a player that may not take it, nothing asked for, or the stack
    // moved. False when the receiver has no item of the kind: the stack is cut to what the receiver
    // takes and the caller hands over the object itself. Unless silent, the level's player sees the
    // count taken.
    bool transfer_to(uobject* receiver, bool a, bool b, uint32_t max, bool silent);
    // Sets the object off along a direction; the flight arrives with the thrown-object subsystem.
    void launch(const vec3f& dir, int flag) {
        direction = dir;
        flying = uint8_t(flag != 0);
    }
    vec3f direction{0.0f, 0.0f, 0.0f};
    // Where the object is while its flight, not its spatial node, knows it (knows_position set):
    // a position and a fourth value carried along.
    void thrown_part_position(float (&out)[4]) const {
        for (int i = 0; i < 4; ++i)
            out[i] = position[i];
    }
    float position[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint8_t knows_position = 0;

    // Marks the start of a flight: who threw it, from where, which way (the thrower's right
    // beside it) and how fast (0 or less: not given); the hit multiplier starts over.
    void note_throw(const weak_ref& by, const vec3f& from, const vec3f& dir, const vec3f& right, float speed);
    // The flight's saved state: the last throw's place and directions, its thrower, the launching
    // weapon's class, the speed, the stop's due time (kept as the time left), the hit multiplier,
    // flying and being thrown. Saves before version 26 name the weapon's class by its text.
    bool load_state(archive_stream& ar, uint16_t version);
    void save_state(archive_stream& ar) const;
    // The flight's stop ms after now (0: none), never past the clock's top; due once the clock
    // reaches it.
    void start_timer(uint32_t ms, uint32_t now) {
        const uint64_t due = uint64_t(now) + ms;
        timer = ms == 0 ? 0u : due > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(due);
    }
    bool timer_due(uint32_t now) const { return timer != 0 && now >= timer; }
    // At rest: not flying, no stop due, the hit multiplier back to 1.
    void stop_flight() {
        flying = 0;
        timer = 0;
        hit_coef = 1.0f;
    }
    vec3f throw_pos{0.0f, 0.0f, 0.0f};
    vec3f throw_dir{0.0f, 0.0f, 0.0f};
    vec3f throw_right{0.0f, 0.0f, 0.0f};
    // The class of the weapon that launched it; 0 and 0xFFFFFFFF name none.
    uint32_t weapon_clsid = 0xFFFFFFFFu;
    float fly_speed = -1.0f;
    // The game-clock time at which the flight stops; 0 for none.
    uint32_t timer = 0;
    float hit_coef = 1.0f;

    // ---- the flight's trace and what it strikes ----
    // Sets the flight off from `from` along dir: spread within the class's dispersion, at the
    // throw's own speed when it had one, else `speed`, else the class's; the holder's velocity
    // along the throw added by its share. A shell of the owner takes the velocity and the spin;
    // the answer is the launch velocity (the owner class moves an object without a shell).
    vec3f launch_flight(const vec3f& from, const vec3f& dir, const vec3f& right, float speed,
                        const vec3f& spin, uobject* holder);
    // The path from the last traced point to `to`: nothing under 0.1; past the class's reach the
    // flight stops untraced. Every hit along it, nearest first, is decided on: ignored (the
    // thrower, another missile, a friend of the thrower), struck and flown through (a soft body),
    // stuck (the level, a dead or skeleton-less body, a breakable), struck (a physical body), or
    // the end of the flight where the surface does not take the missile. True when a hit ended
    // the flight (`struck` says which); the hits are delivered on the way.
    bool trace(const vec3f& to, missile_strike_record& struck);
    bool trace(const vec3f& to, missile_strike_record& struck, bullet_ray_source& rays);
    // The stuck pose of a missile that flew `flown` before the segment from origin along dir in
    // which it struck at hit_dist: sunk by the penetration depth (less with range) and dropped by
    // the flight's damping.
    matrix stuck_pose(float flown, float base_offset, const vec3f& origin, const vec3f& dir, float hit_dist,
                      const vec3f& normal) const;
    // 120 ms after a stick: the pinned body's bone is held where the missile pins it, or the
    // missile snaps into its stuck pose.
    void finish_stick();
    // Drops a queued snap (the owner going, or the stick undone).
    void cancel_timers();
    // The call queued for the snap: the owner class's named callback when it gives one, so that a
    // saved game can name it, else the part's own.
    delegate snap_call() const;
    delegate owner_snap_call;
    // The hit a strike delivers: the power and impulse factors scale the class's (or the
    // launching shot's) power and impulse; position in the target's frame, or none.
    void apply_hit(uobject& target, const vec3f* position, const vec3f& normal, float power_factor,
                   float impulse_factor, uint16_t bone);
    hit_desc make_hit(const vec3f* position, const vec3f& normal, float power_factor, float impulse_factor,
                      uint16_t bone) const;
    // Who threw it, from where the flight traces on, and whether it has struck since its launch
    // (0 never launched, 1 flying without a contact yet, 2 done).
    vec3f last_pos{0.0f, 0.0f, 0.0f};
    uint8_t contact = 0;
    uint8_t stuck = 0; // snapped into its stuck pose
    float stick_flown = 0.0f, stick_hit_dist = 0.0f;
    vec3f stick_origin{0.0f, 0.0f, 0.0f}, stick_dir{0.0f, 0.0f, 1.0f}, stick_normal{0.0f, 1.0f, 0.0f};
    // The body a strike pins to the surface behind it, its bone and how far behind.
    weak_ref pin_target;
    float pin_distance = 0.0f;
    uint16_t pin_bone = 0xFFFF;
    void* pin_joint = nullptr;
    // The class's flight block (null: none, nothing sticks); with hit_from_shot the hit's power
    // and impulse are the launching shot's (base_power, base_impulse) rather than the block's.
    const missile_params* params = nullptr;
    bool hit_from_shot = false;
    float base_power = 0.0f, base_impulse = 0.0f;
    // The owner class's answers: its hit type, whether it pins struck bodies, whether a body
    // never bounces it, whether it sticks in lamps whatever their material.
    uint8_t hit_type = 5;
    bool pins_actors = false;
    bool no_actor_bounce = false;
    bool sticks_in_lamps = false;
    // How far along the flight the stuck pose stands beyond the sunk point (the owner class's).
    float stuck_offset = 0.0f;
    // The owner's velocity when it has no shell of its own: a bounce sets it.
    vec3f* own_velocity = nullptr;
    uint32_t stick_snaps = 0, hits_dealt = 0; // counted for the flight's log and tests

    named_lock lock{"missile_weapon"};
    uint16_t stack_count = 0;
    weak_ref thrower;
    weak_ref target;
    weak_ref stuck_in;
    uobject* owner;
    void* trajectory = nullptr;
    int32_t index = -1;
    uint32_t value = 0;
    uint8_t flying = 0;   // the missile state: 1 while it flies
    uint8_t throwing = 0; // from the start of a throw to the release
    uint8_t thrown_state = 0;
    uint8_t collision_group;
    uint8_t flight_kind;
};

// Four counted references of weapon attachments and the claymore: a render resource, a byte block
// and two resources (released in that order).
struct counted_refs_part {
    ref_ptr<ref_counted> resources[2];
    ref_ptr<ref_counted> block;
    ref_ptr<ref_counted> render_resource;
};
