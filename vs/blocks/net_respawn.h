// The network respawn blocks' common attempt: put a player entity back into a match at a spawn
// point its sources offer, or report failure on "fail" and in the log. Only the server (own slot
// 0, also an offline session) respawns; a client and a machine without a session do nothing.
//
// The point is a respawn cover the multiplayer evaluator linked to the block picks among the
// level's covers (spawn_point_search); the copy is the session's player spawn there, which tells
// the block when it exists.
#pragma once

#include <cstdint>

#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/blocks/triggers/navi_triggers.h"
#include "core/containers/u_vector.h"

// The base of the blocks that spawn copies of entities: "parent", "ok", "fail", "instead_of" and
// "cloned" (which fires a millisecond after "ok", through the delayed calls).
class spawn_base : public vs_block {
  public:
    spawn_base() = default;
    // The delayed "cloned" goes with the block.
    ~spawn_base() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const spawn_base& o);
    template <class F> void fields(F& f) {
        f.prop("cover_reuse_delay", cover_reuse_delay);
        f.prop("count", count);
        f.value(spare);
        f.pin(parent);
        f.pin(ok);
        f.pin(fail);
        f.pin(instead_of);
        f.pin(cloned);
    }
    // "ok" now and "cloned" one millisecond later.
    void report_ok(uint32_t now_ms);
    void fire_cloned() { cloned.signal(); }
    // The cover a copy is put at is not taken again for "cover_reuse_delay" (at most until the
    // covers' clock runs out).
    void use_cover(uint16_t cover_id);

    pin_output parent, ok, fail, instead_of, cloned;
    uint32_t cover_reuse_delay = 10000;
    uint8_t spare[3] = {0, 0, 0};
    uint8_t count = 1;
};

// The respawn blocks' team and flags: the first spare byte is "team", the other two bits 0 and 1
// of "flags0".
void io_respawn_team(archive_stream& ar, uint8_t (&spare)[3]);

// The choice among covers and spawn points: at most eight (candidate, score) pairs, best first.
struct best_candidates {
    static constexpr uint16_t capacity = 8;
    struct pair {
        uint32_t index;
        float score;
    };
    // Takes the pair before the first that scores lower, the last dropped when full; an empty list
    // takes it only with take_first, and a pair that beats none of a list's is not taken.
    void offer(uint32_t index, float score, bool take_first);
    pair pairs[capacity] = {};
    uint16_t count = 0;
};

// The player's multiplayer class record, as the block library defines it.
struct net_player_class_record;

// Where a respawn puts the copy: at a live parent entity, else at a cover (0xFFFF none).
struct respawn_point {
    weak_ref parent;
    uint16_t cover = 0xFFFF;
};

// A numbered source of the respawn blocks: pin "src%u" and the input "src %u" that respawns the
// first entity the pin leads to.
struct net_respawn_source {
    pin_output src;
    indexed_input input;
    ~net_respawn_source() { src.reset(); }
    // The names, written on the first listing.
    const char* pin_name();
    const char* input_name();

  private:
    void name_once();
    char names[2][16] = {};
};

// The respawn blocks started through their sources: no "activate", one source made with the block.
// "sources_count" (refused above 65535 or past the bytes left) sizes the sources.
class net_respawn_sources : public spawn_base, public vs_net_calls {
  public:
    net_respawn_sources();
    ~net_respawn_sources() override;
    // The source's first entity, empty for none, to respawn().
    void source_called(uint32_t index);
    // The attempt: a live entity and a point, then the respawn; otherwise "fail" and one log line.
    // Only the server (own slot 0, also an offline session) respawns; a client does nothing.
    void respawn(const weak_ref& entity, uint32_t mode);

