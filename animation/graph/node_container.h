// node_container: the inner nodes of a state with the links between their pins, in the stored
// layout of a script container: "groups", the "blocks" record ("version", "block_count" or the
// "block_%04d" array, a "block_%d" section per node, each beginning with its "clsid"), then
// "link_count" and the links "0", "1", ... as vec4s16 (consumer, its input pin, producer, its
// output pin). Version 1 stores a clsid as its key text, later versions as the CRC-32 of it.
//
// A container owns its nodes: clearing it lets every node drop its links first, then deletes them.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"

class anim_node;
class anim_node_registry;
class archive_stream;
class state_node;
struct anim_context;

// Why a graph was refused, for its one log line.
struct anim_load_report {
    char reason[192] = {0};
    bool failed = false;
};
// Records the first reason and answers false.
bool anim_load_fail(const anim_context& ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));

class node_container {
  public:
    node_container() = default;
    ~node_container() { clear(); }
    node_container(const node_container&) = delete;
    node_container& operator=(const node_container&) = delete;

    // Reads groups, blocks and links and resolves the links at once. False (the reason in the
    // context's report) when a node has no class, a count runs past its section or a record fails.
    bool load(archive_stream& ar, state_node* owner, const anim_context& ctx);
    // Writes the same layout; version 1 writes key texts, later versions key CRCs.
    void save(archive_stream& ar, state_node* owner, uint16_t version) const;

    // A node of the stored record's class, loaded; null (the reason reported) when the class is
    // unknown or its record fails.
    static anim_node* create_node(archive_stream& ar, uint16_t version, state_node* owner,
                                  const anim_context& ctx);
    static void save_node(const anim_node& node, archive_stream& ar, state_node* owner, uint16_t version);
    void remove_node(anim_node* n);

    // Builders for tools and tests: the container takes the node.
    bool add(anim_node* n);
    // Links consumer's input pin (by name) to producer; false when either is not here or the pin
    // is unknown.
    bool link(anim_node* consumer, const char* pin, anim_node* producer);

    uint32_t size() const { return nodes_.size(); }
    anim_node* at(uint32_t i) const { return i < nodes_.size() ? nodes_[i] : nullptr; }
    // Index of n, 0xFFFFFFFF when not here.
    uint32_t index_of(const anim_node* n) const;
    bool links_resolved() const { return links_resolved_; }
    const u_vector<anim_node*>& nodes() const { return nodes_; }
    // Clones share their nodes: such a container never deletes them.
    void share_from(const node_container& o);

    void clear();

    // The links as stored: (consumer, its pin index, producer, 0) for every filled input pin.
    void collect_links(u_vector<vec4s16>& out) const;

  private:
    void resolve_links();
    // "link_count" and the links for the writer (from `links`) and the reader (into it, node
    // indices moved on by `first`, counts checked against the bytes left).
    static bool io_links(archive_stream& ar, u_vector<vec4s16>& links, uint32_t first,
                         const anim_context& ctx);
    u_vector<anim_node*> nodes_;
    u_vector<vec4s16> pending_;
    bool links_resolved_ = true;
    bool owns_ = true;
};
