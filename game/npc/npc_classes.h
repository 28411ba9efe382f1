// The NPC base and the human NPCs, with the NPC parameter block shared by every character and
// monster record. The characters' behaviour and their brains arrive with the NPC, AI and player
// subsystems; what is here is the class tree, the views the class binder sets and what the
// replicated states read.
#pragma once

#include "game/entity/entity_classes.h"

// An embedded object of the NPC block with a two-operation interface of its own.
struct npc_param_object {
    virtual ~npc_param_object() = default;
    virtual uint32_t op0() const { return 0; }
    virtual uint32_t op1() const { return 0; }
};

// The NPC parameter section.
struct npc_section {
    uint32_t correct_hill_orient = 0; // stored as 0 or 1
    npc_param_object objects[2];
};

// The block of characters: the uobject_params, then the NPC section.
struct base_npc_params : uobject_params {
    npc_section npc;
    static void load_block(base_npc_params& b, param_reader& r, uint16_t version);
};

// The monster base block, and the blocks that extend it.
struct monster_params : base_npc_params {
    static void load_block(monster_params& b, param_reader& r, uint16_t version) {
        base_npc_params::load_block(b, r, version);
    }
};
struct lurker_params : monster_params {};
struct watchman_params : monster_params {
    void* pointers[3] = {nullptr, nullptr, nullptr};
    uint32_t counters[2] = {0, 0};
};
struct ameba_params : base_npc_params {};
struct aqua_female_params : base_npc_params {};
struct aqua_male_small_params : base_npc_params {};

class base_npc : public centity {
  public:
    static constexpr const char* class_name = "base_npc";
    using base_class = centity;

    base_npc* as_creature() override { return this; }
    bool is_character_query() const override { return true; }
    uint32_t get_size_class() const override { return 5; }

    // The class binder: the views of the NPC layers.
    void bind_class_params(base_npc_params* b, uobject_params* p) {
        params = p;
        npc_params = b ? &b->npc : nullptr;
    }
    // What the replicated state carries: the stored pitch and the brain's two words (left at their
    // presets 0 and 0xFFFF0000 without a brain).
    float net_pitch() const { return pitch; }
    virtual void brain_net_words(uint32_t& w0, uint32_t& w1) const {
        (void)w0;
        (void)w1;
    }

    const npc_section* npc_params = nullptr;
    float pitch = 0.0f;
};

class human : public base_npc {
  public:
    static constexpr const char* class_name = "human";
    using base_class = base_npc;
    human* as_human() override { return this; }
};

class human_npc_base : public human {
  public:
    static constexpr const char* class_name = "human_npc_base";
    using base_class = human;
};

class human_npc : public human_npc_base {
  public:
    static constexpr const char* class_name = "human_npc";
    using base_class = human_npc_base;
};

class npc_common : public base_npc {
  public:
    static constexpr const char* class_name = "npc_common";
    using base_class = base_npc;
};
