// anim_node: the base of every node of an animation graph, and the update context every node
// operation receives.
//
// A graph is a shared, read-only description, one set of nodes per skeleton; everything that
// changes while an object plays lives in instance records the nodes allocate in their animator's
// instance storage. Every record begins with `anim_instance` (its pooled move record). The virtual
// operations below are in the interface's order; a node that cannot answer a question returns
// false and leaves its outputs alone, and the caller falls back to its own default.
//
// Pins: each node's only output pin is "result" (the node itself); nodes with children name their
// input pins ("process", "from", "to", "source%d" ...). A graph file's links name pins by their
// index in the enumeration order, so a class never reorders its pins.
//
// Threads: nodes are read by any number of animators at once; an instance record is touched only
// by the thread that updates its animator.
#pragma once

#include <cstdint>

#include "animation/pose/bone_mask_types.h"
#include "animation/pose/pose_triple.h"
#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/strings/str_shared.h"

class anim_node;
class archive_stream;
class anim_transition;
class anim_node_factory;
class anim_node_registry;
class anim_resource_manager;
struct anim_load_report;
struct constrained_bone;
struct ik_request;
class model_resource;
class param_values;
class pose_program;
class skeleton;
class skeleton_instance;
class state_node;
struct move_ideal;
struct vec4f;

// A queued callback call: the delegate with the name it receives.
struct anim_callback_call {
    delegate cb;
    str_shared name;
};

// A timed event found during the first pass.
struct anim_timed_event {
    uint32_t time = 0;
    str_shared name;
};

// A motion event a motion node reports in the second pass: its value, name and six values (the
// third its time in seconds, the fifth the motion id).
struct anim_motion_event {
    uint32_t value = 0;
    str_shared name;
    float f[6] = {0, 0, 0, 0, 0, 0};
};

// The two records of a target query: a pose (rotation, position, a third vector), the map x and y
// and cell of the AI map, then two words 0 and two words 1.
struct anim_target_record {
    pose_triple pose;
    uint32_t map_x = 0, map_y = 0;
    int32_t cell = -1;
    uint32_t zero[2] = {0, 0};
    uint32_t one[2] = {1, 1};
};

// The animator's instance storage: the root's record lives outside, every other record in the
// arena once the first pass has packed them.
struct anim_instance_storage {
    void* root = nullptr;
    uint8_t* arena = nullptr;
    uint32_t arena_size = 0;
    uint32_t arena_valid = 0;
    int32_t instance_bytes = 0;
};

// What a chooser remembers of one object between its runs: the sources picked in its current round
// and the one that played last, so a chooser entered again (its record made afresh) goes on with
// its round instead of starting one that may repeat the pick before.
struct anim_pick_memory_entry {
    const anim_node* node = nullptr;
    uint32_t mask = 0;
    int32_t played = -1;
};

struct anim_pick_memory {
    u_small_vector<anim_pick_memory_entry, 4> entries;
    const anim_pick_memory_entry* find(const anim_node* n) const {
        for (const anim_pick_memory_entry& e : entries)
            if (e.node == n) return &e;
        return nullptr;
    }
    void note(const anim_node* n, uint32_t mask, int32_t played) {
        for (anim_pick_memory_entry& e : entries)
            if (e.node == n) {
                e.mask = mask;
                e.played = played;
                return;
            }
        entries.push_back(anim_pick_memory_entry{n, mask, played});
    }
};

