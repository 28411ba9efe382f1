// One camera frame over eight playing tracks of 38 keyed channels, 64 keys each.
//
// track_blend: ours is camera_manager::update (each player evaluates its channels once into its
// channel array, each envelope resuming from the segment of its last call); the baseline does the
// same frame's reads the way a blend without the channel array would, evaluating every channel at
// every read afresh from its first key (the camera reads, the effect groups and the channel walk).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/object/game_alloc.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"

namespace {

constexpr int track_count = 8;
constexpr int key_count = 64;
constexpr float key_spacing = 0.1f;
constexpr float frame = 1.0f / 60.0f;

void* make_player(uint32_t class_id, uint32_t) {
    return class_id == make_clsid("CAM_TRACK") ? game_new<camera_track_player>(16) : nullptr;
}

struct scene {
    camera_track_library lib;
    camera_manager manager;
    view_state view;
    str_shared names[track_count];

    scene() {
        g_engine.object_create_cb = &make_player;
        manager.set_library(&lib);
        manager.set_view_record(&view);
        // The library is searched by key: the tracks go in by their names' order.
        uint32_t order[track_count];
        char text[16];
        for (int i = 0; i < track_count; ++i) {
            std::snprintf(text, sizeof(text), "bench_%d", i);
            names[i] = str_shared(text);
            order[i] = uint32_t(i);
        }
        std::sort(order, order + track_count,
                  [this](uint32_t a, uint32_t b) { return names[a].crc() < names[b].crc(); });
        for (uint32_t i : order) {
            camera_track_entry e;
            e.track.name = names[i];
            e.key = names[i].crc();
            e.track.flags = 0x8 | camera_track_looped;
            e.track.time_end = float(key_count - 1) * key_spacing;
            for (uint32_t c = 0; c < camera_track::channel_count; ++c) {
                e.track.envelopes[c].keys.reserve(key_count);
                for (int k = 0; k < key_count; ++k) {
                    envelope_key* key = e.track.envelopes[c].keys.emplace_back();
                    key->time = float(k) * key_spacing;
                    key->value = 0.5f + 0.25f * std::sin(float(k * 7 + int(c)) * 0.37f);
                    key->tension = 0.25f;
                }
            }
            lib.append_by_swap(e);
        }
        for (const str_shared& n : names)
            manager.start_track(n, false, float(&n - names) / float(track_count), weak_ref(), 0, 0.0f);
    }
};

// The channel at t, its segment searched from the first key.
float fresh(const envelope& e, float t, float fallback) {
    e.cached_key = 0;
    return e.evaluate(t, fallback);
}

void track_blend_ours(benchmark::State& state) {
    scene s;
    for (auto _ : state) {
        s.manager.update(frame);
        benchmark::DoNotOptimize(s.view.effects.values[0]);
    }
    state.SetItemsProcessed(state.iterations() * track_count);
}

void track_blend_baseline(benchmark::State& state) {
    scene s;
    float clock[track_count];
    const camera_track* tracks[track_count];
    for (int i = 0; i < track_count; ++i) {
        tracks[i] = s.lib.find(s.names[i].c_str());
        clock[i] = tracks[i]->time_end * float(i) / float(track_count);
    }
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < track_count; ++i) {
            const camera_track& t = *tracks[i];
            clock[i] += frame;
            if (clock[i] > t.time_end) clock[i] -= t.time_end - t.time_start;
            const float now = clock[i];
            auto read = [&](uint32_t c) {
                return fresh(t.envelopes[c], now, camera_track::channel_default(c));
            };
            // The camera: six channels, then the transform built from them.
            matrix m;
            matrix::set_euler(m, read(3), read(4), read(5));
            m.m[3][0] = read(0), m.m[3][1] = read(1), m.m[3][2] = read(2);
            sum += m.m[0][0] + m.m[3][0];
            // The effect groups: intensity, then each group's channels.
            const float w = read(8);
            for (uint32_t c = 6; c < camera_track::channel_count; ++c)
                if (c != 8 && (c < 25 || c > 27) && (c < 29 || c > 36)) sum += read(c) * w;
            // The walk over every keyed channel.
            for (uint32_t c = 0; c < camera_track::channel_count; ++c)
                sum += read(c);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * track_count);
}

} // namespace

BENCHMARK(track_blend_ours);
BENCHMARK(track_blend_baseline);
