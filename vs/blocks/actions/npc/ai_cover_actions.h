// The AI and cover actions: escape to a cover and return, lead and follow, force a state, lock and
// stop melee attacks, slow down, lock a cover, stand as an obstacle, face the enemy, set a cover's
// type, flags and links, free a character and steer a weapon's laser.
//
// The blocks hold, load, save and clone their members here; the AI tasks they start copy the lead
// and follow records. What a block does to a character belongs to the AI's side. Game thread only.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/object_links.h"
#include "vs/blocks/actions/npc/npc_action_io.h"
#include "vs/blocks/actions/npc/npc_orders.h"
#include "vs/blocks/npc_state_request.h"
#include "vs/u_vs_core/vs_npc_target.h"

// How a leader takes its follower along: the follower and three points, flags and the distance
// ranges. A loaded maximum below its minimum is raised to it; a value that is no finite number
// keeps what the record held.
struct lead_params {
    lead_params() = default;
    lead_params(const lead_params&) = delete;
    ~lead_params();
    // Shares the source's links (dropping the ones held) and takes its values.
    void copy_from(const lead_params& o);
    // The keys in their stored order, by the archive's direction.
    void io_props(archive_stream& ar);

    uobject_link follower;
    uobject_link goal_point;
    uobject_link next_point;
    uobject_link wait_point;
    uint32_t flags = 10;
    float wait_distance_min = 0.0f, wait_distance_max = 0.0f;
    float lead_distance_min = 5.0f, lead_distance_max = 7.0f;
    float retrieve_distance_min = 8.0f, retrieve_distance_max = 10.0f;
    float success_distance = 8.0f;
    float max_distance = 120.0f;
};

// How a follower keeps to its leader. The follow and near maxima stay 0.001 above their minimum,
// the near delay's maximum 1 ms above its minimum.
struct follow_params {
    static constexpr float min_range = 0.001f;
    static constexpr uint32_t min_delay_range = 1;
    follow_params() = default;
    follow_params(const follow_params&) = delete;
    ~follow_params();
    void copy_from(const follow_params& o);
    void io_props(archive_stream& ar);

    uobject_link leader;
    uobject_link wait_point;
    uint32_t flags = 0xFFFFFFFF;
    float follow_distance_min = 3.0f, follow_distance_max = 5.0f;
    float near_distance_min = 1.0f, near_distance_max = 2.0f;
    uint32_t near_delay_min = 5000, near_delay_max = 10000;
    float far_distance_min = 8.0f, far_distance_max = 10.0f;
    float max_distance = 120.0f;
};

// The lead task's marker test: true exactly when the marker is set (radius not -1), the linked
// entity lives and lies farther than the radius from the marker's point (its first three values).
bool lead_marker_passed(const vec4f& point, float radius, uobject_link& entity);

class action_cover_escape final : public action {
  public:
    static constexpr float min_range = 0.001f;
    action_cover_escape();
    ~action_cover_escape() override;
    void queue_activate() override { on_activate(); }
    // "activate", "force_out".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "target", "finish", "esc_sel", "ret_sel", "reached", "failed", "->escape", "->return".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_cover_escape);
    // A waiting routine's NPCs come out of their cover sooner; nothing fires.
    void on_force_out();
    // Only a live NPC runs the routine: any other target is refused with a line. An NPC already
    // running it keeps its routine.
    void activate_target(const weak_ref& entity) override;
    // The routine's reports: the way out, the cover reached, the way back. A failure first takes
    // the routine from every target still running it, then fires "failed".
    void on_failed();
    void on_escape_cover() { to_escape.signal(); }
    void on_reached_cover() { reached.signal(); }
    void on_return_cover() { to_return.signal(); }

    // A cover search's distance band and cover type in one number: min(trunc(min), 999) x 1e6 +
    // min(trunc(max), 999) x 1e3 + min(type, 999).
    static uint32_t packed_query(float min, float max, uint32_t type);
    static constexpr uint32_t routine_parts = 25;
    // The routine for one NPC, its waits and its anger drawn now from the engine's random step;
    // arrival: the brain's distance for "arrival_type".
    void build_routine(vs_routine_part (&out)[routine_parts], float arrival);
    // The evaluator name of the cover chooser block linked to the pin; none when no chooser is.
    str_shared chooser_of(const pin_output& pin);

    // An unlinked block's routines run on without calling it.
    void stop() override;