// What every node operation receives; built by the animator (or a test) for each call. The load
// context is the first four fields with no model.
struct anim_context {
    skeleton* skeleton_desc = nullptr;
    model_resource* skeleton_res = nullptr;
    skeleton_instance* model = nullptr;
    float scale = 1.0f;
    param_values* params = nullptr;
    void* animator = nullptr;
    void* event_sink = nullptr;
    u_vector<anim_callback_call>* callbacks = nullptr;
    u_vector<anim_timed_event>* timed_events = nullptr;
    u_vector<str_shared>* fired_names = nullptr;
    u_vector<anim_motion_event>* motion_events = nullptr;
    uint32_t step_ms = 0;
    // The game time saved instance states are relative to.
    uint32_t now_ms = 0;
    // The owner's world transform (rows: three axes and the position); null: identity.
    const float (*owner_world)[4] = nullptr;
    anim_instance_storage* storage = nullptr;
    uint8_t* new_arena = nullptr;
    uint8_t** new_arena_cursor = nullptr;
    uint8_t* new_arena_end = nullptr;
    // Loading: the registry node records are created through (null: none, so no node loads),
    // where a refusal's reason goes, and the manager motion prefetches go to.
    anim_node_registry* registry = nullptr;
    anim_load_report* report = nullptr;
    // How many states enclose the record being read.
    uint32_t load_depth = 0;
    anim_resource_manager* manager = nullptr;
    // Pose evaluation: the targets the playing motions' IK rules ask for (scaled by the nodes above
    // them on the way up), and the constrained bones the procedural nodes hand over for the frame;
    // null when the caller gathers none.
    u_vector<ik_request>* ik_targets = nullptr;
    u_small_vector<const constrained_bone*, 16>* procedural_bones = nullptr;
    // The object's chooser memory (null: every chooser run starts a round of its own).
    anim_pick_memory* picks = nullptr;
};

// The first field of every instance record.
struct anim_instance {
    move_ideal* pose_record = nullptr;
};

// Receives a node's pins in their fixed order.
class anim_pin_visitor {
  public:
    virtual void pin(anim_node** ref, const char* name) = 0;

  protected:
    ~anim_pin_visitor() = default;
};

// The key record a factory hands to the nodes it creates.
struct anim_class_key {
    uint32_t key = 0xFFFFFFFFu;
    str_shared name;
    const char* key_name = "";
};

class anim_node {
  public:
    anim_node();
    anim_node(const anim_node&) = delete;
    anim_node& operator=(const anim_node&) = delete;

    // ---- block interface ----------------------------------------------------------------------
    virtual ~anim_node();
    virtual void enum_output_pins(anim_pin_visitor& v);
    virtual void enum_input_pins(anim_pin_visitor& v);
    virtual void release_links() {}
    virtual void skip_editor_pos(archive_stream& ar);
    virtual void save_default_pos(archive_stream& ar) const;
    virtual bool block_query() const { return false; }
    virtual anim_node* as_block() { return this; }
    // Every class leaves the key alone in the interface; the base keeps it for saving.
    virtual void set_class_id(const anim_class_key*) {}
    virtual uint32_t class_id() const;
    virtual const str_shared& class_name() const;

    // ---- instance lifecycle -------------------------------------------------------------------
    // Not overridden: creates and initialises a record in an empty slot.
    virtual void start_instance(void** slot, uint32_t time, const anim_context& ctx,
                                const str_shared& start_request);
    // Not overridden: stops and frees the record of a filled slot.
    virtual void stop_instance(void** slot, uint32_t time, const anim_context& ctx, bool silent);
    // A pooled move record into *slot, filled for a move towards the target transform.
    virtual void take_pose_record(void* instance, move_ideal** slot, const pose_triple& target, bool a,
                                  bool b, bool c, uint32_t time, const anim_context& ctx);
    virtual void release_pose_record(void* instance);

