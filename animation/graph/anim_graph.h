// Loading a skeleton's graph, and the animator's step over its root.
//
// A graph is "content\scripts\" + skeleton name + ".bin", read through the configuration records;
// its section "skeleton" holds the root state with everything under it. A graph that does not load
// whole is refused with one line ("!A animation graph %s: %s", path and reason) and nothing of it
// is kept; no file or no section is silent (most skeletons have no graph). The manager's graph
// registry is the one cache: every model of a skeleton shares one root.
//
// The step (anim_graph_step) is what an animator runs once a frame: the root's first pass (which
// may shorten the step and packs the instance records into one arena), the timed events up to the
// step's end, the second pass, the root motion, then the queued events, names and callbacks.
#pragma once

#include <cstdint>

#include "animation/graph/anim_node.h"
#include "animation/graph/move_ideal.h"
#include "animation/pose/pose_triple.h"

class archive_stream;
class config_records;
class state_node;

// Reads a root from the section; null (logged with the path) when the graph is refused.
state_node* load_anim_graph(archive_stream& section, const char* path, const anim_context& load_ctx);
// Opens the graph file of the skeleton name and reads it; null without file, section or when
// refused.
state_node* load_anim_graph(config_records& records, const char* skeleton_name, const anim_context& load_ctx);
// Deletes a root and everything under it (null does nothing).
void destroy_anim_graph(state_node* root);

// What the step reports to its animator.
class anim_step_listener {
  public:
    virtual void on_timed_event(const anim_timed_event& e) = 0;
    virtual void on_fired_name(const str_shared& name) = 0;
    // A motion's event by its name, told after the motion listener heard its value.
    virtual void on_motion_name(const str_shared& name, uint32_t value) {
        (void)name;
        (void)value;
    }

  protected:
    ~anim_step_listener() = default;
};

// One animator's graph state: its instance storage and what its last step moved.
struct anim_graph_state {
    anim_instance_storage storage;
    bool enabled = true;
    bool movement_valid = false;
    bool move_absolute = false;
    pose_triple movement;
    move_ideal move{};
    float cycle_length = 0.0f;
    // Timed events collected by first passes and not yet due.
    u_vector<anim_timed_event> timed;
};

// Steps the root from `from` to `to` (lowered when the first pass shortens the step: `to` returns
// the time reached). ctx carries the skeleton, model and parameters; its storage and lists are set
// here. False when nothing ran (disabled, no root, no instance, or the second pass did not run).
bool anim_graph_step(state_node* root, anim_graph_state& st, uint32_t from, uint32_t& to, anim_context ctx,
                     anim_step_listener* listener);
// Stops the root's instance (silently) and frees the arena.
void anim_graph_stop(state_node* root, anim_graph_state& st, uint32_t now, anim_context ctx);
