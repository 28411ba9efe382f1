// The watchmen's pack: an AI group that keeps one orbit mode and radius for all its members
// (default, aggressive after a loss, fear), the roar and fear timers, the reinforcement cooldown
// and the member that calls for reinforcements now, and hands mode, radius and a spread value to
// every member with an enemy. Members are seen through watch_member, so a pack in the tests is a
// handful of stand-ins.
#pragma once

#include <cstdint>

#include "ai/groups/ai_group.h"
#include "ai/monsters/monster_class_params.h"
#include "core/containers/listener_list.h"
#include "vs/blocks/npc_reports.h"

// What the pack asks of one member.
class watch_member {
  public:
    virtual bool watch_has_enemy() const = 0;
    // The mode, radius and spread the pack hands out.
    virtual void apply_group_mode(uint8_t mode, float radius, float spread) = 0;
    // Takes the reinforcement call (flag: only the reinforcement script's own answer counts).
    virtual bool try_call_reinforcements(bool flag) = 0;
    virtual uint8_t watch_group_model() const = 0;
    // The member's class values (null: none).
    virtual const watchman_class_params* watch_params() const = 0;

  protected:
    ~watch_member() = default;
};

class watch_group : public ai_group {
  public:
    enum : uint32_t {
        roar_started = 1,
        member_died = 2,
        enemy_near = 4,
        reinforcements = 8,
        caller_died = 16
    };
    enum : uint8_t { mode_default = 1, mode_aggressive = 2, mode_fear = 3 };
    enum : uint32_t { state_get_reinforcements = 0 };
    using ai_group::ai_group;
    watch_group* as_watch_group() override { return this; }
    // The pack's machine, after the common update.
    void pack_update() override;

    // The member of entry i as the pack sees it (null: no watchman there).
    virtual watch_member* member_at(uint32_t i) const;
    // A member died; enemy_near: its enemy stood nearer than "fear_distance".
    void on_member_died(const watch_member* m, bool enemy_near);
    bool claim_call(watch_member* m);
    void request_reinforcements() { flags |= reinforcements; }
    void on_roar_started() { flags |= roar_started; }
    bool roar_running() const;
    void refresh_fear();
    // The level scripts' watchman-group triggers: each request tells each of them state 0 (the call
    // for reinforcements) once.
    bool add_listener(monster_state_report* l) { return listeners.add(l); }
    bool remove_listener(monster_state_report* l) { return listeners.remove(l); }

    uint32_t flags = 0;
    watch_member* caller = nullptr;
    uint32_t fear_timer = 0, reinforcement_cooldown = 0, roar_timer = 0;
    uint8_t mode = mode_default;
    float radius = 15.0f;
    listener_list<monster_state_report> listeners;

  private:
    const watchman_class_params* first_params() const;
    void distribute(bool choose_caller);
};
