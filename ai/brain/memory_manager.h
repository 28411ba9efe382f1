// base_memory_manager: a brain's memory of the world. It holds six components (sight, hearing,
// feeling, the enemy choice, the danger choice and the explosives watch), ties them to the brain's
// NPC and to the stores of its squad's group memory, answers what it knows of an object or a place
// by merging what the three senses remember, makes the NPC aware of things on request, and once
// per pass feeds the remembered records into the three selectors and keeps their current choices.
//
// What the senses remember lives in the group memory (group_memory.h): the members share six
// stores of 32 records and a member sees a record only while the record's squad mask holds its
// member bit (its index in the group's member table).
//
// Hearing (sound_sensor_base) and feeling (hit_sensor_base) write the sound and hit stores; sight
// (vision_sensor_base) the visual stores, from the ray jobs it runs on the task pool. The selectors choose
// with inertia: the enemy manager keeps its enemy for two seconds unless a candidate is clearly better, the
// danger manager for 200 ms.
//
// Threads: a store is searched and written under its own spin lock, one store at a time; the
// pass, the merges and add_memory run on the brain's worker or the game thread (one at a time per
// brain); attach, detach, configuration and state run on the game thread. The stores the sensors
// use are looked up through the brain's group each time, so a brain that changes squads remembers
// in the new squad's stores at once.
#pragma once

#include <cfloat>
#include <cstdint>

#include "ai/groups/group_memory.h"
#include "ai/perception/vision_sensor_base.h"
#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

class ai_npc;
class archive_stream;
class base_brain_unit;
class base_memory_manager;

// What the memory asks of the objects it remembers; the game answers for its entities. The base
// answers knows only whether a link still names something.
class memory_world {
  public:
    virtual bool object_alive(const weak_ref& o) const { return o.is_alive(); }
    virtual vec3f object_position(const weak_ref& o) const {
        (void)o;
        return vec3f{0.0f, 0.0f, 0.0f};
    }
    // Half the largest extent of its bounds (points within three times this are its own).
    virtual float object_extent(const weak_ref& o) const {
        (void)o;
        return 0.5f;
    }
    virtual bool perceivable_by(const weak_ref& o, const ai_npc& npc) const {
        (void)o, (void)npc;
        return true;
    }
    virtual bool memorable(const weak_ref& o) const {
        (void)o;
        return true;
    }
    virtual bool is_enemy(const ai_npc& npc, const weak_ref& o) const {
        (void)npc, (void)o;
        return false;
    }
    // Same non-zero team, neither the fifth (which fights everyone).
    virtual bool is_friend(const ai_npc& npc, const weak_ref& o) const {
        (void)npc, (void)o;
        return false;
    }
    // The brain of the object (null when it has none).
    virtual const base_brain_unit* brain_of(const weak_ref& o) const {
        (void)o;
        return nullptr;
    }
    // Whether the object is a character (an NPC or the player), and whether it is the player.
    virtual bool is_npc(const weak_ref& o) const {
        (void)o;
        return false;
    }
    // A thing that reports an owner and an active-until time (a thrown explosive, a fired
    // weapon's effect): its owner, when the time has not passed.
    virtual weak_ref active_owner(const weak_ref& o, uint32_t now) const {
        (void)o, (void)now;
        return weak_ref();
    }
    // Where the object looks (the player's view; zero when unknown).
    virtual vec3f view_direction(const weak_ref& o) const {
        (void)o;
        return vec3f{0.0f, 0.0f, 0.0f};
    }
    // This game has joined a network session as a client.
    virtual bool network_client() const { return false; }
    // The NPC that holds the melee lock on the object (none for none, or when it is no NPC).
    virtual weak_ref melee_lock_holder(const weak_ref& o) const {
        (void)o;
        return weak_ref();
    }
    virtual bool in_safe_place(const weak_ref& o) const {
        (void)o;
        return false;
    }
    virtual const char* object_name(const weak_ref& o) const {
        (void)o;
        return "";
    }
    // An armed explosive's thrower and the game time it goes off (false: not an explosive, or
    // nobody threw it); and whether the explosive is a quiet one nobody warns of.
    virtual bool explosive_thrower(const weak_ref& e, weak_ref& thrower, uint32_t& time) const {
        (void)e, (void)thrower, (void)time;
        return false;
    }
    virtual bool explosive_quiet(const weak_ref& e) const {
        (void)e;
        return false;
    }
    // The level's player (a sound without a source points at it).
    virtual weak_ref level_player() const { return weak_ref(); }
    // Its place on the AI map (three words) and its region; false off the map.
    virtual bool map_place(const weak_ref& o, int32_t ground[3], uint16_t& region) const {
        (void)o, (void)ground, (void)region;
        return false;
    }

