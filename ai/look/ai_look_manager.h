// ai_look_manager: what an NPC looks at, and how its head, aim and eyes turn there. Three look item
// lists (tactical: what the situation demands; random: idle glances; synthetic: what scripts
// ask), rebuilt every 500 to 1499 ms with one item chosen of the three; every frame the chosen
// item is followed (an entity's remembered or true position by nearness), weighted, and turned
// into rate-limited head, aim and eye goals within the head's limits, with a view target the eyes
// read. A far NPC (beyond 15 m of the camera, out of view, without an enemy) skips all of it.
//
// Threads: the game thread (the brain's update and the scripts); the lists lock themselves.
#pragma once

#include <atomic>
#include <cstdint>

#include "ai/groups/group_memory.h"
#include "ai/look/look_item.h"
#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"

class archive_stream;

class taskpool;

// What an interest object tells the looks: when anyone last looked at it, how far it is worth a
// glance, how long and how important, its kind and the head speed it asks for.
struct look_interest_info {
    uint32_t last_look_time = 0;
    float distance = 0.0f, importance_ms = 0.0f, speed = 1.0f;
    uint32_t duration = 0;
    uint8_t interest_type = 0;
    vec3f point{0.0f, 0.0f, 0.0f};
};

// What the look asks of its brain and NPC.
class look_owner {
  public:
    virtual uint32_t look_now() const = 0;
    virtual weak_ref look_self() const = 0;
    virtual vec3f look_position() const = 0;
    virtual vec3f look_eye_point() const = 0;
    // The body's forward (unit, y may be 0).
    virtual vec3f look_forward() const = 0;
    // Where a look ahead goes: toward the point distance further along the path being walked, or
    // forward without one.
    virtual vec3f look_ahead(float distance) const {
        (void)distance;
        return look_forward();
    }
    virtual bool look_alive() const { return true; }
    // Squared distance to the camera, and whether the NPC is in view (the cut spares it then).
    virtual float look_camera_distance_sq() const { return 0.0f; }
    virtual bool look_in_view() const { return false; }
    virtual weak_ref look_enemy() const { return weak_ref(); }
    virtual vec3f look_enemy_position() const { return look_position(); }
    // The enemy is in sight now (the brain's condition).
    virtual bool look_sees_enemy() const { return false; }
    // A valid threat with a living object, its record.
    virtual bool look_threat(memory_info& out) const {
        (void)out;
        return false;
    }
    // The merged memory of the object (seen, heard or felt) and whether it is visible now.
    virtual bool look_record(const weak_ref& o, memory_record& out) const {
        (void)o, (void)out;
        return false;
    }
    virtual bool look_visible(const weak_ref& o) const {
        (void)o;
        return false;
    }
    virtual weak_ref look_player() const { return weak_ref(); }
    virtual uint8_t look_mental_state() const { return 0; }
    // The order the tactical rules take (0, 1 or 2), given the one the tasks set.
    virtual uint8_t look_rule_order(uint8_t tactical) const { return tactical; }
    // An entity's look position (a character's eyes) and whether it lives.
    virtual vec3f look_point_of(const weak_ref& o) const = 0;
    virtual bool look_object_alive(const weak_ref& o) const { return o.is_alive(); }
    // The configuration keeps scripts' items through a change of mental state.
    virtual bool look_keeps_synthetic() const { return false; }
    // The head's limits for the animation state: up, down, left, right (radians).
    virtual void look_head_limits(float& up, float& down, float& left, float& right) const {
        up = down = 0.7f;
        left = right = 1.2f;
    }
    virtual void look_target_changed(const weak_ref& o) { (void)o; }
    // The look took a new point (no entity) to turn to.
    virtual void look_point_taken(const vec3f& p) { (void)p; }
    // The nearby objects worth a glance: the pool their query runs on (null: at once, here), and
    // the query itself (any thread): the interest objects within the box round the centre that no
    // creature holds.
    virtual taskpool* look_tasks() const { return nullptr; }
    virtual void look_collect(const vec3f& centre, float half_extent, const weak_ref& self,
                              u_vector<weak_ref>& out) const {
        (void)centre, (void)half_extent, (void)self, (void)out;
    }
    // An interest object's descriptor and where it is looked at (its top centre); false for none.
    virtual bool look_interest(const weak_ref& o, look_interest_info& out) const {
        (void)o, (void)out;
        return false;
    }
    // Anyone started looking at the object now (nobody looks again for 8.5 s).
    virtual void look_mark_looked(const weak_ref& o, uint32_t now) { (void)o, (void)now; }
    // The NPC's sight has the object in line of sight.
    virtual bool look_in_sight(const weak_ref& o) const {
        (void)o;
        return false;
    }
    // The movement goal has waypoints to walk.
    virtual bool look_on_path() const { return false; }
    // The point `distance` metres along the goal's path from the NPC; false without a path or
    // when the path ends sooner.
    virtual bool look_path_point(float distance, vec3f& out) const {
        (void)distance, (void)out;
        return false;
    }
    // How far along its path the NPC looks ahead (metres).
    virtual float look_path_lookahead() const { return 0.0f; }
    // The model has eyes to turn (its "loc_eye_left" locator).
    virtual bool look_has_eyes() const { return true; }
    // The world places of the look-at-me locators ("loc_look_at_me_0" to "_4") the NPC's model
    // has: their count.
    virtual uint32_t look_me_points(vec3f (&out)[5]) const {
        (void)out;
        return 0;
    }

