// A ladder for the player tests: it answers as_ladder with its own ladder part, takes a player
// whose angles it is told pass (from above its top without the forward request), puts the
// player's controller on itself, and lets go on "jump" as a ladder does.
#pragma once

#include "game/entity/entity_classes.h"
#include "game/player/player_classes.h"
#include "game/tests/test_entity.h"
#include "game/world/world_object_interfaces.h"

namespace game_test {

struct test_ladder final : test_entity, ladder_interface {
    test_ladder() {
        add_ref();
        physics.entity = get_self_ref();
    }
    ladder_interface* as_ladder() override { return this; }

    bool grab_ladder(cplayer& player) override {
        ++grabs;
        if (!angles_pass) return false;
        if (enabled && !user.is_alive()) {
            user.set_object(static_cast<uobject*>(&player));
            player.attach_ladder(get_self_ref(), player.world[3][1] > top);
            if (player.body) player.body->attach_ladder(&physics);
        }
        return enabled;
    }
    bool hands_allowed() const override { return hands; }
    bool is_inactive() const override { return inactive; }
    float climb_speed() const override { return speed; }
    void view_angles(float& yaw, float& pitch) const override { yaw = pitch = 0.0f; }
    bool action_hook(uint32_t action, bool pressed) override {
        if (action == 11) {
            if (pressed) let_go();
            return true;
        }
        return (action >= 24 && action <= 28) || action == 65;
    }
    void let_go() {
        uobject* o = user.get<uobject>();
        cplayer* p = o ? uobject_cast<cplayer>(o) : nullptr;
        user.reset();
        if (!p) return;
        p->detach_ladder();
        if (p->body) p->body->detach_ladder();
    }

    entity_physics_owner physics;
    weak_ref user;
    bool angles_pass = true, enabled = true, hands = false, inactive = false;
    float speed = 1.0f;
    // The height above which a grab comes from the top.
    float top = 100.0f;
    int grabs = 0;
};

} // namespace game_test