  protected:
    ~memory_world() = default;
};

// The world of an NPC that names none.
const memory_world& bare_memory_world();

// One side of a heard sound: who or what, where it was perceived, where it really was, until when
// the knowledge counts and until when the NPC may look for it (-1 none).
struct sound_participant {
    weak_ref object;
    vec3f position = unknown_position();
    vec3f real_position{FLT_MAX, FLT_MAX, FLT_MAX};
    uint32_t valid_until = 0;
    int32_t look_until = -1;
    bool real_known() const { return real_position.x < 1.7014117e38f; }
};

// A sound as the brain hands it to its hearing: the source (0), the source's enemy (1), its threat
// (2) and its killer (3), the sound's kind (2 light alert, 3 alert, 4 danger; others from the
// level's sound types), its loudness at the listener and what a position not confirmed does.
struct ai_sound_event {
    sound_participant part[4];
    uint8_t type = 0;
    float power = 0.0f;
    uint32_t position_timeout = 0;
    uint32_t weak_flag = 0, notify = 0, alarmed_flag = 0;
};

// ---- store searches (the caller holds the store's lock) ---------------------------------------

inline bool same_place(const vec3f& a, const vec3f& b) {
    auto near = [](float x, float y) { return x - y <= 0.001f && y - x <= 0.001f; };
    return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z);
}

// The object's record, whoever knows of it: a store keeps one record an object, and a sense that
// perceives it writes there, joining what the other members know (a second record of the object
// would stay behind the first in every search and never be found).
template <class R> R* record_of_object(memory_store<R>& s, const weak_ref& o) {
    if (!o.cell()) return nullptr;
    for (R& r : s.records)
        if (r.obj.cell() == o.cell()) return &r;
    return nullptr;
}

// The first record of the key's object (or, for records without one, of its real position), or of
// the key's real position when the key has no object; whoever knows of it.
template <class R> R* record_of_key(memory_store<R>& s, const memory_info& key) {
    for (R& r : s.records) {
        bool match;
        if (key.obj.cell())
            match =
                r.obj.cell() ? r.obj.cell() == key.obj.cell() : r.level_time && same_place(r.real, key.real);
        else
            match = r.level_time && same_place(r.real, key.real);
        if (match) return &r;
    }
    return nullptr;
}

// The object's record, when this member knows of it.
template <class R> R* find_by_object(memory_store<R>& s, const weak_ref& o, uint32_t bit) {
    R* r = record_of_object(s, o);
    return r && (r->squad_mask & bit) ? r : nullptr;
}

// The key's record, when this member knows of it.
template <class R> R* find_by_key(memory_store<R>& s, const memory_info& key, uint32_t bit) {
    R* r = record_of_key(s, key);
    return r && (r->squad_mask & bit) ? r : nullptr;
}

// The slot with the smallest level time (the first of equals; never written slots first), reset
// and stamped with now.
template <class R> R& take_free_slot(memory_store<R>& s, uint32_t now) {
    R* best = &s.records[0];
    for (R& r : s.records)
        if (r.level_time < best->level_time) best = &r;
    best->reset_slot();
    best->first_time = best->level_time = now;
    return *best;
}

// Renews a record from the perceived object (its positions, life and map place); true when the
// object has just been found dead.
bool refresh_record(memory_info& r, const memory_world& w, uint32_t now, const weak_ref& o, const vec3f* real,
                    const vec3f& position, int32_t position_timeout);