    delegate force_out_input;
    // The NPCs that took the routine: a block that goes takes its calls back from them first.
    npc_orders::served_list served;
    pin_output esc_sel, ret_sel, reached, failed, to_escape, to_return;
    float escape_min_dist = 1.0f, escape_max_dist = 10.0f;
    uint32_t escape_cover_type = 3;
    uint32_t escape_cover_wait_min = 4000, escape_cover_wait_max = 6000;
    bool escape_play_cover_path = false;
    float return_min_dist = 1.0f, return_max_dist = 20.0f;
    uint32_t return_cover_type = 4;
    uint32_t return_lock_min = 8000, return_lock_max = 10000;
    uint32_t angry_on_return_min = 2000, angry_on_return_max = 4000;
    bool return_play_cover_path = false;
    uint8_t movement_type = 255;
    uint8_t arrival_type = 255;
};

class action_ai_lead final : public action, public vs_escort_block {
  public:
    action_ai_lead();
    ~action_ai_lead() override;
    void queue_activate() override { on_activate(); }
    // "activate", "deactivate", "soft deactivate", "wait for", "resume leading", "ignore combat
    // on", "ignore combat off".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "target", "finish", "wait", "succeed", "follower lost", "follower found", "follower".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_ai_lead& o);
    // "wait", "succeed", "follower lost", "follower found".
    delegate escort_output(const char* name) override;
    delegate escort_finish() override;
    // The inputs go to the lead tasks that serve this block.
    void on_soft_deactivate() { tell(vs_npc_target::escort_soft_stop); }
    void on_wait_for() { tell(vs_npc_target::escort_wait_for); }
    void on_resume() { tell(vs_npc_target::escort_resume); }
    void on_combat_on() { tell(vs_npc_target::escort_combat_on); }
    void on_combat_off() { tell(vs_npc_target::escort_combat_off); }
    void tell(vs_npc_target::escort_input what);
    // The first entity through "follower" replaces the record's; the NPC's lead task serves this
    // block until it is deactivated or goes.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    // An unlinked block stops the leads that serve it.
    void stop() override;

    lead_params params;
    // The NPCs this block set leading: a block that goes stops their leads first, so that no
    // task keeps reporting to it.
    u_vector<weak_ref> served;
    pin_output follower;
    delegate soft_deactivate_input, wait_for_input, resume_input, ignore_combat_on_input,
        ignore_combat_off_input;
    pin_output wait, succeed, follower_lost, follower_found;
};

class action_ai_follow final : public action, public vs_escort_block {
  public:
    action_ai_follow();
    ~action_ai_follow() override;
    void queue_activate() override { on_activate(); }
    // "activate", "deactivate", "soft deactivate", "wait for", "resume following", "ignore combat
    // on", "ignore combat off", "follow face on", "follow face off".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "target", "finish", "wait", "leader near", "leader far", "leader OK", "leader".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_ai_follow& o);
    // "wait", "leader near", "leader far", "leader OK".
    delegate escort_output(const char* name) override;
    delegate escort_finish() override;
    void on_soft_deactivate() { tell(vs_npc_target::escort_soft_stop); }
    void on_wait_for() { tell(vs_npc_target::escort_wait_for); }
    void on_resume() { tell(vs_npc_target::escort_resume); }
    void on_combat_on() { tell(vs_npc_target::escort_combat_on); }
    void on_combat_off() { tell(vs_npc_target::escort_combat_off); }
    void on_face_on() { tell(vs_npc_target::escort_face_on); }
    void on_face_off() { tell(vs_npc_target::escort_face_off); }
    void tell(vs_npc_target::escort_input what);
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    // An unlinked block stops the follows that serve it.
    void stop() override;

    follow_params params;
    u_vector<weak_ref> served;
    pin_output leader;
    delegate soft_deactivate_input, wait_for_input, resume_input, ignore_combat_on_input,
        ignore_combat_off_input, face_on_input, face_off_input;
    pin_output wait, leader_near, leader_ok, leader_far;
};

class action_ai_state final : public action {
  public:
    action_ai_state() : action(false) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_ai_state& o);
    // The character's brain takes the record, and the block ends.
    void activate_target(const weak_ref& entity) override;
    npc_state_request request;
};

// Lists its "finish" as "lock finished".
class action_lock_melee_attack final : public action {
  public:
    action_lock_melee_attack() : action(true) {}
    ~action_lock_melee_attack() override;
    // "target", "lock finished", "unlock finished", "fail".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_lock_melee_attack& o);
    // Lock: "lock finished" (the end), unlock: "unlock finished"; no running attack: "fail".
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    pin_output unlock_finished;
    pin_output fail;
};

