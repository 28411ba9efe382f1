// The network respawn blocks' common attempt: put a player entity back into a match at a spawn
// point its sources offer, or report failure on "fail" and in the log. Only the server (own slot
// 0, also an offline session) respawns; a client and a machine without a session do nothing.
//
// The spawn-point choice, the respawn itself and the player's class record belong to the action
// block library; until it fills them in no point is ever found.
#pragma once

#include <cstdint>

#include "vs/u_vs_core/base_action.h"

// The base of the clone and respawn blocks: "cover_reuse_delay" (u32) and "count" (u8) after the
// position.
class net_spawn_base : public action {
  public:
    net_spawn_base() : action(false) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // The first entity behind "target", empty for none.
    weak_ref first_entity();
    void copy_from(const net_spawn_base& o);

    uint32_t cover_reuse_delay = 0;
    uint8_t count = 0;

  private:
    void io_props(archive_stream& ar);
};

// The player's multiplayer class record, as the block library defines it.
struct net_player_class_record;

class net_respawn_ex : public net_spawn_base {
  public:
    ~net_respawn_ex() override { fail.reset(); }

    // Respawns the targets while this machine is the server.
    void activate_target(const weak_ref& entity) override;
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

    pin_output fail;
    uint32_t mode = 0;
    bool point_filters[2] = {false, false};
};