// ---- senses --------------------------------------------------------------------------------------

// The parameter sets of the senses: 0 free, 1 alert, 2 danger (255 every set, where a setter
// takes it). "free" uses set 0, 10 to 30 the alert set, 40 and 50 the danger set.
enum sensor_param_set : uint8_t {
    param_set_free = 0,
    param_set_alert = 1,
    param_set_danger = 2,
    param_set_all = 255
};

// Sight over the squad's visual stores, with one parameter set per class of mental state. A change
// of state switches the current set at once (free, alert, danger) or blends it towards the
// destination at the set's transition speed (the other states); an ally in view passes on what
// alarmed it or what killed it.
class vision_sensor final : public vision_sensor_base {
  public:
    // The sight of a character whose configuration names none of its keys.
    vision_sensor();
    // Due at once: the parameters are in place from the start.
    void attach(base_memory_manager* m) override {
        vision_sensor_base::attach(m);
        destination = parameters;
        transition_speed = 0.0f;
        refresh_due_times();
    }
    memory_store<visual_memory_record>* object_store() const { return object_store_of_group(); }
    memory_store<visual_memory_record>* danger_store() const { return danger_store_of_group(); }
    bool sight_switched_on() const override { return vision_enabled; }
    // Under the schedule's lock, which the other sensors' turns read the switch under.
    void switch_sight(bool on);
    memory_store<visual_memory_record>* object_store_of_group() const override;
    memory_store<visual_memory_record>* danger_store_of_group() const override;
    // Every record seen goes to the mental state; a yes counts it as noticed.
    bool interesting_object(const visual_memory_record& r) const override;
    bool interesting_danger(const visual_memory_record& r) const override;
    void set_mental_state(uint8_t state);
    // One set's range (255: all three, the danger set's transition speed last); other sets nothing.
    void set_range(uint8_t set, float range);
    // The survival flag of the current set and of the three configured ones.
    void set_survival_mode(bool on);
    // 0 with sight off (no evaluation, no blend); else the evaluation, the allies' news and the
    // blend, then 1.
    uint32_t update(uint32_t elapsed, u_vector<look_callback>* callbacks = nullptr) override;
    // Moves the current set towards the destination by the elapsed milliseconds.
    void blend(uint32_t elapsed);
    void load_config(archive_stream& ar);
    void save_config(archive_stream& ar);
    // The sets' part of the saved state (after the base's); false on a bad value.
    bool io_state(archive_stream& ar);

    vision_parameters sets[3];
    vision_parameters destination;
    uint32_t transition_times[3] = {0, 0, 0};
    bool vision_enabled = true, survival_mode = false;
    float transition_speed = 0.0f;
    uint8_t mental_state = 0;
    // Records the last evaluation counted as newly noticed.
    uint32_t noticed = 0;

  private:
    void pass_on_allies();
};

// The speed of a blend over the given transition time: its inverse, 0 for none.
inline float transition_speed_of(uint32_t ms) {
    return ms ? 1.0f / float(ms) : 0.0f;
}

class sound_sensor_base {
  public:
    virtual ~sound_sensor_base() = default;
    void attach(base_memory_manager* m) { manager_ = m; }
    void detach() { manager_ = nullptr; }
    // Non-zero when the sound reached a threshold.
    uint32_t hear(const ai_sound_event& e, bool forced, const str_shared& caller_tag);
    // 1 disturb, 2 light alert, 3 alert, 4 danger, 0 below them all.
    uint8_t level_of(uint8_t type, float power) const;
    void hear_danger(const weak_ref& o, const vec3f* real, const vec3f& position, uint32_t position_timeout,
                     uint32_t valid_until, uint8_t type, float power, const str_shared& debug_info);
    void hear_object(const weak_ref& o, const vec3f* real, const vec3f& position, uint32_t position_timeout,
                     uint32_t valid_until, bool owned, uint8_t type, float power,
                     const str_shared& debug_info, bool forced);
    virtual memory_store<sound_memory_record>* object_store() const = 0;
    virtual memory_store<sound_memory_record>* danger_store() const = 0;

