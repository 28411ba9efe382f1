// The animation graph as the resource manager sees it: the node interface its containers and the
// manager call, the root state node of a skeleton's graph (skeleton_graph), and the node-class
// registry that graph files name their nodes by.
//
// A class id is the CRC-32 of the class name with blanks written as underscores; a few names take
// another class's id. The registry belongs to the resource manager, filled by its
// init_node_classes and emptied by its shutdown; until the graph's classes register, no graph can
// be built and every graph request answers null.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class anim_resource_manager;
class archive_stream;
class model_resource;
class skeleton;

// What a graph's load reads with: the skeleton and model it is for, and the owner's animation
// factor (1 without an owner).
struct graph_load_context {
    skeleton* s = nullptr;
    model_resource* model = nullptr;
    float anim_factor = 1.0f;
};

// What the nodes request their motions through.
struct graph_motion_context {
    skeleton* s = nullptr;
    model_resource* model = nullptr;
    anim_resource_manager* manager = nullptr;
};

class graph_node {
  public:
    virtual ~graph_node() = default;
    // Drops the references to the child nodes; called before a container deletes them.
    virtual void clear_links() {}
    // Receives the address of its registry entry's class id; most classes ignore it.
    virtual void set_class_id(const uint32_t*) {}
};

// The root state node: its load reads the state with its children; asked for the graph's motions
// it forwards the question to every child.
class skeleton_graph : public graph_node {
  public:
    virtual bool load(archive_stream& section, const graph_load_context& ctx) = 0;
    virtual void request_motions(const graph_motion_context& ctx) = 0;
};

class graph_node_factory {
  public:
    // Null without memory.
    virtual graph_node* create() = 0;

  protected:
    ~graph_node_factory() = default;
};

class graph_root_factory {
  public:
    virtual skeleton_graph* create_root() = 0;

  protected:
    ~graph_root_factory() = default;
};

// The class id of a name: CRC-32 of the name with blanks as underscores.
uint32_t graph_class_id(const char* name);

class graph_node_registry {
  public:
    struct entry {
        str_shared name;
        uint32_t class_id = 0;
        graph_node_factory* factory = nullptr;
    };

    // Registers the name (its id from id_name when given); a name registered again keeps its first
    // entry. False without memory or for an empty name.
    bool add(const char* name, graph_node_factory* factory, const char* id_name = nullptr);
    const entry* find(const str_shared& name) const;
    // A node of the named class with its class id set; null for an unknown name.
    graph_node* create(const str_shared& name) const;

    void set_root_factory(graph_root_factory* f) { root_ = f; }
    // A new root state node; null until the graph's root class is registered.
    skeleton_graph* create_root() const { return root_ ? root_->create_root() : nullptr; }

    uint32_t size() const { return entries_.size(); }
    // Every entry's name released and the storage freed.
    void clear();

  private:
    u_vector<entry> entries_;
    graph_root_factory* root_ = nullptr;
};
