// The characters the brain tests attach their brains to: a body at a place of its own, facing
// +z, on a clock the test moves, for which every cover fits and no path leads anywhere; and one
// with a memory world in which things stand where they say and every other is an enemy; and the
// groups' clock.
#pragma once

#include <cstdint>

#include "ai/brain/memory_manager.h"
#include "ai/navigation/ai_npc.h"
#include "ai/groups/ai_group.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"

namespace ai_test {

// Anything a brain may hold a reference to; a character's brain where the test gives it one.
struct thing : ref_object {
    vec3f at{0.0f, 0.0f, 0.0f};
    base_brain_unit* brain = nullptr;
};

inline weak_ref ref_of(thing& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

struct test_npc : ai_npc {
    thing self;
    uint32_t now = 50000;
    vec3f at{0.0f, 0.0f, 0.0f};
    bool cover_ok = true;
    const char* name = "npc";
    explicit test_npc(const char* n = "npc") : name(n) {}
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return cover_ok; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<thing&>(self)); }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    const char* ai_npc_name() const override { return name; }
};

struct memory_npc : test_npc, memory_world {
    using test_npc::test_npc;
    const memory_world* ai_memory_world() const override { return this; }
    vec3f object_position(const weak_ref& o) const override {
        const thing* t = o.get<thing>();
        return t ? t->at : vec3f{0.0f, 0.0f, 0.0f};
    }
    bool is_enemy(const ai_npc&, const weak_ref& o) const override { return o.get<thing>() != &self; }
    bool object_alive(const weak_ref& o) const override { return o.is_alive(); }
    base_brain_unit* ai_brain_of(const weak_ref& o) const override {
        const thing* t = o.get<thing>();
        return t ? t->brain : nullptr;
    }
};

// The groups' clock, read from a body's.
struct group_clock final : ai_group_world {
    const uint32_t* now = nullptr;
    uint32_t now_ms() const override { return *now; }
};

} // namespace ai_test
