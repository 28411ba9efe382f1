// A plain entity for the tests that need one without the object model: uobject with the final
// layer's three operations filled in the simplest way.
#pragma once

#include "game/entity/uobject.h"

struct test_entity : uobject {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};
