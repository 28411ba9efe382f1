// The network respawn blocks' common attempt: put a player entity back into a match at a spawn
// point its sources offer, or report failure on "fail" and in the log. Only the server (own slot
// 0, also an offline session) respawns; a client and a machine without a session do nothing.
//
// The spawn-point choice, the respawn itself and the player's class record belong to the action
// block library; until it fills them in no point is ever found.
#pragma once

#include <cstdint>

#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/block_fields.h"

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

    pin_output parent, ok, fail, instead_of, cloned;
    uint32_t cover_reuse_delay = 10000;
    uint8_t spare[3] = {0, 0, 0};
    uint8_t count = 1;
};

// The player's multiplayer class record, as the block library defines it.
struct net_player_class_record;

class net_respawn_ex : public spawn_base {
  public:
    net_respawn_ex();
    ~net_respawn_ex() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // activate_target for every target entity.
    void on_activate();
    // The first entity behind "target", empty for none.
    weak_ref first_entity();

    // Respawns the targets while this machine is the server.
    void activate_target(const weak_ref& entity);
    // The attempt: a live entity and a point, then the respawn; otherwise "fail" and one log line.
    void respawn(const weak_ref& entity, uint32_t mode);

    // The library's operations; their least forms find nothing and do nothing.
    virtual const net_player_class_record* class_record(const weak_ref& entity) {
        (void)entity;
        return nullptr;
    }
    virtual bool choose_point(const net_player_class_record* record, uint32_t mode, bool filter_a,
                              bool filter_b, const weak_ref& entity, weak_ref& point) {
        (void)record, (void)mode, (void)filter_a, (void)filter_b, (void)entity, (void)point;
        return false;
    }
    virtual void perform_respawn(const weak_ref& entity, const weak_ref& point) { (void)entity, (void)point; }

    // "target", "finish", "fail".
    void enumerate_outputs(pin_visitor visit, void* user) override;

    delegate activate_input;
    pin_output target, finish;
    uint32_t mode = 0;
    bool point_filters[2] = {false, false};
};
