// ai_group: a squad of characters that share one memory, one list of dangers, corpses and
// explosives, and three sets of 256 bits that scripts switch for the squad alone (the cover groups
// its members may use, those they must not use, and the obstacle items closed for them, with the
// group's own obstacle set and collision contexts on the AI map, so a closed door blocks only this
// squad's queries).
//
// Groups are counted: every brain that joins holds a reference and the registry (ai_groups) holds
// one; the release that reaches zero claims the group and releases its components. Members are the
// brains' group side (ai_group_member); a member's bit in every mask is its index in the member
// list, and a member that leaves takes its bit out of every mask.
//
// Threads: pending removals and cover-group requests are queued under their own lock from any
// thread; the group's update
// runs as one task of the pool while the game thread waits for the entity tasks; the stores and the
// danger and explosive lists lock themselves. Everything else runs on the game thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "ai/groups/group_memory.h"
#include "ai/groups/human_group.h"
#include "ai/ground/ground_graph.h"
#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

class ai_group;
class ai_groups;
class watch_group;
class base_brain_unit;
class ai_map_object;
class archive_stream;
class group_danger;
struct cover_record;

// What a group asks of one member: its brain's group side, implemented by the brain.
class ai_group_member {
  public:
    virtual bool member_alive() const = 0;
    virtual vec3f member_position() const = 0;
    virtual vec3f member_facing() const { return vec3f{0.0f, 0.0f, 1.0f}; }
    virtual uint16_t member_sector() const { return 0xFFFF; }
    // The member's player, when it is one (a network player's controller).
    virtual bool member_is_player() const { return false; }
    // Class values, ms: how old knowledge must be before it is shared.
    virtual uint32_t member_danger_delay() const { return 0; }
    virtual uint32_t member_uber_delay() const { return 0; }
    virtual uint32_t member_alert_delay() const { return 0; }
    virtual float member_corpse_detect_distance() const { return 0.0f; }
    virtual float member_corpse_detect_dot() const { return 1.0f; }
    // The brain's map object (null without one) and its kit agent's radius (false without a shape).
    virtual ai_map_object* member_map() const = 0;
    // The member stands at a place of the AI map (its map object's cell).
    virtual bool member_located() const;
    virtual bool member_agent_radius(float& r) const {
        (void)r;
        return false;
    }
    // The entity the member is, as memory records name it.
    virtual weak_ref member_entity() const { return weak_ref(); }
    // The brain behind the member (null for a member that is no brain's).
    virtual base_brain_unit* member_brain() const { return nullptr; }
    virtual const cover_record* member_cover() const { return nullptr; }
    // Notifications, in member order.
    virtual void on_group_changed() {}
    virtual void on_allow_set_changed(uint8_t id) { (void)id; }
    virtual void on_forbid_set_changed(uint8_t id) { (void)id; }
    virtual void on_obstacles_on(uint8_t item) { (void)item; }
    virtual void on_obstacles_off(uint8_t item) { (void)item; }
    virtual void on_danger_added(const group_danger& d) { (void)d; }
    virtual bool claims_cover(const cover_record& c) const {
        (void)c;
        return true;
    }
    virtual bool accepts_cover_of(const ai_group_member& other) const {
        (void)other;
        return true;
    }

  protected:
    ~ai_group_member() = default;
};

// What a group asks of the world: the clock and the entities it keeps by weak reference.
class ai_group_world {
  public:
    virtual uint32_t now_ms() const = 0;
    virtual vec3f object_position(const weak_ref& e) const {
        (void)e;
        return vec3f{0.0f, 0.0f, 0.0f};
    }
    // ms until the entity's explosive part goes off; 0 without one, unarmed or past.
    virtual uint32_t explosive_time_left(const weak_ref& e) const {
        (void)e;
        return 0;
    }
    // Whether a saved game keeps the entity (it exists and is not on its way out).
    virtual bool object_saved(const weak_ref& e) const { return e.is_alive(); }
    // The game's task accounting (null: none).
    virtual void jobs_begin() const {}
    virtual void jobs_end() const {}
    // Members may leave at once (no locking, or the game update is not running now).
    virtual bool removal_immediate() const { return true; }
    // The ranges of the alert (20), enemy (21) and first-set (22) sound kinds.
    virtual void share_ranges(float& d20, float& d21, float& d22) const {
        d20 = 10.0f;
        d21 = 15.0f;
        d22 = 20.0f;
    }
    virtual const group_path_query* paths() const { return nullptr; }
    // A cover-group request was applied (name as the script gave it).
    virtual void cover_group_applied(const ai_group& g, const str_shared& name, uint8_t id) const {
        (void)g;
        (void)name;
        (void)id;
    }