// Never ends.
class action_stop_melee_attack final : public action {
  public:
    action_stop_melee_attack() : action(false) {}
    void copy_from(const action_stop_melee_attack& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
};
using action_force_free = npc_plain_action<false, 471>;

class action_ai_slowdown final : public action {
  public:
    action_ai_slowdown() : action(true) {}
    NPC_ACTION_DECLS(action_ai_slowdown) {
        f.prop("slowdown_interval", slowdown_interval);
        f.prop("target_speed", target_speed);
    }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    uint32_t slowdown_interval = 1000;
    float target_speed = 0.1f;
};

// Holds the cover through "cover" for each target from its activation to its deactivation; the
// activation that takes it ends the block.
class action_cover_lock final : public action {
  public:
    action_cover_lock() : action(true) {}
    ~action_cover_lock() override { cover.reset(); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    // The locks go before the block is unlinked.
    void stop() override;
    // "cover", "target", "finish".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_cover_lock) {
        f.pin(cover);
        f.prop("_reuse_delay", reuse_delay);
        f.value(reserved);
    }
    pin_output cover;
    uint32_t reuse_delay = 0;
    uint32_t reserved = 0;
    // The targets holding the cover by this block.
    u_vector<weak_ref> holders;
};

// The radius, and the height the obstacle call takes with it.
class action_static_obstacle final : public action {
  public:
    action_static_obstacle() : action(true) {}
    NPC_ACTION_DECLS(action_static_obstacle) {
        f.prop("radius", radius);
        f.value(height);
    }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    float radius = 0.0f;
    float height = 1000.0f;
};

// The three monsters' face-enemy blocks: one block interface, Kind tells the monster apart.
template <int Kind> class face_enemy_action final : public action {
  public:
    face_enemy_action() : action(true) {}
    void load_props(archive_stream& ar, uint16_t) override {
        io_pos(ar);
        io_own(ar);
    }
    void save_props(archive_stream& ar) override {
        io_pos(ar);
        io_own(ar);
    }
    void copy_from(const face_enemy_action& o) {
        base_action::copy_from(o);
        face_enemy_move = o.face_enemy_move;
        face_enemy_stand = o.face_enemy_stand;
        face_enemy_stand_speed = o.face_enemy_stand_speed;
    }
    void activate_target(const weak_ref& entity) override { face(entity, true); }
    void deactivate_target(const weak_ref& entity) override { face(entity, false); }
    int32_t face_enemy_move = 1;
    int32_t face_enemy_stand = 0;
    float face_enemy_stand_speed = 0.0f;

  private:
    void face(const weak_ref& entity, bool on) {
        vs_npc_target* npc = npc_of(entity);
        if (!npc) return;
        npc->vs_face_enemy(on, face_enemy_move != 0, face_enemy_stand != 0, face_enemy_stand_speed);
        finish_once();
    }
    void io_own(archive_stream& ar) {
        io(ar, "flags0", io_split_bits8(face_enemy_move, face_enemy_stand));
        io(ar, "_face_enemy_stand_speed", face_enemy_stand_speed);
    }
};
using action_arahind_face_enemy = face_enemy_action<0>;
using action_aqua_female_face_enemy = face_enemy_action<1>;
using action_monster_face_enemy = face_enemy_action<2>;

// The cover through "target" takes the type (the flags), and the block ends; nothing changes when
// "target" also reaches two entities or more.
class action_cover_type final : public action {
  public:
    action_cover_type() : action(false) {}
    NPC_ACTION_DECLS(action_cover_type) { f.prop("_cover_type", cover_type); }
    void on_activate() override;
    uint8_t cover_type = 0;
};

class action_cover_flags final : public action {
  public:
    action_cover_flags() : action(false) {}
    NPC_ACTION_DECLS(action_cover_flags) { f.prop("_cover_flags", cover_flags); }
    void on_activate() override;
    uint8_t cover_flags = 0;
};

// Links the cover through "source" to the one through "dest"; "target" is not listed.
class action_cover_link final : public action {
  public:
    action_cover_link() : action(false) {}
    ~action_cover_link() override;
    // "source", "dest", "finish".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_cover_link) {
        f.pin(source);
        f.pin(dest);
        f.prop("_cost", cost);
    }
    // The move from the cover through "source" to the one through "dest" costs "_cost" (10000 for
    // a negative one); the block never ends.
    void on_activate() override;
    static uint32_t stored_cost(int32_t cost) { return cost < 0 ? 10000u : uint32_t(cost); }
    pin_output source;
    pin_output dest;
    int32_t cost = 0;
};

class action_laser_control final : public action {
  public:
    action_laser_control();
    // "activate", "deactivate", "reset".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void copy_from(const action_laser_control& o) { base_action::copy_from(o); }
    void on_reset() {}
    delegate reset_input;
};
