// The trigger of a script's start, the blocks that yield an enemy or an attacker of the script's
// owner, and the blocks that name AI covers for the cover actions.
//
// The enemy blocks ask the entity layer (vs_entities::enemy_of) whom the owner fights; until the
// characters answer, they yield none. Game thread only.
#pragma once

#include <cstdint>

#include "core/refs/object_links.h"
#include "vs/blocks/entity_ref_blocks.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/trigger_abstract.h"
#include "vs/u_vs_core/vs_block.h"

// "triggers/start_script": "player" (its event pin), "npc", "monster", "none", "any" by who owns
// the script that started.
class start_script_trigger final : public trigger_abstract, public script_start_listener {
  public:
    ~start_script_trigger() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const start_script_trigger& o);
    // Holds its container's start slot while on and the slot was free.
    void start() override { link(); }
    void stop() override { unlink(); }
    void link();
    void unlink();
    // "any", then the first of "player", "npc", "monster" by the enemy the owner has, else "none";
    // nothing while off.
    void on_script_start() override;

    template <class F> void fields(F& f) {
        f.pin(npc_out);
        f.pin(monster_out);
        f.pin(none_out);
        f.pin(any_out);
    }

    pin_output npc_out, monster_out, none_out, any_out;

  private:
    vs_container* holder_ = nullptr;
};

// One enemy block per question kind; "entities/mp_group_enemy" keeps "mode" and "attackers",
// "entities/killer" "_friend".
class enemy_entity_block : public entity_ref_block {
  public:
    explicit enemy_entity_block(vs_entities::enemy_kind k) : kind_(k) {}
    weak_ref entity_at(uint32_t index) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const enemy_entity_block& o);

    // Only the multiplayer group's and the killer's blocks store their members.
    template <class F> void fields(F& f) {
        if (kind_ == vs_entities::enemy_kind::mp_group) {
            f.prop("mode", mode);
            f.prop("attackers", filter);
        } else if (kind_ == vs_entities::enemy_kind::killer) {
            f.value(mode);
            f.prop("_friend", filter);
        } else {
            f.value(mode);
            f.value(filter);
        }
    }

    uint8_t mode = 0;
    uint8_t filter = 0;

  private:
    void io_props(archive_stream& ar);
    vs_entities::enemy_kind kind_;
};

template <vs_entities::enemy_kind K> class enemy_entity_of final : public enemy_entity_block {
  public:
    enemy_entity_of() : enemy_entity_block(K) {}
    void copy_from(const enemy_entity_of& o) { enemy_entity_block::copy_from(o); }
};

// The cover blocks' base: the input "connection" alone, a link target.
class connection_block : public vs_block {
  public:
    connection_block();
    void on_connection() {}
    void enumerate_inputs(pin_visitor visit, void* user) override;

    delegate connection;
};

// "covers/ref": one cover by its id ("target", "cover_link, ucover_link"), bound when the script
// links; an id that names no cover stays unresolved.
class cover_ref_block final : public connection_block {
  public:
    ~cover_ref_block() override;
    void start() override { link(); }
    // Whether the cover is there.
    bool link();
    // The cover's table id; link_no_id while it names none.
    uint16_t cover_id() { return link() ? target.id : link_no_id; }
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const cover_ref_block& o);

    // The clone refers to the same cover: the weak reference is shared.
    template <class F> void fields(F& f) { f.prop("target", target, io_cover); }

    ucover_link target;
};

// "covers/covers name": covers by their name ("name").
class covers_name_block final : public connection_block {
  public:
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const covers_name_block& o);

    template <class F> void fields(F& f) { f.prop("name", name); }
    // The id of the first cover of the level's names list with the name; link_no_id for none.
    uint16_t cover_id() const;

    str_shared name;
};

// "covers/best_cover_ref": the best cover for "target" against "enemy".
class best_cover_ref_block final : public connection_block {
  public:
    ~best_cover_ref_block() override;
    // The id of the cover the first character through "target" would take against the first
    // entity through "enemy" (none: the threat it knows of); link_no_id without a character, its
    // brain's cover search, or a cover.
    uint16_t cover_id();
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const best_cover_ref_block& o);

    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(enemy);
    }

    pin_output target, enemy;
};