  protected:
    ~ai_group_world() = default;
};

// One member of the list (the C library already names a function group_member).
struct group_member_entry {
    ai_group_member* npc = nullptr;
    weak_ref corpse;
    uint32_t corpse_time = 0;
    uint8_t new_corpse = 0;
    weak_ref explosive;
    uint32_t explosive_time = 0;
    uint8_t new_explosive = 0;
    weak_ref third;
    uint32_t third_a = 0, third_b = 0;
    // The member's part in a search of its human group (human_group_rules' roles) and when it
    // last changed (0: the search task's progress keeps it).
    uint8_t search_role = 0;
    uint32_t role_time = 0;
};

class group_member_list {
  public:
    static constexpr uint32_t capacity = 32;
    virtual ~group_member_list() = default;
    virtual void set_owner(ai_group* g) { owner_ = g; }
    virtual void clear_owner() { owner_ = nullptr; }

    // False (nothing changes) for a 33rd member.
    bool add(ai_group_member* npc);
    // The first entry of the key leaves: its bit out of the group's masks; an absent key changes
    // nothing.
    bool remove(ai_group_member* key);
    void notify_all();
    int32_t index_of(const ai_group_member* key) const;
    uint16_t size() const { return count_; }
    group_member_entry& operator[](uint32_t i) { return entries_[i]; }
    const group_member_entry& operator[](uint32_t i) const { return entries_[i]; }

    uint64_t task_value = 0;
    uint32_t member_mask = 0;
    uint8_t changed = 1;

  private:
    ai_group* owner_ = nullptr;
    group_member_entry entries_[capacity];
    uint16_t count_ = 0;
};

// One danger a group knows of: a zone that makes a place worse to stand in.
class group_danger : public ref_object {
  public:
    uint32_t start_time = 0, duration = 0;
    float radius = 0.0f, weight = 0.0f;
    uint32_t member_mask = 0xFFFFFFFFu;
    uint8_t fading = 0;

    virtual bool is_about(const ref_counted* e) const {
        (void)e;
        return false;
    }
    virtual bool is_alive(uint32_t now) const = 0;
    virtual vec3f position(const ai_group_world& w) const = 0;
};

// A danger at a fixed place, alive while not expired.
class place_danger : public group_danger {
  public:
    vec3f at{0.0f, 0.0f, 0.0f};
    bool is_alive(uint32_t now) const override { return now <= start_time + duration; }
    vec3f position(const ai_group_world&) const override { return at; }
};

// A danger bound to an entity (an explosive), alive while the entity exists.
class object_danger : public group_danger {
  public:
    weak_ref object;
    bool is_about(const ref_counted* e) const override { return object.get<ref_counted>() == e; }
    bool is_alive(uint32_t) const override { return object.is_alive(); }
    vec3f position(const ai_group_world& w) const override {
        return object.is_alive() ? w.object_position(object) : vec3f{0.0f, 0.0f, 0.0f};
    }
};

class group_danger_list {
  public:
    virtual ~group_danger_list();
    virtual void set_owner(ai_group* g) { owner_ = g; }
    virtual void clear_owner() { owner_ = nullptr; }

    void add(group_danger* d);
    uint32_t purge(uint32_t now);
    float danger_at(const vec3f& p, const vec3f& q, uint32_t member_bits) const;
    float danger_for(const vec3f& p, const ai_group_member& npc) const;
    // True when no other member holds a cover within radius of c that it is closer to.
    bool cover_conflict(const ai_group_member& npc, const cover_record& c, float radius) const;
    uint32_t size() const { return list_.size(); }
    const group_danger* at(uint32_t i) const { return list_[i].get(); }
    std::atomic<int32_t>& lock_word() { return lock_; }

