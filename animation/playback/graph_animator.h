// graph_animator: the controller of a model whose skeleton has an animation graph. It keeps the
// visual's instance of the shared graph, advances it through game time (update_tracks: at most the
// last 1100 ms of a gap are replayed, the graph may stop a step early and ask for further passes
// until it settles, 16 at most), delivers the graph's events to its two listeners, chains the
// steps' root motion for the owner to consume, and poses the bones: the graph records a pose
// program once per track step, which is compiled and evaluated into the local pose at every pose
// update, then turned into model matrices with the per-bone scale applied.
//
// The graph instance exists exactly while the animator is active; it is created (with the last
// track time as its start) or destroyed lazily by the next operation that synchronises. A pose
// program that passes its bounds leaves the bones in the bind pose and is reported once per
// animator ("!A pose program of %s overflows", the model's name).
//
// Threads: update_tracks and update_pose under the owner's lock (update_pose possibly on a
// task-pool worker); the forwarding operations on the game update thread.
#pragma once

#include <cstdint>

#include "animation/graph/anim_graph.h"
#include "animation/graph/anim_request_view.h"
#include "animation/graph/move_ideal.h"
#include "animation/playback/anim_controller.h"
#include "animation/pose/pose_eval.h"
#include "animation/pose/pose_program.h"
#include "animation/playback/ik_chain_targets.h"
#include "animation/playback/ik_request_buckets.h"
#include "animation/skeleton/procedural_bones.h"
#include "core/containers/u_small_vector.h"
#include "core/strings/str_shared.h"

class param_values;
struct loco_tables;
class skeleton_instance;
class state_node;
class motion_event_receiver;

// What a track step collects for its listeners.
struct anim_motion_event_list {
    u_vector<anim_motion_event> events;
    bool ordered = false;
    // By name handle, then by the third value; neighbours of one name within 0.001 s of each other
    // become the first of them. Marks the list ordered.
    void order_and_reduce();
};

class graph_animator final : public anim_controller, public anim_request_view {
  public:
    explicit graph_animator(skeleton_instance* owner);
    ~graph_animator() override;
    graph_animator(const graph_animator&) = delete;
    graph_animator& operator=(const graph_animator&) = delete;

    // ---- the controller interface -----------------------------------------------------------
    bool is_active() const override { return active_ || storage_.root; }
    bool has_animation() const override { return is_active(); }
    bool active_flag() const override { return active_; }
    bool update_tracks(uint32_t now_ms) override;
    void update_pose() override;
    void evaluate_mask(const uint32_t (&mask)[4], const matrix* model, uint32_t count, matrix* out) override;
    bool evaluate_locator(uint16_t locator, matrix& out) override;
    graph_animator* as_graph_animator() override { return this; }
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    bool update_tracks_to(uint32_t start, uint32_t& end) override;
    void restart_clock() override;
    // Deactivates and destroys the graph instance at once.
    void reset() override;

    // ---- the request view entities ask for named requests through ----------------------------
    void set_context(uintptr_t, uintptr_t) override {}
    void update() override { update_tracks(now()); }
    void stop() override { deactivate(); }
    int32_t run_request(const str_shared& name, float weight, const delegate& begin0, const delegate& begin1,
                        const delegate& end, uint32_t flag, uint32_t extra) override {
        return request(name, weight, begin0, begin1, end, uint8_t(flag), uint8_t(extra)) ? 1 : 0;
    }
    int32_t can_run(const str_shared& name) override { return query(name) ? 1 : 0; }
    float motion_duration() override { return cycle_length_; }
    // The root motion of one whole cycle.
    bool motion_displacement(vec3f& out) override;
    bool motion_transform(matrix& out) override;

    // ---- the graph animator's own -----------------------------------------------------------
    // Synchronises, then runs this graph (the instance is made over it by the next synchronising
    // operation). Returns this.
    graph_animator* bind_graph(state_node* graph);
    state_node* graph() const { return graph_; }
    void activate();
    void deactivate();
    // The graph's request of a target state; false when synchronising has just destroyed the
    // instance, or the graph refuses.
    bool request(const str_shared& name, float value, const delegate& begin0, const delegate& begin1,
                 const delegate& end, uint8_t looped, uint8_t direct);
    // Whether the graph would take the request now.
    bool query(const str_shared& name);
    // The named request is still on its way to its state (asked, not arrived); false without an
    // instance.
    bool request_on_way(const str_shared& name) const;
    // Whether the graph can reach the target pose and point in time: 0 for an owner off the AI map.
    // horizon: the latest time the graph is to look at.
    uint32_t query_target(const pose_triple& target, const vec3f& point, uint32_t* horizon = nullptr);
    // The locomotion tables of the graph's locomotion state of that group (the tables are
    // appended to); false when no state of the group answers.
    bool query_locomotion(const str_shared& group, loco_tables& out);
    void set_param_values(param_values* values) { params_ = values; }
    param_values* param_values_ptr() const { return params_; }
    void set_listeners(motion_event_receiver* motion, anim_step_listener* named) {
        motion_listener_ = motion;
        named_listener_ = named;
    }
    // The root motion over a fraction of the current cycle: the empty motion for 0, the cycle's
    // for 1 (within 0.001) once a cycle length is known, else the graph's answer.
    bool root_motion_for(pose_triple& out, float fraction);
    // The step motion and planned move; absolute receives whether the motion is absolute. The
    // result: the motion is one the owner has not consumed.
    bool get_step_motion(pose_triple& out, move_ideal& ideal, uint32_t& absolute) const;
    void consume_step_motion() { movement_valid_ = false; }
    float cycle_length() const { return cycle_length_; }
    const pose_triple& cycle_motion() const { return cycle_motion_; }
    bool root_path_points(vec4f* points);
    bool phase_range(float& start, float& end);
    bool current_phase(float& fraction);
    void touch_clock();
    skeleton_instance* owner() const { return owner_; }