    virtual const net_player_class_record* class_record(const weak_ref& entity) {
        (void)entity;
        return nullptr;
    }
    // The point: the state's own place (respawn multi), else the spawn-point search over the
    // evaluator and anchor pins, for the slot of the "instead_of" player and the block's team.
    virtual bool choose_point(const net_player_class_record* record, uint32_t mode, bool spawn_flag,
                              bool ignore_reuse, const weak_ref& entity, respawn_point& point);
    // The copy of the source as the "instead_of" player's (or the first waiting slot's) new player:
    // the cover's reuse time moves on by "cover_reuse_delay", then the session spawns it.
    virtual void perform_respawn(const weak_ref& entity, const respawn_point& point);
    // The mode a source's respawn asks for.
    virtual uint32_t respawn_mode() const { return 0; }
    // The pins the search reads: the anchor, the evaluator, and a place taken as it is (none).
    virtual pin_output* anchor_pin() { return nullptr; }
    virtual pin_output* eval_pin() { return nullptr; }
    virtual pin_output* direct_pin() { return nullptr; }
    // The first "instead_of" entity.
    weak_ref instead_of_player();
    // A copy asked for exists: "ok", and "cloned" a millisecond later.
    vs_net_calls* net_calls() override { return this; }
    void net_clone_done(const u_vector<weak_ref>& templates, const u_vector<weak_ref>& clones) override;
    // Unlinking withdraws the copies still asked for, and the points they held.
    void stop() override;
    // The log line of a failed attempt.
    virtual const char* fail_line() const { return "!ACTION NET RESPAWN EX FAIL, FRAME [%d]"; }

    // The sources' inputs in order.
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const net_respawn_sources& o);
    // Sources made or freed until there are n, each bound to the block; false, unchanged, when out
    // of memory.
    bool resize_sources(uint32_t n);
    // The liveness test of the evaluation.
    static bool alive(const weak_ref& entity) { return entity.is_alive(); }

    u_vector<net_respawn_source*> sources;
    uint8_t ignore_mp_class_type = 255;

  protected:
    void visit_sources(pin_visitor visit, void* user);
    // Team, flags, sources and the class-type filter, by the archive's direction.
    bool io_sources(archive_stream& ar);

  private:
    uint32_t pending_ = 0;
};

// "actions/net/respawn_ex": respawns at the best point "eval" scores near "pos".
class net_respawn_ex : public net_respawn_sources {
  public:
    ~net_respawn_ex() override;
    // The sources' pins, "pos", "ok", "fail", "eval", "instead_of", "parent", "cloned".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const net_respawn_ex& o);
    pin_output* anchor_pin() override { return &pos; }
    pin_output* eval_pin() override { return &eval; }
    template <class F> void fields(F& f) {
        f.pin(pos);
        f.pin(eval);
    }
    pin_output pos, eval;
};

// A state of "actions/net/respawn_multi": "pos%u", "eval pos%u", "eval%u" and the input "state %u"
// that makes it the current one.
struct net_respawn_state {
    pin_output pos, eval_pos, eval;
    indexed_input input;
    ~net_respawn_state() {
        eval.reset();
        eval_pos.reset();
        pos.reset();
    }
    // "pos%u", "eval pos%u", "eval%u", "state %u", written on the first listing.
    const char* name(uint32_t k);

  private:
    char names[4][20] = {};
};

// "actions/net/respawn_multi": respawns by the current state's pins; "prv state" and "nxt state"
// step through the states, and a state's input picks it. "states_count" (refused above 65535 or
// past the bytes left) sizes the states and "cur_state" is lowered onto the last; without states
// there is no current state.
class net_respawn_multi final : public net_respawn_sources {
  public:
    net_respawn_multi();
    ~net_respawn_multi() override;
    void set_state(uint32_t state);
    void previous_state();
    void next_state();
    // The current state, null when there are none.
    net_respawn_state* current();
    uint32_t respawn_mode() const override { return cur_state; }
    pin_output* anchor_pin() override { return current() ? &current()->eval_pos : nullptr; }
    pin_output* eval_pin() override { return current() ? &current()->eval : nullptr; }
    pin_output* direct_pin() override { return current() ? &current()->pos : nullptr; }
    // The sources' inputs, "prv state", "nxt state", then the states' inputs.
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // The sources' pins, "ok", "fail", "instead_of", "parent", every state's three, "cloned".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const net_respawn_multi& o);
    bool resize_states(uint32_t n);

    delegate prev_input, next_input;
    u_vector<net_respawn_state*> states;
    uint32_t cur_state = 0;
};
