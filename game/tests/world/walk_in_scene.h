// The world objects that answer whoever walks into them (a bush, a web): the object made through
// the factory with the two that may walk in, a live creature and a prop, and the transforms they
// are placed with.
#pragma once

#include <cmath>
#include <memory>

#include "core/crc/crc32.h"
#include "game/npc/npc_classes.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"

namespace game_test {

// Turned yaw_deg about +y and standing at `at`: the forward axis (row 2) goes from +z towards +x.
inline matrix placed(float yaw_deg, const vec3f& at) {
    const float a = yaw_deg * 3.14159265f / 180.0f;
    matrix m = matrix::identity();
    m.m[0][0] = std::cos(a), m.m[0][2] = -std::sin(a);
    m.m[2][0] = std::sin(a), m.m[2][2] = std::cos(a);
    m.m[3][0] = at.x, m.m[3][1] = at.y, m.m[3][2] = at.z;
    return m;
}

template <class T> struct walk_in_scene {
    std::unique_ptr<uobject, entity_deleter> object, creature, prop;
    T* self = nullptr;
    base_npc* npc = nullptr;
    explicit walk_in_scene(const char* class_name)
        : object(create_entity(make_clsid(class_name))), creature(create_entity(make_clsid("NPC"))),
          prop(create_entity(make_clsid("STATICPROP"))) {
        if (object) self = uobject_cast<T>(object.get());
        if (creature) npc = uobject_cast<base_npc>(creature.get());
    }
    // Every one made, the object and the creature of their classes.
    bool ready() const { return self && npc && prop; }
};

} // namespace game_test