  protected:
    ~look_owner() = default;
};

enum aim_mode : uint8_t { aim_none = 0, aim_upper_body = 1, aim_head = 2, aim_full_body = 3, aim_eyes = 4 };
enum einterest_mode : uint8_t { interest_none = 0, interest_auto = 1, interest_object = 2 };
enum eyes_speed : uint8_t { eyes_default = 0, eyes_slow = 1, eyes_still = 2 };

// What "actions/action_set_interest" hands over.
struct set_interest_params {
    uint8_t mode = interest_auto, aim = aim_head, eyes = eyes_default;
    weak_ref object;
    uint32_t duration = 0, ignore_angle_timeout = 0;
    float speed_coef = 1.0f, max_angle_deg = 0.0f, clamp_angle_deg = 0.0f, look_probability = 1.0f;
};

// pitch, yaw (radians).
struct look_angles {
    float pitch = 0.0f, yaw = 0.0f;
};

class ai_look_manager {
  public:
    explicit ai_look_manager(look_owner* owner) : owner_(owner) {}
    ~ai_look_manager() { detach(); }
    ai_look_manager(const ai_look_manager&) = delete;
    ai_look_manager& operator=(const ai_look_manager&) = delete;

    // The owner's fresh start: goals neutral, head aim mode, no flags (the lists stay).
    void bind();
    // The due times back to now; a queued query goes and a running one is waited for.
    void detach();
    // Every 3.5 to 4.5 s: the nearby objects worth a glance, gathered on the pool into an array
    // of the query's own, swapped in once complete.
    void start_heavy_update();
    // The idle glance at the most important nearby object in front of the eyes.
    bool pick_candidate(look_item& r, weak_ref& t);
    // A nearby object may take a glance: not looked at by anyone for 8.5 s, within its distance,
    // not in the list already, and in sight.
    bool accept_candidate(const weak_ref& c, const look_item_list& destination, vec3f& point, float& d2,
                          look_interest_info& info) const;
    u_vector<weak_ref> candidates;
    void update(uint32_t dt);
    // A dead NPC's head, aim and eyes return to neutral at a turn a second.
    void relax(uint32_t dt);
    void clear_for_mental_state();
    // The chosen item's turn speed (rad/s), when it has one.
    bool current_turn_speed(float& out) const;
    void vs_set_interest(const set_interest_params& p, const delegate& on_reached, const delegate& on_end);
    void clear_all();
    // The light update's rebuild and choice.
    void build_tactical(uint32_t duration);
    void build_random(uint32_t duration);
    uint32_t choose_look_item() const;
    bool io_state(archive_stream& ar);

    // Nearness of an entity target at squared distance d2: 1 within 0.5 m, 0 from 6 m.
    static float nearness(float d2);
    // The head target clamped to the ellipse of the limits, then to the limits.
    static void ellipse_clamp(float& pitch, float& yaw, float up, float down, float left, float right);

    vec4f view_target{0.0f, 0.0f, 0.0f, 0.0f};
    look_item_list tactical, random, synthetic;
    uint32_t light_update = 0, heavy_update = 0;
    weak_ref look_target;
    look_angles goal_head, goal_aim, goal_aim_corr, eyes;
    float goal_speed_coef = 0.5f, eyes_speed_coef = 1.0f;
    uint8_t aim = aim_head;
    int32_t look_target_idx = -1;
    float yaw_unwrap = 0.0f;
    float interest_none_speed = -1.0f, interest_none_eyes_speed = -1.0f;
    uint8_t flags = 0; // 1 look suspended, 2 interest mode None
    // Who last set the look's mode, for the logs (a static text).
    const char* reason = "";
    uint8_t tactical_mode = 0;
    vec3f last_look_dir{0.0f, 0.0f, 0.0f};
    uint32_t last_look_change = 0, ignore_angle_timeout = 0, ignore_angle_timer = 0;
    // What the updates did, for the owner's logs and the tests.
    uint32_t light_updates = 0, updates_run = 0;

  private:
    static void candidate_task(void* self);
    void take_candidates();
    // The query's own array and its centre; query_state 0 idle, 1 queued or running, 2 complete.
    u_vector<weak_ref> gathered_;
    vec3f query_centre_{0.0f, 0.0f, 0.0f};
    weak_ref query_self_;
    std::atomic<uint32_t> query_state_{0};
    vec4f told_point_{3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 0.0f};
    taskpool* query_pool_ = nullptr;
    bool look_rules(look_item& request, weak_ref& target);
    bool try_enemy(look_item& r, weak_ref& t);
    bool try_threat(look_item& r, weak_ref& t, bool strict);
    bool try_player(look_item& r, weak_ref& t);
    // The nearest crate-like object (interest type 6) to search by while alarmed and walking.
    bool search_target(look_item& r, weak_ref& t);
    // The point ahead along the path, raised to the eyes.
    bool point_along_path(look_item& r, weak_ref& t);
    // The idle glance: ahead, a nearby object or a point along the path.
    bool random_rule(look_item& r, weak_ref& t);
    bool make_target(look_item& r, weak_ref& t, const weak_ref& o, const vec3f& point, bool use_entity);
    void head_goals(uint32_t dt, const vec3f& dir, float k, bool neutral, float limit);
    bool item_at(uint32_t i, look_item& out, uint8_t& list) const;
    look_owner* owner_;
};
