// Entity reference blocks: blocks that stand for an entity or a set of entities, reached by the
// blocks whose output pins link to their "connection" input. Each offers its entities through the
// entity_source it is, and keeps the ones it found the last time; when its script links and the
// count differs from the kept one, the container rebuilds the kept list with the blocks that walk
// it stopped.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/refs/object_links.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/vs_block.h"

// The base of the family: input "connection" (a link target only), the owning container and the
// kept entities ("_old_result_size", then one "_old_result_%d" link each, in the state).
class entity_ref_block : public vs_block, public entity_source {
  public:
    entity_ref_block();
    ~entity_ref_block() override;

    entity_source* as_entity_source() override { return this; }
    vs_block* owner_block() override { return this; }
    // Both owner fields.
    void set_owner(block_graph* g) override;
    // The link: a count that differs from the kept one rebuilds the kept list (through the
    // container when the block is in one); nothing while a refresh runs.
    void start() override;
    // "connection".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;

    uint32_t entity_count() override { return 1; }
    uint32_t cached_count() override { return result_cache.size(); }
    weak_ref cached_at(uint32_t index) override {
        return index < result_cache.size() ? result_cache[index] : weak_ref();
    }
    bool stale() override { return !refreshing && entity_count() != result_cache.size(); }
    void rebuild() override;
    bool is_stale() override;
    void set_busy(bool busy) override { refreshing = busy ? 1 : 0; }

    // The clone's copy of this level: base fields, the container, the kept entities.
    void copy_ref_base(const entity_ref_block& o);
    // A query routed here by a chooser: the first of the entities, false when there is none.
    bool target_query(weak_ref& out, bool peek) override;
    // The link target's operation: nothing.
    void on_connection() {}

    delegate connection;
    vs_container* source_container = nullptr;
    u_small_vector<weak_ref, 1> result_cache;
    uint8_t refreshing = 0;

  protected:
    // The entity of the script's owner; empty without one.
    weak_ref owner_entity() const;
};

// "entities/entity ref" and "entities/entity level player": a stored entity link, bound again by
// its id when its reference is empty.
class entity_ref : public entity_ref_block {
  public:
    weak_ref entity_at(uint32_t index) override;
    void assign_entity_id(uint16_t id) override;
    // The link binds the target again once the kept list is right.
    void start() override;
    // "target" ("entity_link, uobject_link").
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const entity_ref& o);

    template <class F> void fields(F& f) { f.prop("target", target, io_link); }

    uobject_link target;
};

class entity_level_player_ref final : public entity_ref {
  public:
    void copy_from(const entity_level_player_ref& o) { entity_ref::copy_from(o); }
};

// The references resolved from the script's owner: "entities/entity self" (the owner),
// "entities/entity parent" (its parent).
class entity_self_ref final : public entity_ref_block {
  public:
    weak_ref entity_at(uint32_t index) override;
    // Walks hand on a kept reference to the owner, asked for again only when the owner, the
    // entity source or the owner's life changed: "self" is the commonest target, and each fresh
    // reference costs two counted changes of the shared cell.
    bool walk_entities(void (*visit)(void*, const weak_ref&), void* user) override;
    void copy_from(const entity_self_ref& o) { copy_ref_base(o); }

  private:
    weak_ref kept_;
    const void* kept_owner_ = nullptr;
    const void* kept_source_ = nullptr;
};
class entity_parent_ref final : public entity_ref_block {
  public:
    weak_ref entity_at(uint32_t index) override;
    void copy_from(const entity_parent_ref& o) { copy_ref_base(o); }
};

// The player references with a team filter ("team": u8, 0 any): "entities/entity player" (the
// level's player), "entities/entity player self" (the owner when it is the player),
// "entities/entity self not player" (the owner when it is not).
class entity_player_ref : public entity_ref_block {
  public:
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    weak_ref entity_at(uint32_t index) override;
    void copy_from(const entity_player_ref& o);

    template <class F> void fields(F& f) { f.prop("team", team); }

    uint8_t team = 0;

