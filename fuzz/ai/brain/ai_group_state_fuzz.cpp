// A saved game's AI groups: the registry's count, each group's name, its three sets, the six stores
// of its memory and its corpse and explosive lists, and a human squad's search threat. Whatever the bytes
// (the first one chooses a keyed or a plain archive): counts the bytes cannot hold end the read, no store
// holds more than its 32 slots, and what was read saves and reads back alike.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ai/groups/ai_groups.h"
#include "ai/groups/human_squad.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/ai_group_state_ops.h"

namespace {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "ai_group_state: broken: %s\n", #rule);                                     \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

struct member final : ai_group_member {
    bool member_alive() const override { return true; }
    vec3f member_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    ai_map_object* member_map() const override { return nullptr; }
};

struct squads {
    ai_group_state_fuzz::clock world;
    ai_groups registry;
    member m[3];
    squads() {
        registry.set_world(&world);
        for (int i = 0; i < 3; ++i) {
            ref_ptr<ai_group> g(i < 2 ? new ai_group(str_shared(ai_group_state_fuzz::names[i]), &world)
                                      : new human_group(str_shared(ai_group_state_fuzz::squad_name), &world));
            g->start(nullptr);
            g->add_member(&m[i]);
            registry.add(g.get());
        }
    }
    template <class S> void each_store(S&& f) {
        for (uint32_t i = 0; i < registry.size(); ++i) {
            group_memory& mem = *registry.at(i)->memory;
            f(mem.visual1.count), f(mem.sound1.count), f(mem.hit1.count);
            f(mem.visual2.count), f(mem.sound2.count), f(mem.hit2.count);
        }
    }
};

std::vector<uint8_t> saved(ai_groups& r, uint8_t flags) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        r.save(*w, 0);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    squads s;
    ref_ptr<archive_stream> ar = archive_reader_create({}, data + 1, uint32_t(size - 1));
    if (!ar) return 0;
    const bool ok = s.registry.load(*ar, 0);
    s.each_store([](uint16_t n) { check(n <= 32); });
    // A threat held is a place.
    for (uint32_t i = 0; i < s.registry.size(); ++i) {
        const ai_group& g = *s.registry.at(i);
        if (g.threat_valid) check(std::isfinite(g.threat_pos.x) && std::isfinite(g.threat_pos.z));
    }
    if (!ok) return 0;
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    const std::vector<uint8_t> once = saved(s.registry, flags);
    squads back;
    ref_ptr<archive_stream> again = archive_reader_create({}, once.data(), uint32_t(once.size()));
    check(again && back.registry.load(*again, 0));
    check(saved(back.registry, flags) == once);
    return 0;
}
