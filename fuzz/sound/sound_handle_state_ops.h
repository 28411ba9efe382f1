// What the sound handle's saved end callback binds to, for its fuzz target and seed writer: one
// entity (id 12) and one script block (entity 3, block 5), each with a registered method.
#pragma once

#include <cstdint>

#include "core/callbacks/callback_ref.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/strings/str_shared.h"

namespace handle_state_fuzz {

struct alignas(8) hearer {
    void ended() {}
    int calls = 0;
};

inline hearer entity, block;
inline member_callback_registration entity_end("fuzz_hearer:ended", member_function<&hearer::ended>());

struct sources final : callback_entity_source, callback_block_source {
    bool describe_entity(const void* e, uint16_t& id, str_shared& name) override {
        if (e != &entity) return false;
        id = 12;
        name = "hearer";
        return true;
    }
    void* find_entity(uint16_t id) override { return id == 12 ? &entity : nullptr; }
    block_ref_record describe_block(const void* b) override {
        block_ref_record r;
        if (b == &block) r = {3, str_shared("logic"), 0, 5};
        return r;
    }
    void* resolve_block(const block_ref_record& r) override {
        return r.entity == 3 && r.block == 5 ? &block : nullptr;
    }
};

inline void install() {
    static sources s;
    callback_ref::set_entity_source(&s);
    callback_ref::set_block_source(&s);
}

} // namespace handle_state_fuzz
