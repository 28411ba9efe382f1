// A plain entity for the tests that need one without the object model: uobject with the final
// layer's three operations filled in the simplest way; and the simplest factory creator of such a class.
#pragma once

#include "game/entity/uobject/uobject.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"

#include <algorithm>

struct test_entity : uobject {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// A factory creator of T whose objects all share one parameter block of the class.
template <class T> struct one_block_creator : object_creator {
    uobject_params params;
    explicit one_block_creator(uint32_t id) : object_creator(id) {
        entities_ = true;
        params.class_id = id;
    }
    void* create_and_init(const uint32_t*) override {
        T* e = game_new<T>(std::max<size_t>(16, alignof(T)));
        if (!e) return nullptr;
        e->post_construct();
        return init(static_cast<uobject*>(e), &params);
    }
    uobject_params* get_class_params(const class_params_key*) override { return &params; }
    void* init(void* object, uobject_params* p) override {
        uobject* u = static_cast<uobject*>(object);
        u->params = p;
        u->apply_class_params(p);
        return u;
    }
    void clear_cache() override {}
};