  protected:
    // Whether the entity is a player of the team.
    bool team_player(const weak_ref& e) const;
};
class entity_player_self_ref final : public entity_player_ref {
  public:
    weak_ref entity_at(uint32_t index) override;
    void copy_from(const entity_player_self_ref& o) { entity_player_ref::copy_from(o); }
};
class entity_self_not_player_ref final : public entity_player_ref {
  public:
    weak_ref entity_at(uint32_t index) override;
    void copy_from(const entity_self_not_player_ref& o) { entity_player_ref::copy_from(o); }
};

// "entities/entity labeled": every entity carrying the label, depth first over the level's entity
// trees, each entity before its children.
class entity_labeled_ref final : public entity_ref_block {
  public:
    uint32_t entity_count() override;
    // The label's entities are found by their place in the search.
    weak_ref entity_at(uint32_t) override { return {}; }
    weak_ref first_entity(uint32_t index) override;
    // One search for the whole walk.
    bool walk_entities(void (*visit)(void*, const weak_ref&), void* user) override;
    // "label" (stringz).
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const entity_labeled_ref& o);

    template <class F> void fields(F& f) { f.prop("label", label); }

    str_shared label;
};

// "entities/entity name": the entity of that name.
class entity_name_ref final : public entity_ref_block {
  public:
    weak_ref entity_at(uint32_t index) override;
    // "name" (stringz).
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const entity_name_ref& o);

    template <class F> void fields(F& f) { f.prop("name", name); }

    str_shared name;
};

// The references resolved from the script's owner by a relation of the game: "entities/entity
// user" (the owner's user, by "team": 0 none, 1 red, 2 green), "entities/entity kulemet" (the
// mounted gun the owner sits on), "entities/entity kulemet hands" (the owner gun's hands).
class entity_user_ref final : public entity_player_ref {
  public:
    weak_ref entity_at(uint32_t index) override;
    void copy_from(const entity_user_ref& o) { entity_player_ref::copy_from(o); }
};
class entity_kulemet_ref final : public entity_ref_block {
  public:
    weak_ref entity_at(uint32_t index) override;
    void copy_from(const entity_kulemet_ref& o) { copy_ref_base(o); }
};
class entity_kulemet_hands_ref final : public entity_ref_block {
  public:
    weak_ref entity_at(uint32_t index) override;
    void copy_from(const entity_kulemet_hands_ref& o) { copy_ref_base(o); }
};

// The base of the references derived from an entity found through their source pin (listed
// under the class's name for it); the pin is resolved, never fired.
class derived_entity_ref_block : public entity_ref_block {
  public:
    ~derived_entity_ref_block() override { source.reset(); }
    void copy_derived(const derived_entity_ref_block& o);

    template <class F> void fields(F& f) { f.pin(source); }

    pin_output source;

  protected:
    // The first entity reached through the source pin; empty for none.
    weak_ref source_entity();
};

// "entities/entity player's hands", "knife", "torch", "heap", "timer": the device of the player
// found through "player" (else the level's player). Without a player they answer none and, once
// the level runs, say so.
class entity_player_device_ref : public derived_entity_ref_block {
  public:
    explicit entity_player_device_ref(vs_entities::player_device d) : device_(d) {}
    weak_ref entity_at(uint32_t index) override;
    // "player".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const entity_player_device_ref& o) { copy_derived(o); }
    vs_entities::player_device device() const { return device_; }

  private:
    vs_entities::player_device device_;
};

template <vs_entities::player_device D>
class entity_player_device_of final : public entity_player_device_ref {
  public:
    entity_player_device_of() : entity_player_device_ref(D) {}
    void copy_from(const entity_player_device_of& o) { entity_player_device_ref::copy_from(o); }
};
using entity_players_hands_ref = entity_player_device_of<vs_entities::player_device::hands>;
using entity_players_knife_ref = entity_player_device_of<vs_entities::player_device::knife>;
using entity_players_torch_ref = entity_player_device_of<vs_entities::player_device::torch>;
using entity_players_heap_ref = entity_player_device_of<vs_entities::player_device::heap>;
using entity_players_timer_ref = entity_player_device_of<vs_entities::player_device::timer>;