    // ---- saved state --------------------------------------------------------------------------
    virtual bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                     const anim_context& ctx);
    virtual void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                     const anim_context& ctx);

    // ---- requests -----------------------------------------------------------------------------
    virtual bool handle_request(void* instance, const anim_context& ctx, const str_shared& name, float value,
                                const delegate& begin0, const delegate& begin1, const delegate& end,
                                uint8_t looped, uint8_t direct);
    virtual bool query_request(void* instance, const anim_context& ctx, const str_shared& name);
    virtual bool can_handle_request(void* instance, const str_shared& name, bool inner_search);
    virtual void* point_query() { return nullptr; }
    // Whether the target pose can be reached from the owner's, looking no later than horizon (the
    // node may lower it); 0: no answer.
    virtual uint32_t query_target(void*, const anim_target_record&, const anim_target_record&, uint32_t,
                                  uint32_t&, uint32_t, const anim_context&) {
        return 0;
    }

    // ---- update -------------------------------------------------------------------------------
    virtual bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                         const anim_context& ctx);
    virtual bool update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx, uint32_t* finished);

    // ---- evaluation ---------------------------------------------------------------------------
    virtual bool evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                               pose_program& program);
    virtual bool extract_root_motion(void* instance, const anim_context& ctx, bool& valid, pose_triple& out,
                                     move_ideal* record, bool& absolute, pose_triple& accumulated,
                                     float& cycle_length);
    virtual bool collect_pose_entries(void* instance, const anim_context& ctx, const anim_bone_mask& mask,
                                      void* base_lists, void* add_lists);

    // ---- timing and event queries ---------------------------------------------------------------
    virtual bool get_cycle_duration(void* instance, const anim_context& ctx, float& seconds);
    virtual bool set_cycle_duration(void* instance, const anim_context& ctx, float seconds);
    virtual bool seek_between_events(void* instance, const anim_context& ctx, const str_shared& a,
                                     const str_shared& b);
    virtual bool events_around(void* instance, const anim_context& ctx, const u_vector<str_shared>& names,
                               float& before, str_shared& before_name, float& after, str_shared& after_name);
    virtual bool seek_to_event(void* instance, const anim_context& ctx, float time, const str_shared& event);
    virtual bool find_synch_event(void* instance, const anim_context& ctx, const u_vector<str_shared>& names,
                                  float& time, str_shared& name);
    virtual bool find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names,
                                         float& time, str_shared& name);
    virtual bool get_duration(void* instance, const anim_context& ctx, float& seconds);
    virtual bool get_duration_static(const anim_context& ctx, float& seconds);
    virtual bool root_transform(void* instance, const anim_context& ctx, pose_triple& out, float amount);
    virtual bool root_transform_static(const anim_context& ctx, pose_triple& out, float amount);
    virtual bool root_path_points(void* instance, const anim_context& ctx, vec4f* points);
    virtual bool root_path_points_static(const anim_context& ctx, vec4f* points);
    virtual bool marker_range(void* instance, const anim_context& ctx, float& start, float& end);
    virtual bool marker_range_static(const anim_context& ctx, float& start, float& end);
    virtual bool phase(void* instance, const anim_context& ctx, float& fraction);
    virtual bool time_to_phase(void* instance, float phase, uint32_t now, uint32_t& due);
    virtual bool current_time(void* instance, const anim_context& ctx, float& seconds);
    virtual bool seek(void* instance, const anim_context& ctx, float time);
    virtual bool time_to_position(void* instance, float time, uint32_t now, uint32_t& due);
    virtual bool is_looped(void* instance, const anim_context& ctx, bool& looped);
    virtual bool is_delta(void* instance, const anim_context& ctx, bool& delta);
    virtual bool is_delta_static(const anim_context& ctx, bool& delta);

    // ---- other operations ---------------------------------------------------------------------
    virtual bool can_restart(void* instance);
    virtual bool weight(void* instance, const anim_context& ctx, float& fraction);
    virtual bool collect_locomotion(const str_shared& group, const anim_context& ctx, void* motions,
                                    void* blends, int32_t& link_index);
    virtual bool owns_instance(void* instance, const anim_node* other, const void* other_instance);

    // ---- kind queries -------------------------------------------------------------------------
    virtual anim_node* as_motion_source() { return nullptr; }
    virtual void* as_motion_source2() { return nullptr; }
    virtual state_node* as_state() { return nullptr; }
    virtual anim_transition* as_transition() { return nullptr; }
    virtual void* as_transition2() { return nullptr; }
    virtual anim_node* as_blender() { return nullptr; }
    virtual void* as_blender2() { return nullptr; }
    virtual anim_node* as_double() { return nullptr; }
    virtual anim_node* as_forwarding() { return nullptr; }
    virtual void* as_source_list() { return nullptr; }
    virtual anim_node* as_two_input() { return nullptr; }
    virtual void* as_param_motion() { return nullptr; }

    // ---- description --------------------------------------------------------------------------
    virtual void release_children() {}
    virtual void on_removed() {}
    // The common part: "posx", "posy" and "caption", all discarded. False when the reader failed.
    virtual bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx);
    // The common part: "posx" 0, "posy" 0 and an empty "caption".
    virtual void save_config(state_node* owner, archive_stream& ar) const;
    virtual void notify_children() {}
    virtual void prefetch(const anim_context&) {}
    virtual void add_data_size(const anim_context&, uint32_t&) {}
    // A parameter reference by name: its index in the skeleton's parameter list, 0xFFFF when the
    // skeleton lacks it (or there is none).
    virtual uint16_t read_name_index(archive_stream& ar, const skeleton* s, const char* key,
                                     str_shared* name);
    static uint16_t read_name_index_of(archive_stream& ar, const skeleton* s, const char* key,
                                       str_shared* name);
    virtual void write_name_index(archive_stream& ar, const skeleton* s, const char* key,
                                  uint16_t index) const;
    // A parameter reference kept by its name as well: the writer writes the name, the reader reads
    // it and finds its index on the skeleton.
    static void io_param_name(archive_stream& ar, const skeleton* s, const char* key, uint16_t& index,
                              str_shared& name);

    // ---- instance storage ---------------------------------------------------------------------
    virtual void create_instance(void** out, const anim_context& ctx);
    virtual void destroy_instance(void** slot, const anim_context& ctx);
    virtual bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                               const str_shared& start_request);
    virtual void deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent);

    // ---- appended by the one-child family -------------------------------------------------------
    virtual bool has_input(const anim_node* n) const;
    virtual void collect_inputs(u_vector<anim_node*>& list) const;
    virtual u_vector<anim_node*>* child_list() { return nullptr; }

    // ---- helpers of every class -------------------------------------------------------------------
    // The size of the class's instance record (a multiple of 16); 0 for classes without one.
    virtual uint32_t instance_size() const { return 0; }
    // Moves the record in *slot into the arena being built (see relocate_instance).
    void relocate(void** slot, const anim_context& ctx) const;
    // Brings the record's move record up to date after an update.
    void refresh_pose_record(void* instance, const anim_context& ctx) const;
    // The key the creating factory handed over (0xFFFFFFFF for nodes made directly).
    uint32_t factory_key() const { return factory_key_ ? factory_key_->key : 0xFFFFFFFFu; }
    const anim_class_key* factory_record() const { return factory_key_; }
    void note_factory(const anim_class_key* k) { factory_key_ = k; }
    anim_node* result() const { return result_; }

    // The common record parts: readers for classes whose records begin with them.
    static bool load_common(archive_stream& ar);
    static void save_common(archive_stream& ar);
    // The same keys for the reader and the writer (false when the reader failed).
    static bool io_common(archive_stream& ar);
    // The common part of every saved instance state.
    bool load_instance_common(void** slot, archive_stream& ar, const anim_context& ctx);
    void save_instance_common(const void* instance, archive_stream& ar, const anim_context& ctx) const;
    // The same part stated once for both directions: a writer writes the record in *slot (null:
    // none), a reader makes the record when *slot has none and reads into it.
    bool io_instance_common(void** slot, archive_stream& ar, const anim_context& ctx);
    // A child's saved state inside its parent's: written from *child, or read into it.
    static bool io_child_state(anim_node* node, void** child, state_node* owner, archive_stream& ar,
                               uint16_t tag, const anim_context& ctx);

  protected:
    anim_node* result_;

  private:
    const anim_class_key* factory_key_ = nullptr;
};

// Relocation of one record: when a new arena is being built and the record is not inside it, the
// record (size bytes) is copied to the cursor if it fits before the arena's end, the old block is
// freed unless it lies in the previous arena, the slot points at the copy and the cursor advances
// by the size rounded up to 16. A record that does not fit stays where it is.
void relocate_instance(void** slot, uint32_t size, const anim_context& ctx);
// Allocation and release of a record of `size` bytes, counted in the storage's byte count; release
// returns the block to the heap unless it lies inside the current arena.
void* alloc_instance(uint32_t size, const anim_context& ctx);
void free_instance(void** slot, uint32_t size, const anim_context& ctx);
