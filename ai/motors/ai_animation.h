// ai_animation: the movement controller every brain embeds. It turns a move_request into a
// movement goal with a path of waypoints found on the AI map, then once a frame drives the NPC's
// current motor from waypoint to waypoint until the goal is reached or the movement fails; failures
// reach the brain with a short reason ("no route", "no route illegal", "move/pathfind failed",
// "cannot rebuild failed path: ..."). A failed build may be retried for the rebuild maximum (ms)
// every rebuild delay before it gives up. At most 16 motor steps run per update, and paths are
// searched only on goal changes, rebuilds and re-plans.
//
// Threads: runs on the thread that updates its brain; nothing here takes a lock. The blocker is
// the one field another thread writes (the kit's query callback): it is read and written whole under
// its own lock.
#pragma once

#include <cstdint>
#include <vector>

#include "ai/motors/movement_goal.h"
#include "core/math/quaternion.h"
#include "core/threading/spin_lock.h"

class archive_stream;
class base_brain_unit;
struct delegate;
struct cover_record;
struct cover_link_record;
class cover_manager;
class ai_npc;

// What a caller asks the controller for.
struct move_request {
    enum : uint32_t {
        none = 0,
        target = 1,
        enemy = 2,
        patrol = 3,
        point = 4,
        via_covers = 5,
        cover_to_cover = 6,
        alert_cover = 7,
        alert_search = 8,
        walkaround = 9,
    };
    static constexpr float unset = 3.402823466e+38f;
    uint32_t type = none;
    vec4f position{unset, unset, unset, unset};
    map_position node{0, 0, -1};
    str_shared action;
    float tolerance = -1.0f; // -2 the NPC's box depth, -1 the brain's default
    float neighborhood = 0.0f;
    weak_ref target0, target1;
    // What the targets are: entity links (8) or cover links (9).
    uint8_t target0_kind = 8, target1_kind = 8;
    // The cover walk's second target: 100 x its radius in metres + its number of covers.
    float number = 0.0f;

    bool has_position() const {
        return !(position.x == unset && position.y == unset && position.z == unset && position.w == unset);
    }
    // A point request (type 4); the action handle moves into the request and the caller's is emptied.
    static move_request make(const vec4f& position, const map_position& node, str_shared& action,
                             float tolerance, const weak_ref& target0);
    void release();
};

// The pose a position source, a rotation source and an attach value give: the sources are live
// entity (8) or cover (9) links; the attach value's first 16-bit field
// (kinds 10, 12, 13) packs the options: bit 2 ignores the rotation, bit 3 turns it half round,
// bits 4-15 limit the position to d x 10 / 4095 m from the rotation source. False when neither
// source is live; with skip only the two flags are answered.
bool pose_from_sources(const ai_npc& npc, const vs_value& position, const vs_value& rotation,
                       const vs_value& attach, bool skip, matrix& out, bool& has_position,
                       bool& has_rotation);