    float disturb_threshold = 0.12f, light_alert_threshold = 0.4f, alert_threshold = 0.6f,
          danger_threshold = 0.8f;
    uint32_t member_bit = 0;

  protected:
    // A sound remembered for this member (called outside the store's lock).
    virtual void on_danger_heard(const sound_memory_record& r) { (void)r; }
    virtual void on_object_heard(const sound_memory_record& r) { (void)r; }
    base_memory_manager* manager_ = nullptr;

  private:
    void update_record(sound_memory_record& r, const weak_ref& o, const vec3f* real, const vec3f& position,
                       uint32_t position_timeout, uint32_t valid_until, bool owned, uint8_t type,
                       uint8_t level, const str_shared& debug_info);
};

// Hearing over the squad's sound stores, with its thresholds for the free, alert and danger
// classes of mental state.
class sound_sensor final : public sound_sensor_base {
  protected:
    void on_danger_heard(const sound_memory_record& r) override { report_sound(r); }
    void on_object_heard(const sound_memory_record& r) override { report_sound(r); }

  public:
    memory_store<sound_memory_record>* object_store() const override;
    memory_store<sound_memory_record>* danger_store() const override;
    // Unless forced, only while the configuration has the sound on.
    uint32_t hear_sound(const ai_sound_event& e, bool forced, const str_shared& caller_tag) {
        return sound_enabled || forced ? hear(e, forced, caller_tag) : 0;
    }
    // Free for 0, alert for 1 to 39, danger from 40.
    void set_mental_state(uint8_t state);
    // A script's new thresholds of one set (0 to 2; others change nothing): a negative value keeps
    // the old one. The current thresholds follow the brain's state again.
    void set_thresholds(uint8_t set, float disturb, float light_alert, float alert, float danger);
    // Hands a remembered sound to the mental state.
    bool report_sound(const sound_memory_record& r);
    void load_config(archive_stream& ar);
    void save_config(archive_stream& ar);

    bool sound_enabled = true;
    // Disturb, light alert, alert, danger for each class.
    float thresholds[3][4] = {
        {0.12f, 0.4f, 0.6f, 0.8f}, {0.12f, 0.4f, 0.6f, 0.8f}, {0.12f, 0.4f, 0.6f, 0.8f}};
};

class hit_sensor_base {
  public:
    virtual ~hit_sensor_base() = default;
    void attach(base_memory_manager* m) { manager_ = m; }
    void detach() { manager_ = nullptr; }
    // The place always, and the object itself when it exists and the strength is above 0.001.
    void feel_hit(const weak_ref& o, const vec3f& position, float strength, uint32_t duration = 2000);
    void feel_danger(const weak_ref& o, const vec3f& position, uint32_t valid_until);
    uint32_t feel_object(const weak_ref& o, const vec3f& position, uint32_t valid_until);
    virtual memory_store<hit_memory_record>* object_store() const = 0;
    virtual memory_store<hit_memory_record>* danger_store() const = 0;

    uint32_t member_bit = 0;

  protected:
    base_memory_manager* manager_ = nullptr;
};

class hit_sensor final : public hit_sensor_base {
  public:
    memory_store<hit_memory_record>* object_store() const override;
    memory_store<hit_memory_record>* danger_store() const override;
};

// ---- selectors -----------------------------------------------------------------------------------

struct object_item {
    weak_ref object;
    uint32_t time = 0;
    memory_record record;
};

struct place_item {
    memory_info key;
    uint32_t time = 0;
    memory_record record;
};

// One remembered object out of many: the cheapest valid candidate, kept for its inertia unless a
// candidate is better.
class object_selector {
  public:
    object_selector() { items.reserve(100); }
    virtual ~object_selector() = default;
    object_selector(const object_selector&) = delete;
    object_selector& operator=(const object_selector&) = delete;

