// "actions/graph_path": a small undirected graph drawn by a level designer. Each vertex has an
// input; each edge (the first 32 pairs in pair order whose lower vertex's "edges" bits name the
// higher) has an output "<a> - <b>". Two vertex inputs choose the start and the end; "activate
// path #k" looks for a simple path of the length stored for k (or, failing that, a shortest one of
// at most 8 edges), picks one of the paths found with the block's own random sequence and fires
// the outputs of its edges in edge order, or "failed".
#pragma once

#include "core/containers/u_vector.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/vs_block.h"

class block_registry;

class graph_path_action : public vs_block {
  public:
    static constexpr uint32_t max_vertices = 32;
    static constexpr uint32_t max_edges = 32;
    static constexpr uint32_t max_results = 32;
    static constexpr uint32_t no_vertex = 0xFFFFFFFFu;
    // A clone makes its edges anew: "failed" and the edge outputs start with no links.
    static constexpr bool clone_leaves_pins_unwired = true;
    // Longest edge name kept: longer ones are cut.
    static constexpr uint32_t max_edge_name = 259;

    struct vertex {
        str_shared name;
        uint32_t edges = 0; // bit j: an edge to vertex j
    };
    struct edge {
        pin_output out;
        uint8_t a = 0, b = 0; // a < b
        str_shared name;
    };

    graph_path_action();
    ~graph_path_action() override;
    void copy_from(const graph_path_action& o);

    // Refuses (archive failed, one line naming the script) more than 32 vertices.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // "activate path #0" to "#3", "reset", then one per vertex.
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "failed", then one per edge.
    void enumerate_outputs(pin_visitor visit, void* user) override;

    // "_from", "_to".
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;

    void activate_path(uint32_t k);
    void reset();
    // A vertex input: sets the start when unset, else the end when unset.
    void choose_vertex(uint32_t v);

    // Appends every path from current that reaches target after exactly c more edges (depth is
    // not used: the walk needs only what is left).
    void graph_path_exact(uint32_t current, uint32_t target, uint32_t c, uint32_t depth, uint32_t used,
                          u_vector<uint32_t>& results, uint32_t visited) const;
    // Keeps one shortest path of at most b more edges in results[0] and its length in best.
    void graph_path_shortest(uint32_t current, uint32_t target, uint32_t b, uint32_t depth, uint32_t used,
                             u_vector<uint32_t>& results, uint32_t& best, uint32_t visited) const;

    uint32_t vertex_count() const { return vertices_.size(); }
    uint32_t edge_count() const { return edge_count_; }
    const edge& edge_at(uint32_t i) const { return edges_[i]; }
    uint32_t start_vertex() const { return start_; }
    uint32_t end_vertex() const { return end_; }
    // The chosen ends as saved games hold them: 255 for none.
    uint8_t from() const { return start_ == no_vertex ? 255 : uint8_t(start_); }
    uint8_t to() const { return end_ == no_vertex ? 255 : uint8_t(end_); }
    uint32_t vertex_edges(uint32_t v) const { return vertices_[v].edges; }

    // The stored lengths and the chosen ends; the vertices and edges have their own reader, and a
    // clone rebuilds its edges from the copied vertices.
    template <class F> void fields(F& f) {
        static const char* const keys[4] = {"path_length_0", "path_length_1", "path_length_2",
                                            "path_length_3"};
        for (uint32_t k = 0; k < 4; ++k)
            f.prop(keys[k], path_length[k]);
        f.value(start_);
        f.value(end_);
        f.value(random_state);
    }

    uint8_t path_length[4] = {0, 0, 0, 0};
    pin_output failed;
    uint32_t random_state = 0;

  private:
    // Input i (0-3 the paths, 4 reset, 5 on the vertices): one function each, so that every input
    // delegate has this block as its object.
    template <uint32_t I> void on_input() { handle_input(I); }
    void handle_input(uint32_t i);
    static void* input_function(uint32_t i);
    void io_props(archive_stream& ar);
    void io_state(archive_stream& ar);
    // Both masks of every pair from the lower vertex's, then the edges (the first 32).
    bool build_edges();
    void clear_graph();
    // The exact search below its first step; near[k] holds the vertices within k edges of the
    // target, for k below levels.
    void exact_walk(uint32_t current, uint32_t target, uint32_t c, uint32_t used, u_vector<uint32_t>& results,
                    uint32_t visited, const uint32_t* near, uint32_t levels) const;

    u_vector<vertex> vertices_;
    edge edges_[max_edges];
    uint32_t edge_count_ = 0;
    // Per vertex, bit i for each edge i that ends there: the searches walk these alone.
    uint32_t incident_[max_vertices] = {};
    // Per vertex, bit j for each vertex j an edge joins it to.
    uint32_t neighbours_[max_vertices] = {};
    delegate input_delegates_[5 + max_vertices];
    uint32_t start_ = no_vertex, end_ = no_vertex;
};
