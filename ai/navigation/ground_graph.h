// The ground graph of the AI map: per vertex, whether it can be walked on now (doors, breakable
// floors and entities standing on vertices change that). Changes are queued from anywhere and
// applied together as a serialised action: the deaths that are due first, then under the entity
// action word ("ground::graph::apply_changes"), so no brain or entity task reads the graph while
// it changes. Each vertex has its record (where it lies, its ground cell); the graph's search
// arrives with the AI map's navigation files.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/threading/spin_lock.h"

// One vertex of the AI map: its world position and the ground cell it lies in (-1: none).
struct ai_vertex_record {
    vec3f position{0.0f, 0.0f, 0.0f};
    int32_t cell = -1;
};

class ground_graph {
  public:
    static constexpr uint8_t vertex_open = 0;
    static constexpr const char* apply_holder = "ground::graph::apply_changes";

    virtual ~ground_graph();
    // A graph of that many vertices, every one open, at the origin and in no cell.
    bool resize(uint32_t vertex_count);
    uint32_t vertex_count() const { return states_.size(); }
    // The vertex's record; null outside the graph.
    const ai_vertex_record* vertex(uint32_t index) const {
        return index < records_.size() ? &records_[index] : nullptr;
    }
    // False (nothing kept) outside the graph.
    bool set_vertex(uint32_t index, const ai_vertex_record& r);
    // The vertex's state (vertex_open for unknown vertices).
    uint8_t state(uint32_t vertex) const { return vertex < states_.size() ? states_[vertex] : vertex_open; }

    // Any thread; takes effect at the next apply_changes. A vertex outside the graph is ignored then.
    void queue_change(uint32_t vertex, uint8_t new_state);
    // The queued changes in the order they came; answers how many were applied. Nothing is taken
    // when nothing is queued.
    uint32_t apply_changes();

  protected:
    // One change, while the word is held.
    virtual void on_change(uint32_t vertex, uint8_t new_state) { (void)vertex, (void)new_state; }

  private:
    struct change {
        uint32_t vertex;
        uint8_t state;
    };
    u_vector32<uint8_t> states_;
    u_vector32<ai_vertex_record> records_;
    spin_lock changes_lock_;
    u_vector<change> changes_;
};