    virtual void update();
    virtual bool is_valid(const object_item& i) const { return i.object.is_alive(); }
    // A remembered object the memory's pass offers: taken as a candidate when true.
    virtual bool accept_offer(const object_item& i) { return is_valid(i); }
    virtual float cost(const object_item& i) const {
        (void)i;
        return 0.0f;
    }
    virtual void refresh(object_item& i);
    virtual void on_change(const object_item* previous, const object_item* next) {
        (void)previous, (void)next;
    }
    virtual bool is_better(const object_item& next, const object_item& previous) const {
        (void)next, (void)previous;
        return false;
    }
    virtual uint32_t inertia() const { return 2000; }
    virtual bool should_forget(const object_item& i) const {
        (void)i;
        return false;
    }
    void bind(base_memory_manager* m);
    void clear_owner() { owner = nullptr; }
    bool add_or_refresh(const weak_ref& o, const memory_record& r, uint32_t time);
    void forget();
    void clear_items();
    const object_item* selected_item() const { return selected >= 0 ? &items[uint32_t(selected)] : nullptr; }

    u_vector<object_item> items;
    int32_t selected = -1;
    uint32_t select_time = 0, change_time = 0;
    weak_ref current;
    const ai_npc* owner = nullptr;
    base_memory_manager* manager = nullptr;

  protected:
    uint32_t now() const;
    // The best choice: invalid items leave (the last one moves in), ties keep the earlier.
    void choose();
    int32_t find(const weak_ref& o) const;
};

// One remembered thing out of many, keyed by object or by place.
class place_selector {
  public:
    place_selector() { items.reserve(100); }
    virtual ~place_selector() = default;
    place_selector(const place_selector&) = delete;
    place_selector& operator=(const place_selector&) = delete;

    virtual void update();
    // No object, or an object that still exists.
    virtual bool is_valid(const place_item& i) const { return !i.key.obj.cell() || i.key.obj.is_alive(); }
    // The distance to its believed position, 1000 more when a known thing is seen that way already.
    virtual float cost(const place_item& i) const;
    virtual void refresh(place_item& i);
    virtual void on_change(const place_item* previous, const place_item* next) { (void)previous, (void)next; }
    virtual bool is_better(const place_item& next, const place_item& previous) const {
        return cost(next) < cost(previous) - 50.0f;
    }
    virtual uint32_t inertia() const { return 200; }
    virtual bool should_forget(const place_item& i) const { return i.time < now() - 200u; }
    void bind(base_memory_manager* m);
    void clear_owner() { owner = nullptr; }
    bool add_or_refresh(const memory_info& key, const memory_record& r, uint32_t time);
    void forget();
    void clear_items();
    const place_item* selected_item() const { return selected >= 0 ? &items[uint32_t(selected)] : nullptr; }
    static bool same_key(const memory_info& a, const memory_info& b);

    u_vector<place_item> items;
    int32_t selected = -1;
    uint32_t select_time = 0, change_time = 0;
    memory_info current_key;
    const ai_npc* owner = nullptr;
    base_memory_manager* manager = nullptr;

  protected:
    uint32_t now() const;
    void choose();
    int32_t find(const memory_info& key) const;
};

// The enemy choice: the cheapest acceptable remembered enemy (near, in sight, ahead, the current
// one favoured), switched only past the inertia and by a clear margin; a script's lock overrides
// every score; an enemy gone out of mind is held for the post-enemy wait, then dropped.
class enemy_selector final : public object_selector {
  public:
    bool is_valid(const object_item& i) const override;
    float cost(const object_item& i) const override { return enemy_cost(i); }
    bool is_better(const object_item& next, const object_item& previous) const override {
        return enemy_is_better(next, previous);
    }
    uint32_t inertia() const override { return enemy_inertia_time; }
    // Never the current or the locked enemy; others once their record has been invalid for the
    // remember time.
    bool should_forget(const object_item& i) const override;
    void on_change(const object_item* previous, const object_item* next) override;
    void update() override;
    float enemy_cost(const object_item& i) const;
    bool enemy_is_better(const object_item& next, const object_item& previous) const;
    // The acceptance test, naming what failed (forced: a script's lock, which skips the memory).
    bool accept_with_reason(const weak_ref& o, const memory_record& r, bool forced,
                            const char*& reason) const;
    // The object may be locked as the enemy; false with the reason otherwise.
    bool lock_enemy(const weak_ref& o, const char*& reason);
    // The brain's own enemy that holds this NPC as its melee opponent.
    bool confirmed(const weak_ref& o) const;
    // Forgets the lock, the enemy and its record (the expired candidates go first).
    void reset();
    // The has-enemy byte the brain keeps events by: stored and returned.
    bool refresh_has_enemy() { return has_enemy = current.is_alive(); }
    bool has_enemy = false;
    void load_config(archive_stream& ar);
    void save_config(archive_stream& ar);
    void io_state(archive_stream& ar);