    // ---- what tests and saves look at -------------------------------------------------------
    uint32_t last_track_time() const { return last_time_; }
    bool has_instance() const { return storage_.root != nullptr; }
    // The root state's record (null while inactive), for tests and tools that look into a graph.
    void* root_instance() const { return storage_.root; }
    int32_t instance_bytes() const { return storage_.instance_bytes; }
    bool movement_valid() const { return movement_valid_; }
    bool move_absolute() const { return move_absolute_; }
    const pose_program& recorder() const { return recorder_; }
    uint32_t output_count() const { return output_count_; }
    const bone_transform* output_pose() const { return output_; }
    uint32_t track_steps() const { return steps_; }
    // The facial controller plays (set by the instance before each bone update).
    uint32_t facial_flag = 0;

    // The pose context as the next update would fill it.
    void fill_pose_context(pose_eval_context& ctx);
    // The bones the graph's procedural nodes place from other bones after each pose, bound to the
    // skeleton; while any is listed the update runs the constrained passes.
    u_small_vector<constrained_bone, 16>& constrained_bones() { return constrained_; }
    // The IK requests of this update, refilled by the owner each update.
    u_vector<ik_request>& ik_requests() { return ik_requests_; }
    // What the graph's last recording asked for: the targets of its motions' IK rules (weighted by
    // the nodes above them) and the constrained bones its procedural nodes handed over.
    const u_vector<ik_request>& graph_ik_requests() const { return graph_ik_; }
    const u_small_vector<const constrained_bone*, 16>& graph_constrained_bones() const {
        return graph_constrained_;
    }
    // The chains solved by the last update (their indices), empty when IK did not run.
    const u_small_vector<uint16_t, 12>& ik_chain_states() const { return ik_states_; }
    // Each request slot's chain target, lock and fade, kept while requests keep coming.
    const ik_chain_state_list& ik_targets() const { return ik_targets_; }
    // The feet held where they were planted.
    uint32_t planted_feet() const;
    // The owner's world (its scale divided out) the chains were last solved in: the bones of that
    // pose stand in the world through it, whatever the owner has moved since.
    const matrix& ik_world() const { return ik_world_; }

  private:
    u_small_vector<constrained_bone, 16> constrained_;
    u_vector<ik_request> ik_requests_;
    u_vector<ik_request> graph_ik_;
    u_small_vector<const constrained_bone*, 16> graph_constrained_;
    u_small_vector<uint16_t, 12> ik_states_;
    ik_chain_state_list ik_targets_;
    // The graph's choosers' rounds, kept while their records come and go; of this graph only.
    anim_pick_memory picks_;
    u_vector<ik_history_entry> ik_history_;
    uint32_t ik_last_ms_ = 0;
    matrix ik_world_ = matrix::identity();
    // Steps 1 and 2 of an update: whether IK runs, and the pose hook that solves the chains.
    void prepare_ik();
    static void solve_ik(void* self, pose_eval_context& ctx);
    uint32_t now() const;
    uint32_t frame_ms() const;
    // Start time rule: -1 becomes the owner's time stamp, or now minus the last frame.
    void ensure_start_time();
    // Creates or destroys the instance so that it exists exactly while active; start: the new
    // instance's start time.
    void synchronise(uint32_t start);
    void synchronise() { synchronise(last_time_); }
    // world: ask the owner's world transform for the graph's move records.
    anim_context context(param_values* values, bool world = true);
    void reset_step();
    bool track_step(uint32_t s, uint32_t& e);
    void free_scratch();
    void build_reference();
    void bind_pose();
    // The graph's pose program for the step, when none is recorded yet; false when the graph gives
    // no pose (the bind stands).
    bool record_graph();
    // The graph's pose as bone matrices (the bind when it gives none).
    void evaluate_graph_pose();
    // The speaking face's records over the evaluated pose, then its bones composed again.
    void facial_pass();
    // After the pose, by the update's flags: the driven bones, the constrained bones that follow,
    // the dynamic bones, then the aimed constrained bones.
    void procedural_passes(uint32_t flags);

    skeleton_instance* owner_;
    motion_event_receiver* motion_listener_ = nullptr;
    anim_step_listener* named_listener_ = nullptr;
    uint32_t last_time_ = 0xFFFFFFFFu;
    bool move_absolute_ = false;
    bool movement_valid_ = false;
    param_values* params_ = nullptr;
    pose_triple step_motion_;
    pose_triple cycle_motion_;
    move_ideal ideal_{};
    float cycle_length_ = 0.0f;
    state_node* graph_ = nullptr;
    anim_instance_storage storage_;
    bool active_ = false;
    bool overflow_told_ = false;
    uint32_t steps_ = 0;
    pose_program recorder_;
    pose_eval_context pose_ctx_;
    // The bind pose relative to the parents, the parent bytes and the order, by bone.
    bone_transform reference_[128];
    uint8_t parents_[128] = {};
    uint8_t order_[128] = {};
    uint32_t bones_ = 0;
    // The owner's world transform for the graph's move records, refreshed with every context.
    matrix world_ = matrix::identity();
    bool has_world_ = false;
    bone_transform output_[128];
    uint32_t output_count_ = 0;
    // While faces are logged: the animated local pose of the bones the face drove in this update,
    // before its records, so that the whole update's result can be held against them.
    struct faced_bone {
        uint16_t bone;
        quatf rotation;
        vec4f translation;
    };
    faced_bone faced_[16];
    uint32_t faced_count_ = 0;
    // How far the face's bones ended the update from its records on their animated pose.
    void check_faced_bones();
};