// The controller's ideal placement: where and how the NPC is to stand.
struct p2p_placement {
    enum : uint32_t {
        has_position = 0x1,
        has_rotation = 0x2,
        from_current = 0x4,
        blend = 0x8,
        no_blend = 0x10,
        skip_pose = 0x40,
        applied = 0x400,
        computed = 0x20 | 0x80 | 0x100 | 0x200 | 0x800,
    };
    uint32_t flags = 0;
    vec4f position{0.0f, 0.0f, 0.0f, 0.0f};
    quatf rotation{0.0f, 0.0f, 0.0f, 1.0f};
    float weight = 0.0f;
    quatf start_rotation{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f start_position{0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t start_time = 0;
    matrix target;
    float value1 = 0.0f, value2 = 0.0f;
};

// A value driven toward a target: snapped within 0.001, else moved by the rate's fraction of the
// difference (the whole difference for a rate above 1).
float approach_value(float current, float target, float rate);
// A value moved toward a target by speed x dt, reaching it exactly when closer.
float step_value(float current, float target, float speed, float dt);

class ai_animation {
  public:
    enum : uint32_t {
        keep_state = 1u << 0,
        forget_targets = 1u << 1,
        no_report = 1u << 2,
        search_bit3 = 1u << 3,
        search_bit4 = 1u << 4,
        compute_enemy_node = 1u << 5,
        alert_swap = 1u << 6,
        alert_mark = 1u << 7,
        no_reclip = 1u << 8,
    };
    enum : uint8_t { walk = 0, jump = 2, no_movement = 3 };
    static constexpr uint32_t max_steps = 16;
    static constexpr uint32_t clip_stale_ms = 110;
    static constexpr float reach_slack = 0.0625f;
    static constexpr float arrival_margin = 0.1f;
    static constexpr float stopping_tolerance = 0.375f;

    explicit ai_animation(base_brain_unit* brain) : brain_(brain) {}
    ~ai_animation();
    ai_animation(const ai_animation&) = delete;
    ai_animation& operator=(const ai_animation&) = delete;

    // ---- life ------------------------------------------------------------------------------------
    // Binds the NPC, makes the brain's motors (the primary current) and starts with no movement.
    void attach(ai_npc* npc);
    void detach();
    ai_npc* npc() const { return npc_; }

    // ---- goals -----------------------------------------------------------------------------------
    bool set_goal(const move_request& r, uint32_t flags);
    void prepare_goal(const move_request& r, uint32_t flags);
    bool build_path();
    bool build_with_retry(bool report);
    void rebuild_path(bool report);
    bool move_goal_to(const vec4f& position, const map_position& node);
    void reset_path_state(bool reclip);
    void fail(bool report_no_route);
    void fail_with(const char* text, bool report_no_route);
    void stop(bool keep);
    void finish_path(uint32_t how);
    void clear_path(bool drop_clip, bool drop_script);
    bool can_interrupt() const;

    // ---- the frame -------------------------------------------------------------------------------
    void update(uint32_t dt);
    // True when the goal was reached in this call.
    bool move_update(uint32_t dt);

    // ---- following waypoints -----------------------------------------------------------------------
    int32_t walk_step(bool use_step_speed);
    int32_t move_step_for(move_step& r);
    bool arrival_check(int32_t& state);
    bool reach_check(const vec4f& position, float slack, bool check_current, bool check_next);
    void do_move_update_waypoint(int32_t& state, uint32_t how);
    void make_step(const waypoint& wp, const waypoint& target, float speed, move_step& r);
    uint32_t clip(float lookahead_time);
    void reclip(float lookahead_time);
    void drop_clip();
    bool replan_to_waypoint(bool with_groups);
    bool stopping_path();
    uint8_t next_movement_type() const;
    int32_t set_movement_type(uint8_t type);

    // ---- the obstacle check ---------------------------------------------------------------------------
    // Before a walking step: a blocker the NPC reported, or the map ahead, fill the request's
    // avoidance; the state is returned when the brain takes the blocking, else 0. The far look (a
    // second ahead) runs on frames shorter than 0.75 s and, once free, waits 500 to 1499 ms unless
    // the target or direction changes.
    int32_t avoidance_check(move_step& r, float t);
    void avoidance_fill(move_step& r, float t);
    int32_t find_obstacle(move_step& r, float t);
    bool trace_with_dynamic(const map_position& node, const vec3f& point, vec3f& end, weak_ref& entity);
    uint32_t next_avoidance_time = 0;
    vec4f last_avoidance_pos{0.0f, 0.0f, 0.0f, 0.0f}, last_avoidance_dir{0.0f, 0.0f, 0.0f, 0.0f};

    // ---- path requests and map queries -----------------------------------------------------------
    // Each sets a point goal (type 4) when it finds its destination; a failure leaves the goal.
    bool move_to_node(float tolerance, const map_position& node, const weak_ref& target);
    // To the object's map node (none: the walk fails).
    bool move_to_object_node(float tolerance, const weak_ref& object, const weak_ref& target);
    // To within a random distance in [min, max] of the object (empty: the NPC itself).
    bool move_within(const weak_ref& object, float min, float max);
    bool move_near(const vec4f& center, const vec4f& direction, float distance, float min,
                   const weak_ref& target);
    bool move_in_sector(const vec4f& center, const map_position& node, float min, float max,
                        const vec4f& direction, float angle, const weak_ref& target, bool fallback);
    // Away from position, between min and max, off the threat side and 2 m or more from the NPC.
    bool move_away(const vec4f& position, const map_position& node, float min, float max, float angle,
                   const weak_ref& target, const vec4f& threat);
    // A reachable point on the map: traced from the NPC toward center + direction x distance (or
    // min + 0.5 when that fails), within 1 m of the center's height, free, and unless accept_any
    // farther than sqrt(min^2 + 1) from the center.
    bool random_point_test(const vec4f& center, vec4f& out, map_position& node, const vec4f& direction,
                           float distance, float min, bool accept_any);
    // A free point beside an object standing at center, traced from the object's own place (found
    // from the NPC's along the map) toward center + direction x distance, within 1 m of the
    // center's height: where a push sends the object. Traced from the NPC instead, a wall beside the
    // object stops the line at the NPC's side and the object would be sent back into its way.
    bool point_beside(const vec4f& center, vec4f& out, map_position& node, const vec4f& direction,
                      float distance);
    bool random_point_in_sector(const vec4f& center, vec4f& out, map_position& node, float min, float max,
                                const vec4f& direction, float angle);
    bool line_free_to_node(const map_position& node);
    bool line_free_to_point(const vec3f& point, map_position& node);
    bool trace_from(const map_position& node, const vec3f& point, map_position& out);
    bool probe_to_point(const vec3f& point, map_position& out);
    bool height_matches(const vec4f& point, const map_position& node) const;
    // The obstruction test: the destination gets a usable, unobstructed map node.
    bool resolve_on_map(const vec3f& point, map_position& node, const char* name);
    bool use_path(waypoint_path&& path, const weak_ref& target);

    // ---- path builders -----------------------------------------------------------------------------
    bool path_to_goal_point(const char* name);
    bool build_patrol_path();
    bool finish_built_path(waypoint_path&& path);
    // Through cover A (target 0) and cover B (target 1) to the goal point: all three legs or none.
    bool build_via_covers();
    // The alarm's chain of covers from target 1 to target 0 (swapped by alert_swap), each held on
    // the way; an owned or resting cover ends the chain.
    bool build_alert_cover_path();
    // A walk over the move links from the first cover (target 0): target 1 holds 100 x D + N, at
    // most N covers, stopping at the first one D metres or more from the first.
    bool build_walkaround_path();
    // Behind the leader (target 0): a leg to each of the leader's waypoints from its next one to
    // its goal end, each shifted by the brain's follower offset for the leader's leg there (the
    // point itself when the shifted one is off the map), read under the leader's owner lock.
    bool build_alert_search_path();

    // ---- cover jumps ---------------------------------------------------------------------------------
    // The chain of move links from one cover to the other into the jump script: 0 planned, 3 no
    // chain (with fallback, a second search without the squad's cover groups).
    int32_t plan_jumps(cover_record* from, cover_record* to, bool allow_fallback);
    bool plan_cover_to_cover(cover_record* from, cover_record* to);
    // Plans on from the link in progress, which stays last.
    void replan_jumps(cover_record* to);
    // From the link in progress toward the end, the first that reaches a cover with a path-finding
    // point or may be cut becomes the script's end; cover is set to where it leads.
    void trim_jump_script(cover_record*& cover);
    // The link in progress; last: it is the final one of a short goal, and then whether the
    // brain's enemy stands within its destination cover's radius.
    const cover_link_record* current_jump_link(bool& last, bool& enemy_near) const;
    bool jump_target_position(vec3f& out) const;
    bool script_reaches_group(uint8_t group, bool& last) const;
    // The covers of the link under way, held for the NPC while it makes it.
    void lock_from_cover(const cover_link_record& l);
    void lock_to_cover(const cover_link_record& l);
    void unlock_from_cover();
    void unlock_to_cover();
    bool script_interruptible() const;
    // Goal type 6: one jump waypoint at the destination cover, its script planned.
    bool build_cover_jump_path();
    // A jump waypoint's step: the link in progress made toward its cover with both covers held,
    // then the next; the waypoint is done with the last (state as the waypoint step's).
    int32_t jump_step();
    // A flier's link point that names no link: she flies the straight line to it at her speed (at
    // least a metre a second) and the point is done on arrival (state as the waypoint step's).
    int32_t fly_step();
    cover_manager* level_covers() const;
    // The jump script's link at i (the last element is the link in progress), null past it.
    const cover_link_record* jump_link(size_t i) const;
    cover_lock from_cover_lock, to_cover_lock;
    bool jump_link_started = false;
    uint32_t jumps_started = 0;

    // ---- motors ------------------------------------------------------------------------------------
    void use_primary_motor() { use_motor(primary_); }
    void use_secondary_motor() { use_motor(secondary_); }
    ai_motor* current_motor() const { return current_; }
    ai_motor* primary_motor() const { return primary_; }
    ai_motor* secondary_motor() const { return secondary_; }
    // The search limits the path searches ask for: "sabort", "cabort", "dabort".
    static search_limits current_search_limits();

    // ---- animation parameters ------------------------------------------------------------------------
    // The parameters the controller drives, looked up by name in the NPC's graph once it has its
    // parameters after the NPC is bound, and again when their count changes (0xFFFF when the graph
    // lacks one); then aim and look face ahead and the cover distances stand at their 20 m clamp.
    // Every setter is silent for a missing parameter and every getter answers 0 for it. Angles are
    // kept in degrees.
    enum anim_param : uint8_t {
        p_aim_yaw,
        p_aim_pitch,
        p_look_yaw,
        p_look_pitch,
        p_enemy_dist_static,
        p_enemy_dist_dynamic,
        p_enemy_yaw,
        p_enemy_yaw_dynamic,
        p_cover_to_enemy_yaw,
        p_cover_to_enemy_pitch,
        p_me_to_cover_yaw,
        p_cover_travel_dist,
        p_cover_to_me_dist,
        p_cover_to_me_dist_entering,
        p_default_pos,
        p_default_rot,
        p_default_attp,
        p_head_yaw,
        p_head_pitch,
        p_head_roll,
        p_eye_yaw,
        p_eye_pitch,
        p_cover_pose,
        p_cover_to_path_yaw,
        p_crouch,
        p_inside_cover,
        p_cc_lean,
        p_step,
        p_weapon_type,
        p_move_speed,
        p_move_yaw,
        anim_param_count
    };
    uint16_t anim_param_index(anim_param p);
    // The approach rule on one float parameter; false only for a missing one.
    bool approach_anim_param(uint16_t index, float target, float rate);
    // The angle approach (radians) on one float parameter.
    void approach_angle_param(uint16_t index, float target, float speed, float dt);
    bool set_anim_param_by_name(const char* name, float value);
    // Once per brain update that carries a motion record, after the controller's own update: the
    // graph's "move_speed" approaches the speed by ten times the frame time, its "move_yaw" turns
    // toward the yaw (radians) at most 4 pi rad/s.
    void update_move_params(float speed, float yaw);
    // ---- root motion -----------------------------------------------------------------------------
    // Moves the NPC by its animation's root motion for dt_ms. flags: 0x1 keep the velocity as the
    // current one, 0x2 turn the motor toward the travel, 0x4 set the motor's speed, 0x8 mark the
    // sample applied. A planned step gets its landing from the current motor first. False when
    // nothing moved (no root motion, attached to a parent, a step held by the graph).
    bool auto_movement(uint32_t dt_ms, const weak_ref& target, move_step* request, uint32_t flags);
    // m/s of the root motion over dt seconds; 0 attached to a parent or without root motion.
    float root_motion_speed(float dt);
    float root_speed();
    float move_facing_value() const;
    // The motor's unit direction to the point distance further along the path than the next point.
    vec4f look_ahead_direction(float distance) const;
    // Kind 1 "drezina_pump", 2 "drezina_pump_ne_gonka"; any other kind plays nothing.
    bool play_pump_state(uint32_t kind, const delegate& blend_started, const delegate& started,
                         const delegate& finished);
    // The last time a planned step was bent toward its targets, plus 100 ms.
    uint32_t warp_time = 0;

    // ---- motions by name ------------------------------------------------------------------------
    // A motion request (motion id, option's low byte, mode, started, extra value) written into the
    // graph's parameter of that body part; unless keep_state, the brain's animation state becomes
    // "do_not_disturb" (after the restart call with restart). An empty name asks for no motion; a
    // name that resolves to nothing, a dead NPC that no longer animates or a part the graph lacks
    // (after the "default" retry with try_default_part) fails.
    bool play_motion(const str_shared& motion, const str_shared& part, bool keep_state, uint16_t option,
                     uint8_t mode, bool try_default_part, bool restart, float value);
    // The same for a resolved id; an id of 0xFFFF with name_given fails at once. name is for the
    // retry's line only.
    bool play_motion_id(uint16_t id, bool name_given, const str_shared& part, bool keep_state,
                        uint16_t option, uint8_t mode, bool try_default_part, bool restart, float value,
                        const str_shared& name = str_shared());
    // A cover motion on the "default" part: started 0, no extra value.
    bool play_cover_motion(const str_shared& motion, uint8_t mode, uint16_t option);
    // The "default" part holds no motion still to be taken: the graph took it, or none was asked.
    bool is_idle_request() const;
    // The sequence player plays the named request: true at once with no live sequence or an owner
    // neither alive nor dying, and for the request already played unless forced; else the request
    // starts (the clipped stretch dropped first unless it is the walk of a single-player game), and
    // a refusal goes to the development messages as "![<npc>] cannot match request [<name>]" and
    // answers false. The turn rate follows an accepted request.
    bool match_request(const str_shared& name, bool force);
    // The state the last accepted request named is still on its way in the NPC's graph.
    bool request_on_way() const;
    str_shared last_request;
    // A turn may be asked: the state is not "turn", or the sequence is idle.
    bool is_turn_request() const;
    // The yaw the motor turns toward and why.
    void set_turn(float yaw, const char* reason) {
        target_yaw = yaw;
        turn_reason = reason;
    }
    // Motions played by name (counted for the console's reports and tests).
    uint32_t motions_played = 0;
    // A copy of the slot (empty when absent).
    vs_value anim_param_value(uint16_t index) const;
    float anim_param_float(uint16_t index) const;
    // Metres: the enemy's distances clamped to [0, 10]; yaws as given.
    void set_enemy_params(float static_distance, float dynamic_distance, float yaw, float dynamic_yaw);
    // Radians in; distances clamped to [0, 20].
    void set_cover_params(float enemy_yaw, float enemy_pitch, float me_to_cover_yaw, float travel,
                          float distance, float entering);
    // A weight other than 1 blends the new angles (radians) with the stored ones.
    void set_aim(float yaw, float pitch, float weight);
    void aim_angles(float& yaw, float& pitch);
    void cover_distances(float& travel, float& distance, float& entering);
    // The pose the graph pins the NPC to: "default_pos", "default_rot" and "default_attp".
    void set_head_angles(float yaw, float pitch, float roll);
    void head_angles(float& yaw, float& pitch, float& roll);
    void set_eye_angles(float yaw, float pitch);
    void eye_angles(float& yaw, float& pitch);
    void set_cover_pose(float pose);
    float cover_pose();
    void set_cover_to_path_yaw(float radians);
    // "crouch" and "inside_cover" as 1 or 0.
    void set_posture(bool crouch, bool inside_cover);
    bool is_crouched();
    // "cc_lean" toward the target: nothing within 0.001; rate_out while the lean grows, rate_in
    // while it shrinks, clamped to [0.001, 1].
    void approach_lean(float target, float rate_out, float rate_in);
    void set_step(float value);
    void set_weapon_type(float value);
    void set_default_pose(const vs_value& position, const vs_value& attach);
    void set_default_pose3(const vs_value& position, const vs_value& rotation, const vs_value& attach);
    void clear_default_pose();
    // The pose computed into a placement of its own (default) or into the ideal placement, and the
    // NPC snapped onto it when it stands 0.316 m or more away.
    void place_default_pose(const vs_value& position, const vs_value& rotation, const vs_value& attach);
    void place_ideal_pose(const vs_value& position, const vs_value& rotation, const vs_value& attach);
    void set_ideal_from_matrix(const matrix& m, bool from_current, bool blend, bool no_rotation, float value1,
                               float value2);
    // A point-to-point move toward the target transform with its position at the point, started
    // from where the NPC stands (from_current) and blended or not; aligned moves keep the NPC's own
    // rotation. The two times are handed on as the placement's values.
    void set_p2p_move_ideal(const matrix& target, const vec3f& point, bool from_current, bool blend,
                            bool align, float time1, float time2);
    // The end of a move toward the pose: the default pose placed afresh, the point-to-point one into
    // the ideal placement; either snaps the NPC when it stands off it.
    void finish_move_ideal(const vs_value& position, const vs_value& rotation, const vs_value& attach);
    void finish_p2p_move_ideal(const vs_value& position, const vs_value& rotation, const vs_value& attach);
    p2p_placement ideal;

    // ---- saved state ---------------------------------------------------------------------------------
    // The controller's dynamic state; a state that does not read back whole leaves the controller
    // idle (goal type 0, no path) and answers false.
    bool load_state(archive_stream& ar);
    void save_state(archive_stream& ar);

    // The one field the kit's query callback writes from another thread.
    void report_blocker(weak_link* cell);
    weak_ref blocker() const;
    void clear_blocker();

    movement_goal goal;
    uint8_t movement_type = no_movement;
    uint32_t time_clipped = 0xFFFFFFFFu;
    waypoint_path clipped;
    str_shared prev_movement_action, prev_arrival_action;
    uint32_t nav_failures = 0, last_nav_failure_time = 0xFFFFFFFFu;
    uint32_t rebuild_max = 0, rebuild_deadline = 0, next_rebuild_time = 0, rebuild_delay = 0;
    float frame_time = 0.0f;
    vec4f cur_vel{0.0f, 0.0f, 0.0f, 0.0f};
    float speed_average = 0.0f, speed_distance = 0.0f;
    uint32_t speed_time = 0;
    bool attack_mode = false;
    float target_yaw = 0.0f;
    const char* turn_reason = nullptr;
    float yaw_speed = 0.0f;
    uint32_t animmove_mode = 0;
    // A path part turns the body to its route before setting off: while the brain turns, the
    // movement stands rather than walking the route (which would cut the turn short).
    bool turn_motion = false;
    bool updated_yaw = false;
    // Cover jumps still to make (link indices); empty while no jump is planned.
    std::vector<uint16_t> jump_script;
    // The link plan: the hops still to make, each from a cover to a cover, the current one last.
    struct link_hop {
        weak_ref from, to;
    };
    std::vector<link_hop> link_plan;
    // Plans the hop along the cover link and asks the NPC to jump it. 0 planned, -3 the link or
    // one of its covers is gone.
    int32_t jump_link(uint16_t link, uint32_t flags);
    int32_t jump_between(const weak_ref& from, const weak_ref& to, uint32_t flags);

  private:
    void use_motor(ai_motor* m);
    bool path_start(vec4f& position, map_position& node, bool& jump_pending);
    void idle_update();
    void fail_reason(const char* reason);
    uint32_t now() const;
    const char* npc_name() const;
    vec4f npc_position() const;
    float default_tolerance() const;
    bool leg(const vec4f& from, const map_position& from_node, const vec3f& to, waypoint_path& out);
    // A ground path from a place to a node, goal end first, without the start point (the NPC
    // stands there) unless it is all.
    bool ground_leg(const vec4f& from, const map_position& from_node, const map_position& to,
                    waypoint_path& out);
    // The cover paths' shared steps: the start on the map, one leg to a cover held in its end
    // point's second lock, and the route handed to the goal.
    bool cover_route_start(map_position& node);
    bool cover_leg(waypoint_path& route, map_position& node, cover_record& c, uint16_t delay, bool hold);
    bool finish_cover_route(waypoint_path&& route);
    bool cover_taken(const cover_record& c) const;
    void lock_cover(cover_lock& lock, cover_record* c);

    base_brain_unit* brain_;
    ai_npc* npc_ = nullptr;
    ai_motor* current_ = nullptr;
    ai_motor* primary_ = nullptr;
    ai_motor* secondary_ = nullptr;
    void set_param(anim_param p, float value);
    void init_anim_params();
    void place_pose(p2p_placement& r, const vs_value& position, const vs_value& rotation,
                    const vs_value& attach);
    uint16_t params_[anim_param_count];
    bool params_known_ = false;
    uint32_t params_seen_ = 0; // the graph's parameter count they were looked up for
    mutable spin_lock blocker_lock_;
    weak_ref blocker_;
};