    // target_time: the post-enemy wait's due time (none: 0xFFFFFFFF).
    uint32_t post_enemy_wait_static = 0, post_enemy_wait_random = 0, enemy_inertia_time = 2000,
             enemy_remember_time = 60000, target_time = 0xFFFFFFFFu;
    weak_ref locked_enemy;
    memory_record enemy_record;
};

// How alarmed the NPC is. Its target is the most alarming remembered disturbance or threat (object
// or place): the nearest, less pressing when a known thing is seen that way, much more pressing by
// its stimulus level. The target raises the state (10, 20, 30, 40 for levels 1 to 4); timers,
// counted sounds and the time spent seeing raise it to alert or let it calm down to free; a live
// enemy makes it uber alert. Nothing here lowers 40 or sets 50: only a reset, a bind or a loaded
// state does.
class mental_state_selector final : public place_selector {
  public:
    enum : uint8_t {
        state_free = 0,
        state_disturbed = 10,
        state_light_alert = 20,
        state_alert = 30,
        state_uber_alert = 40,
        state_danger = 50
    };
    void bind_perception(base_memory_manager* m) {
        bind(m);
        forget();
        reset_counters();
    }
    // Timers, counters and state back to free (the candidates stay).
    void reset_counters();
    bool is_valid(const place_item& i) const override;
    float cost(const place_item& i) const override;
    void on_change(const place_item* previous, const place_item* next) override;
    void update() override;
    // 0..4: how alarming the remembered thing is (its hit, sound and sight parts, the largest).
    uint8_t stimulus_level(const memory_record& r) const;
    // A sighting and a remembered sound: true when they are alarming (counted then).
    bool report_visual(const visual_memory_record& r);
    bool report_sound(const sound_memory_record& r);
    void load_config(archive_stream& ar);
    void save_config(archive_stream& ar);
    // False on a state that is no mental state.
    bool io_state(archive_stream& ar);
    static const char* state_name(uint8_t state);

    uint32_t la_free_inertia_time = 0, max_sounds_count = 0, la_alert_time = 0, vision_time = 0,
             vision_period = 0, survival_vision_time = 0, survival_vision_period = 0, sound_count = 0,
             sound_period = 0, a_free_inertia_time = 0;
    uint32_t la_free_timer = 0, la_alert_timer = 0, a_free_timer = 0, sounds_count = 0,
             disturb_time = 0xFFFFFFFFu;
    // Milliseconds seen and sounds heard since the NPC was disturbed.
    uint32_t vision_value = 0, sound_value = 0;
    uint8_t mental_state = 0;
    bool survival_mode = false;
    // The elapsed time of the pass that reports sightings.
    uint32_t frame_elapsed = 0;
    uint32_t changes = 0;
};

// Remembered explosives about to go off: each one offered registers a danger area with the squad;
// the first acceptable one stays selected while it lasts.
class danger_object_selector final : public object_selector {
  public:
    bool is_valid(const object_item& i) const override;
    float cost(const object_item& i) const override {
        (void)i;
        return 0.0f;
    }
    bool should_forget(const object_item& i) const override { return !is_valid(i); }
    // Offered: registered as a danger area (1 s, radius 10, weight 10000) when it is acceptable.
    bool accept_offer(const object_item& i) override { return offer(i); }
    bool offer(const object_item& i);
    uint32_t registered = 0;
};

