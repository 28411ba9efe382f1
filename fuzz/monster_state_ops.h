// What the monster state fuzz target and its seed writer share: a monster brain with its class's
// pack block in the squad "pack", a watchman's brain with its class's blocks in the watch group
// "watch", a dark child's brain, and the four parts either reads (the monster's or the watchman's
// configuration and state and its combat task's state, the dark child brain's state).
#pragma once

#include <cstdint>
#include <vector>

#include "ai/monsters/monster_brains.h"
#include "ai/monsters/watchman_brain.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/brain_state_ops.h"

namespace monster_state_fuzz {

constexpr uint32_t now = 400000;

enum part : uint8_t { monster_config = 0, monster_state = 1, combat_state = 2, darkchild_state = 3 };

inline monster_class_params pack_block() {
    monster_class_params m;
    m.group_behavior = true;
    m.orbit_radius = 6.0f;
    m.orbit_epsilon = 1.0f;
    m.evil_time_min = 3.0f;
    m.evil_time_max = 6.0f;
    m.group_model_type = 1;
    return m;
}

struct pack_member : brain_state_fuzz::squad_brain<monster_brain_unit, now> {
    monster_class_params params = pack_block();
    pack_member() : squad_brain("pack") {
        brain.set_monster_params(&params);
        brain.bind_monster_values();
    }
};

struct watchman_member : brain_state_fuzz::squad_brain<watchman_brain_unit, now> {
    monster_class_params params = pack_block();
    watchman_class_params watch;
    watchman_member() : squad_brain("watch") {
        watch.avoid_cooldown = 3000;
        watch.avoid_time = 1500;
        watch.default_orbit_radius = 6.0f;
        brain.set_monster_params(&params);
        brain.set_watch_params(&watch);
        brain.bind_monster_values();
    }
};

struct child : brain_state_fuzz::squad_brain<darkchild_brain, now> {
    child() : squad_brain("child") {}
};

// The part's bytes, written in the archive form of the flags.
template <class Save> std::vector<uint8_t> written(uint8_t flags, Save save) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        save(*w);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

// The pack member's parts go to the watchman when it is given.
template <class M> std::vector<uint8_t> saved_of(M& m, child& c, uint8_t p, uint8_t flags) {
    return written(flags, [&](archive_stream& w) {
        switch (p) {
        case monster_config:
            m.brain.save_config(w);
            break;
        case monster_state:
            m.brain.save_state(w);
            break;
        case combat_state:
            if (m.brain.combat_task) m.brain.combat_task->save_state(w, nullptr);
            break;
        default:
            c.brain.save_state(w);
        }
    });
}

inline std::vector<uint8_t> saved(pack_member& m, child& c, uint8_t p, uint8_t flags) {
    return saved_of(m, c, p, flags);
}
inline std::vector<uint8_t> saved(watchman_member& m, child& c, uint8_t p, uint8_t flags) {
    return saved_of(m, c, p, flags);
}

template <class M> bool loaded_of(M& m, child& c, uint8_t p, const uint8_t* data, size_t size) {
    ref_ptr<archive_stream> ar = archive_reader_create({}, data, uint32_t(size));
    if (!ar) return false;
    switch (p) {
    case monster_config:
        return m.brain.load_config(*ar);
    case monster_state:
        return m.brain.load_state(*ar);
    case combat_state:
        return m.brain.combat_task && m.brain.combat_task->load_state(*ar, nullptr);
    default:
        return c.brain.load_state(*ar);
    }
}

inline bool loaded(pack_member& m, child& c, uint8_t p, const uint8_t* data, size_t size) {
    return loaded_of(m, c, p, data, size);
}
inline bool loaded(watchman_member& m, child& c, uint8_t p, const uint8_t* data, size_t size) {
    return loaded_of(m, c, p, data, size);
}

} // namespace monster_state_fuzz
