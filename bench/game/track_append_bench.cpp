// Filling the camera-track library as the loader does, against the copy one would write instead.
//
// track_append: 256 tracks with keys in all 38 envelopes, a tag, a sound and a particle key each,
// are appended to a library reserved for them; ours exchanges each source with a default track
// (append_by_swap) and destroys the default, the baseline copies each track into the library (key
// arrays, vectors and shared strings) and destroys the source. Building the sources and clearing
// the library are outside the timing.
#include "game/session/camera/camera_tracks.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int tracks = 256;
constexpr int keys_per_envelope = 6;

void fill(camera_track_entry& e, int i) {
    const std::string name = "bench_track_" + std::to_string(i);
    e.track.name = name.c_str();
    e.key = e.track.name.crc();
    e.track.time_end = 5.0f;
    for (envelope& env : e.track.envelopes)
        for (int k = 0; k < keys_per_envelope; ++k)
            env.keys.push_back(envelope_key{float(k), float(k) * 0.1f});
    e.track.tags.push_back(track_tag{1.0f, str_shared("tag_hit"), 0});
    e.track.sounds.emplace_back();
    e.track.particles.emplace_back();
}

template <class T> void copy_vector(u_vector<T>& to, const u_vector<T>& from) {
    to.reserve_exact(from.size());
    for (const T& v : from)
        to.push_back(v);
}

void copy_envelope(envelope& to, const envelope& from) {
    to.pre_behaviour = from.pre_behaviour;
    to.post_behaviour = from.post_behaviour;
    to.cached_key = from.cached_key;
    copy_vector(to.keys, from.keys);
}

// The deep copy the library would need without the exchange.
void copy_track(camera_track& to, const camera_track& from) {
    to.name = from.name;
    to.flags = from.flags;
    to.time_start = from.time_start;
    to.time_end = from.time_end;
    for (uint32_t c = 0; c < camera_track::channel_count; ++c)
        copy_envelope(to.envelopes[c], from.envelopes[c]);
    copy_vector(to.tags, from.tags);
    to.sounds.reserve_exact(from.sounds.size());
    for (const track_sound_key& s : from.sounds) {
        track_sound_key* n = to.sounds.emplace_back();
        copy_envelope(n->volume, s.volume);
        n->name = s.name;
        n->time = s.time;
        n->sound_end = s.sound_end;
        n->wave_begin = s.wave_begin;
        n->wave_length = s.wave_length;
        n->sound_type = s.sound_type;
        n->channel = s.channel;
        n->flags0 = s.flags0;
    }
    copy_vector(to.particles, from.particles);
}

void run(benchmark::State& state, bool ours) {
    std::vector<camera_track_entry> sources(tracks);
    camera_track_library lib;
    lib.reserve_exact(tracks);
    // The baseline's library: the same entries, filled by copying into a new last slot.
    u_vector<camera_track_entry> copies;
    copies.reserve_exact(tracks);
    for (auto _ : state) {
        state.PauseTiming();
        lib.clear();
        copies.clear();
        for (int i = 0; i < tracks; ++i)
            fill(sources[size_t(i)], i);
        state.ResumeTiming();
        for (camera_track_entry& s : sources) {
            if (ours) {
                lib.append_by_swap(s);
            } else {
                camera_track_entry* slot = copies.emplace_back();
                copy_track(slot->track, s.track);
                slot->key = s.key;
            }
            // The source is destroyed: the default track after the exchange, the full one after the
            // copy. A default track stands in its place for the next round.
            s.track.~camera_track();
            ::new (&s.track) camera_track;
        }
        benchmark::DoNotOptimize(lib.data());
        benchmark::DoNotOptimize(copies.data());
    }
    lib.free();
    copies.free();
}

void track_append_ours(benchmark::State& state) {
    run(state, true);
}

void track_append_baseline(benchmark::State& state) {
    run(state, false);
}

} // namespace

BENCHMARK(track_append_ours);
BENCHMARK(track_append_baseline);