// The enemy check: an existing enemy, still an enemy now, remembered, and when only seen, seen by
// this member now (skip_memory stops after the second test). The reason says what failed.
bool check_enemy(const base_memory_manager& m, const weak_ref& o, const memory_record& r, bool skip_memory,
                 const char*& reason);

// ---- the manager ---------------------------------------------------------------------------------

class base_memory_manager {
  public:
    explicit base_memory_manager(base_brain_unit* brain) : brain_(brain) {}
    virtual ~base_memory_manager() = default;
    base_memory_manager(const base_memory_manager&) = delete;
    base_memory_manager& operator=(const base_memory_manager&) = delete;

    // Fills the six components, attaches the senses, binds the selectors, then sets the member bit.
    virtual void attach(const ai_npc* owner);
    // Nothing unless complete.
    virtual void detach();
    bool all_components_set() const {
        return vision_ && sound_ && hit_ && enemies_ && dangers_ && explosives_;
    }
    const ai_npc* owner() const { return owner_; }
    base_brain_unit* brain() const { return brain_; }
    vision_sensor* vision() const { return vision_; }
    sound_sensor* sound() const { return sound_; }
    hit_sensor* hit() const { return hit_; }
    enemy_selector* enemies() const { return enemies_; }
    mental_state_selector* dangers() const { return dangers_; }
    danger_object_selector* explosives() const { return explosives_; }

    // 1 << (the NPC's index in its group's member table, or the table's count when absent) % 32.
    uint32_t member_bit_of_npc() const;
    void set_member_bit(uint32_t bit);
    // The squad's memory (null outside a group).
    group_memory* squad_memory() const;
    const memory_world& world() const;
    uint32_t now() const;

    // Vision, sound, danger and enemy configuration; the senses start free.
    bool load_config(archive_stream& ar);
    void save_config(archive_stream& ar);
    // "valid" then, when complete, the vision, sound, danger and enemy states.
    bool load_state(archive_stream& ar);
    void save_state(archive_stream& ar);
    void set_mental_state(uint8_t state);

    // Makes the NPC aware of an object: locked as its enemy for an hour, heard for 2.5 s with power
    // above 0.001, or felt for an hour (0.001 only as a danger).
    void add_memory(const vec3f& position, const weak_ref& o, bool danger_only, bool lock_enemy, float power);
    // What the three senses remember of the object (first set): hearing replaces sight when newer,
    // feeling only when more than a second newer. Unforced, the current enemy answers for itself.
    memory_record object_info_by_link(const weak_ref& o, bool force, bool only_valid) const;
    // The same over the second set, by key; unforced, the current danger answers for itself.
    memory_record object_info(const memory_info& key, bool force, bool only_valid) const;
    void refresh_enemy_item(const weak_ref& o, memory_record& out) const;
    void refresh_danger_item(memory_info& key, memory_record& out) const;
    bool is_alive_in_memory(const weak_ref& o, bool force, bool only_valid) const;
    // The pass: sight first, then the nine feeds, the forgetting and the two choices.
    // The callbacks of look requests that fire are appended to `callbacks` when given.
    void update(uint32_t elapsed, u_vector<look_callback>* callbacks = nullptr);

    memory_record current_enemy, current_danger;
    uint32_t member_bit = 0;
    // What the pass did, for the owner's logs and the tests.
    uint32_t updates = 0;

  private:
    template <class R>
    void feed_first(memory_store<R>* s, object_selector& to, void (*merge)(memory_record&, const R&));
    template <class R> void feed_second(memory_store<R>* s, void (*merge)(memory_record&, const R&));

    const ai_npc* owner_ = nullptr;
    vision_sensor* vision_ = nullptr;
    sound_sensor* sound_ = nullptr;
    hit_sensor* hit_ = nullptr;
    enemy_selector* enemies_ = nullptr;
    mental_state_selector* dangers_ = nullptr;
    danger_object_selector* explosives_ = nullptr;
    base_brain_unit* const brain_;
    vision_sensor vision_sensor_;
    sound_sensor sound_sensor_;
    hit_sensor hit_sensor_;
    enemy_selector enemy_selector_;
    mental_state_selector mental_state_selector_;
    danger_object_selector danger_object_selector_;
};