  private:
    ai_group* owner_ = nullptr;
    mutable std::atomic<int32_t> lock_{0};
    u_vector<ref_ptr<group_danger>> list_;
};

class group_corpse_list {
  public:
    struct entry {
        weak_ref corpse;
        uint32_t time = 0;
        uint32_t member_mask = 0;
    };
    virtual ~group_corpse_list() = default;
    virtual void set_owner(ai_group* g) { owner_ = g; }
    virtual void clear_owner() { owner_ = nullptr; }

    void add(const weak_ref& e, uint32_t now);
    void remove(const weak_ref& e);
    void update();
    void remove_member_bit(uint32_t k);
    uint32_t size() const { return list_.size(); }
    const entry& at(uint32_t i) const { return list_[i]; }
    bool load(archive_stream& ar, uint32_t now);
    void save(archive_stream& ar, uint32_t now) const;

  private:
    ai_group* owner_ = nullptr;
    u_vector<entry> list_;
};

class group_explosive_list {
  public:
    struct entry {
        weak_ref explosive;
        uint32_t time = 0;
    };
    virtual ~group_explosive_list() = default;
    virtual void set_owner(ai_group* g) {
        owner_ = g;
        safe_time = 0;
    }
    virtual void clear_owner() { owner_ = nullptr; }

    void add(const weak_ref& e, uint32_t margin, float radius, float weight);
    void update();
    uint32_t size() const { return list_.size(); }
    const entry& at(uint32_t i) const { return list_[i]; }
    bool load(archive_stream& ar, uint32_t now);
    void save(archive_stream& ar, uint32_t now) const;

    uint32_t safe_time = 0; // until when the group counts as under threat; 0 none

  private:
    ai_group* owner_ = nullptr;
    std::atomic<int32_t> lock_{0};
    u_vector<entry> list_;
};

class ai_group : public ref_counted {
  public:
    static constexpr uint32_t set_words = 8;
    explicit ai_group(const str_shared& name, const ai_group_world* world);
    ~ai_group() override;
    // The claim won: the components go, then the group.
    void dispose(int flags) override;

    // Creates the five components and clears the cover-group sets and the update times.
    virtual void start(ground::graph* g);
    virtual void release_components();
    virtual bool load_state(archive_stream& ar, uint16_t flags);
    virtual void save_state(archive_stream& ar);

    // Member predicates of the corpse and explosive lists.
    virtual bool member_sees(uint32_t member, const weak_ref& object) const;
    virtual bool memory_holds_alive(uint32_t member, const weak_ref& object) const;
    virtual bool member_notices(uint32_t member, const weak_ref& object) const;

    // The component factories.
    virtual group_memory* make_memory() { return new group_memory(); }
    virtual group_member_list* make_members() { return new group_member_list(); }
    virtual group_danger_list* make_dangers() { return new group_danger_list(); }
    virtual group_corpse_list* make_corpses() { return new group_corpse_list(); }
    virtual group_explosive_list* make_explosives() { return new group_explosive_list(); }

    // Every 1000 ms: the dangers that ended go. Every 200 ms: the sharing pass, then the
    // explosives and corpses pointed out to members.
    virtual void slow_update();
    virtual void fast_update();
    // A kind's own work after the timed updates, every update.
    virtual void pack_update() {}
    // The kinds' casts: a group answers its own kind with itself.
    virtual watch_group* as_watch_group() { return nullptr; }
    virtual class arahind_group* as_arahind_group() { return nullptr; }
    virtual class human_group* as_human_group() { return nullptr; }
    virtual class nosalis_group* as_nosalis_group() { return nullptr; }

