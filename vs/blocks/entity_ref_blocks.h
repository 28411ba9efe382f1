// Entity reference blocks: blocks that stand for a set of entities, reached by the blocks whose
// output pins link to them. Their list is counted again whenever their script links; a list that
// changed meanwhile is rebuilt with the blocks that walk it stopped.
#pragma once

#include <cstdint>

#include "vs/u_vs_core/vs_block.h"

class block_registry;

// "entities/entity labeled": every entity carrying the label, depth first over the level's entity
// trees, each entity before its children.
class entity_labeled_ref : public vs_block, public vs_entity_list {
  public:
    entity_labeled_ref();

    vs_entity_list* entity_list() override { return this; }
    // The link: unless frozen, a count that differs from the stored one rebuilds the list (through
    // the container when the block is in one).
    void start() override;

    // cached (or frozen): the stored count; otherwise counted now and stored.
    uint32_t member_count(bool cached) override;
    // The entity at that place of the search; empty past the last.
    weak_ref member(uint32_t index) override;
    bool stale() override { return !frozen && count_now() != stored_count; }
    void rebuild() override { stored_count = count_now(); }
    uint32_t count_now() const;

    // "entity".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "label" (stringz).
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const entity_labeled_ref& o);

    // A signal linked to the reference means nothing to it.
    void on_signal() {}
    delegate entity_input;
    str_shared label;
    // A frozen list keeps the members it was counted with.
    bool frozen = false;
    uint32_t stored_count = 0;
};
