// forwarding_node: the nodes that play one child in their place (redirects, states and the other
// one-child classes). With an instance every operation goes to the active node with that node's
// record; without, to "process" with no record; with neither it answers false (can_restart true).
#pragma once

#include "animation/graph/anim_node.h"

// Keeps the active node together with the state record that belongs to it. The record is untyped
// because its layout is known to the source's own class, so the two fields have to change
// together: a record passed to a different node would be read as the wrong type. Both start out
// null, meaning nothing has been chosen yet.
struct forward_instance : anim_instance {
    anim_node* source = nullptr;
    void* source_instance = nullptr;
};

// The child is held by a plain pointer that this class does not delete. Nodes are deleted by the
// node_container that owns them, so a forwarding node must not be used with a child whose
// container has been cleared.
class forwarding_node : public anim_node {
  public:
    anim_node* process() const { return process_; }
    // Changes the pointer and nothing else; records of running instances are not visited, so the
    // source stored in them stays as it is.
    void set_process(anim_node* n) { process_ = n; }

    // The visitor gets the address of a child pointer, not its value, because node_container
    // fills, reads and clears links through it. Links are stored by pin position, so the order in
    // which a class reports its pins is part of the file format.
    void enum_input_pins(anim_pin_visitor& v) override;
    // Forgets the child without deleting it. node_container::clear calls this on all its nodes
    // before it deletes the first one.
    void release_links() override { process_ = nullptr; }

    bool handle_request(void* instance, const anim_context& ctx, const str_shared& name, float value,
                        const delegate& begin0, const delegate& begin1, const delegate& end, uint8_t looped,
                        uint8_t direct) override;
    bool query_request(void* instance, const anim_context& ctx, const str_shared& name) override;
    // Takes the address of the record pointer, as update does, so the call can set or replace the
    // caller's record. The queries below receive the pointer by value and cannot.
    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                 const anim_context& ctx) override;
    bool update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                uint32_t* finished) override;
    bool evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                       pose_program& program) override;
    bool extract_root_motion(void* instance, const anim_context& ctx, bool& valid, pose_triple& out,
                             move_ideal* record, bool& absolute, pose_triple& accumulated,
                             float& cycle_length) override;
    bool collect_pose_entries(void* instance, const anim_context& ctx, const anim_bone_mask& mask,
                              void* base_lists, void* add_lists) override;
    bool get_cycle_duration(void* instance, const anim_context& ctx, float& seconds) override;
    bool set_cycle_duration(void* instance, const anim_context& ctx, float seconds) override;
    bool seek_between_events(void* instance, const anim_context& ctx, const str_shared& a,
                             const str_shared& b) override;
    bool events_around(void* instance, const anim_context& ctx, const u_vector<str_shared>& names,
                       float& before, str_shared& before_name, float& after, str_shared& after_name) override;
    bool seek_to_event(void* instance, const anim_context& ctx, float time, const str_shared& event) override;
    bool find_synch_event(void* instance, const anim_context& ctx, const u_vector<str_shared>& names,
                          float& time, str_shared& name) override;
    // The static forms have no instance to name an active node, so process_ is the one node they
    // can ask.
    bool find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names, float& time,
                                 str_shared& name) override;
    bool get_duration(void* instance, const anim_context& ctx, float& seconds) override;
    bool get_duration_static(const anim_context& ctx, float& seconds) override;
    // move_ideal passes a phase as amount, with 1 for the end of the motion, and takes false to
    // mean that there is no pose at that phase.
    bool root_transform(void* instance, const anim_context& ctx, pose_triple& out, float amount) override;
    bool root_transform_static(const anim_context& ctx, pose_triple& out, float amount) override;
    bool root_path_points(void* instance, const anim_context& ctx, vec4f* points) override;
    bool root_path_points_static(const anim_context& ctx, vec4f* points) override;
    // move_ideal::begin takes its jump window from this answer; on false it sets nothing but the
    // start pose.
    bool marker_range(void* instance, const anim_context& ctx, float& start, float& end) override;
    bool marker_range_static(const anim_context& ctx, float& start, float& end) override;
    bool phase(void* instance, const anim_context& ctx, float& fraction) override;
    bool time_to_phase(void* instance, float phase, uint32_t now, uint32_t& due) override;
    bool current_time(void* instance, const anim_context& ctx, float& seconds) override;
    bool seek(void* instance, const anim_context& ctx, float time) override;
    bool time_to_position(void* instance, float time, uint32_t now, uint32_t& due) override;
    bool is_looped(void* instance, const anim_context& ctx, bool& looped) override;
    bool is_delta(void* instance, const anim_context& ctx, bool& delta) override;
    bool is_delta_static(const anim_context& ctx, bool& delta) override;
    bool can_restart(void* instance) override;
    bool weight(void* instance, const anim_context& ctx, float& fraction) override;
    bool collect_locomotion(const str_shared& group, const anim_context& ctx, void* motions, void* blends,
                            int32_t& link_index) override;
    bool owns_instance(void* instance, const anim_node* other, const void* other_instance) override;
    // Gives code that holds an anim_node pointer this interface without a cast.
    anim_node* as_forwarding() override { return this; }
    // The null test matters when no child is set: process_ is then null as well, and a null
    // argument would count as an input.
    bool has_input(const anim_node* n) const override { return n && n == process_; }
    void collect_inputs(u_vector<anim_node*>& list) const override;

  protected:
    // The node and record an instance operation goes to; false when there is none.
    bool target(void* instance, anim_node*& n, void*& rec) const;
    // The plain forwarding state: the common part, "process" as the source's index in the owner's
    // node list (0xFFFFFFFF: none), "has_data" and the source's own state.
    bool load_forward_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                            const anim_context& ctx);
    // The source goes out as a position in the owner's node list, so the list must have the same
    // order when the state is loaded again.
    void save_forward_state(void* instance, state_node* owner, archive_stream& ar, const anim_context& ctx);
    // Both directions in one statement (the writer's instance in *slot).
    bool io_forward_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                          const anim_context& ctx);

    anim_node* process_ = nullptr;
};
