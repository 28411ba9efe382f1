// Restrictor zone contact reports against the obvious containers.
//
// 16 entities, each touching the zone with two shapes, leave it and come back (four reports each) in
// a zone with four listeners and two continuous script blocks applied to every member: the zone's
// member list and inline listener copy, against the same rules over an unordered_map of members (each
// with its weak link), a
// vector of applied commands and a std::vector copy of the listeners per report.
#include "game/object/game_alloc.h"
#include "game/world/world_classes.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace {

struct bench_entity : uobject {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

struct bench_zone : base_zone {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

struct counting_listener : restrictor_listener {
    uint64_t heard = 0;
    void entered(const weak_ref&) override { ++heard; }
    void left(const weak_ref&) override { ++heard; }
};

struct counting_block : action {
    counting_block() : action(true) {}
    uint64_t done = 0;
    void activate_target(const weak_ref&) override { ++done; }
    void deactivate_target(const weak_ref&) override { ++done; }
};

constexpr int members = 16;

struct scene {
    std::vector<ref_ptr<bench_entity>> entities;
    std::vector<weak_ref> links;
    counting_listener listeners[4];
    counting_block blocks[2];
    scene() {
        for (int i = 0; i < members; ++i) {
            entities.emplace_back(game_new<bench_entity>(alignof(bench_entity)));
            links.push_back(entities.back()->get_self_ref());
        }
    }
};

void zone_contacts_ours(benchmark::State& state) {
    scene s;
    ref_ptr<bench_zone> zone(game_new<bench_zone>(alignof(bench_zone)));
    for (counting_listener& l : s.listeners)
        zone->listeners.push_back(&l);
    for (const weak_ref& l : s.links) {
        zone->on_deferred_notify(l, 0);
        zone->on_deferred_notify(l, 0);
    }
    for (counting_block& b : s.blocks)
        zone->vs_apply(&b);
    for (auto _ : state) {
        for (const weak_ref& l : s.links) {
            zone->on_deferred_notify(l, 1);
            zone->on_deferred_notify(l, 1);
            zone->on_deferred_notify(l, 0);
            zone->on_deferred_notify(l, 0);
        }
    }
    benchmark::DoNotOptimize(s.listeners[0].heard + s.blocks[0].done);
    state.SetItemsProcessed(int64_t(state.iterations()) * members * 4);
}

// The same rules: members by entity in a hash map, applied commands in a vector, the listeners
// copied into a std::vector for every report that tells them.
struct plain_zone {
    struct member {
        weak_ref link;
        int32_t contacts;
    };
    std::unordered_map<const uobject*, member> members;
    struct applied_command {
        weak_ref member;
        action* block;
    };
    std::vector<applied_command> applied;
    std::vector<restrictor_listener*> listeners;

    void report(const weak_ref& link, bool leaving) {
        const uobject* e = link.get<uobject>();
        if (!e) return;
        if (leaving) {
            auto it = members.find(e);
            if (it != members.end() && it->second.link.is_alive()) {
                if (--it->second.contacts > 0) return;
                members.erase(it);
            }
            for (size_t i = applied.size(); i-- > 0;) {
                if (applied[i].member.get<uobject>() != e) continue;
                applied[i].block->deactivate_target(link);
                if (!applied[i].block->continuous()) applied.erase(applied.begin() + long(i));
            }
            const std::vector<restrictor_listener*> copy = listeners;
            for (restrictor_listener* l : copy)
                l->left(link);
            return;
        }
        auto it = members.find(e);
        if (it != members.end() && it->second.link.is_alive()) {
            ++it->second.contacts;
            return;
        }
        members[e] = member{link, 1};
        for (applied_command& a : applied)
            if (a.member.get<uobject>() == e) a.block->activate_target(link);
        const std::vector<restrictor_listener*> copy = listeners;
        for (restrictor_listener* l : copy)
            l->entered(link);
    }
    void apply(action* block, const std::vector<weak_ref>& inside) {
        for (const weak_ref& m : inside) {
            block->activate_target(m);
            applied.push_back({m, block});
        }
    }
};

void zone_contacts_baseline(benchmark::State& state) {
    scene s;
    plain_zone zone;
    for (counting_listener& l : s.listeners)
        zone.listeners.push_back(&l);
    for (const weak_ref& l : s.links) {
        zone.report(l, false);
        zone.report(l, false);
    }
    for (counting_block& b : s.blocks)
        zone.apply(&b, s.links);
    for (auto _ : state) {
        for (const weak_ref& l : s.links) {
            zone.report(l, true);
            zone.report(l, true);
            zone.report(l, false);
            zone.report(l, false);
        }
    }
    benchmark::DoNotOptimize(s.listeners[0].heard + s.blocks[0].done);
    state.SetItemsProcessed(int64_t(state.iterations()) * members * 4);
}

BENCHMARK(zone_contacts_ours);
BENCHMARK(zone_contacts_baseline);

} // namespace