    // ---- members -----------------------------------------------------------------------------
    bool add_member(ai_group_member* m) { return members && members->add(m); }
    // At once when the world allows it (the group leaving the registry with its last member),
    // else at the next registry update.
    void remove_member(ai_group_member* key);
    // Queued removals done; true when an update is due.
    bool process_pending_removals();
    void update();
    uint32_t member_count() const { return members ? members->size() : 0; }
    int32_t member_bit(const ai_group_member* m) const {
        const int32_t i = members ? members->index_of(m) : -1;
        return i < 0 ? 0 : int32_t(1u << i);
    }

    // ---- switches ----------------------------------------------------------------------------
    bool set_allow_group(uint8_t id, bool on);
    bool set_forbid_group(uint8_t id, bool on);
    // A script's change of one cover group for the squad, from any thread. The members' path
    // queries read the sets without a lock while their NPCs update side by side, so the change
    // waits for the registry's next frame step, where no member runs. allow, forbid: 0 clears,
    // 1 sets, any other value leaves the set as it is.
    void request_cover_group(uint8_t id, uint8_t allow, uint8_t forbid, const str_shared& name);
    // The waiting requests, in the order they came (the registry's frame step; tests); answers how
    // many were taken off the queue.
    uint32_t apply_cover_group_requests();
    bool obstacle_items_on(uint8_t item, bool check_members);
    bool obstacle_items_off(uint8_t item);
    bool switch_obstacle_item(ground::graph& g, uint8_t item, bool on, bool check_members);
    void create_contexts(ground::graph& g);
    void check_contexts(ground::graph& g);
    // Only the graph they were made on takes them back.
    void release_contexts(ground::graph& g);
    plat::pathkit::context* context0(const ground::graph& g) const;
    plat::pathkit::context* context1(const ground::graph& g) const;
    plat::pathkit::context* context3(const ground::graph& g) const;
    plat::pathkit::context* twin(int graph_context) const;
    plat::pathkit::obstacle_set* obstacle_set() const { return obstacle_set_; }

    const str_shared& name() const { return name_; }
    const ai_group_world& world() const { return *world_; }
    uint32_t now() const { return world_->now_ms(); }
    // The graph members stand on (the first member's map), null when it has no mesh.
    ground::graph* member_graph() const;

    group_memory* memory = nullptr;
    group_member_list* members = nullptr;
    group_danger_list* dangers = nullptr;
    group_corpse_list* corpses = nullptr;
    group_explosive_list* explosives = nullptr;

    uint32_t members_hostile = 0;
    // Set by a script: the squad may leave the places it keeps to.
    bool free_to_go = false;
    // When the squad's humans may begin each combat action again (index 0 any of them).
    human_group_rules::cooldowns action_cooldowns;
    // Where a human squad searches: the place its leading searcher was sent to cover from (set by
    // human_group alone).
    bool threat_valid = false;
    vec3f threat_pos{0.0f, 0.0f, 0.0f};
    uint32_t slow_update_time = 0, fast_update_time = 0;
    uint32_t applied_obstacle_polygons[set_words] = {};
    uint32_t obstacle_items_set[set_words] = {};
    uint32_t allow_group_set[set_words] = {};
    uint32_t forbid_group_set[set_words] = {};

    static bool bit(const uint32_t* set, uint32_t i) { return (set[i / 32] >> (i % 32)) & 1u; }
    static void put_bit(uint32_t* set, uint32_t i, bool on) {
        if (on)
            set[i / 32] |= 1u << (i % 32);
        else
            set[i / 32] &= ~(1u << (i % 32));
    }

    // The registry that lists the group (set by it), null when none does.
    ai_groups* registry = nullptr;

  private:
    const ai_group_world* world_;
    str_shared name_;
    std::atomic<int32_t> pending_lock_{0};
    u_vector<ai_group_member*> pending_removals_;
    struct cover_group_request {
        str_shared name;
        uint8_t id, allow, forbid;
    };
    u_vector<cover_group_request> pending_cover_groups_;
    ground::graph* contexts_graph_ = nullptr;
    plat::pathkit::obstacle_set* obstacle_set_ = nullptr;
    // Twins of the graph's contexts 2, 4, 3, 0, 1, in the order they are made.
    plat::pathkit::context* contexts_[5] = {};
};
