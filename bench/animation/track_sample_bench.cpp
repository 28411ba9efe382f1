// Sampling the compressed rotation tracks of a 60-bone motion at 1,000 times: the samplers decode
// the four keys around each time in one vector pass; the baseline decodes the same keys one at a
// time with scalar arithmetic and otherwise samples the same way.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "animation/data/motion.h"
#include "animation/data/motion_writer.h"

namespace {

// One motion is built once and both benchmarks sample every one of its rotation tracks at every
// prepared time. The sampler is a template argument of the shared loop, so the two runs differ in
// nothing else. If the motion could not be written or loaded, m stays null and the run is skipped.
constexpr uint32_t bones = 60;
constexpr uint32_t frames = 90;
constexpr uint32_t samples = 1000;

struct sixty_bones {
    motion* m = nullptr;
    // These pointers lead into m, so they are valid only until the destructor releases it.
    std::vector<const motion_track*> tracks;
    std::vector<float> times;

    sixty_bones() {
        motion_desc d;
        d.bone_count = bones;
        d.frame_count = frames;
        d.flags = motion_flag_looped;
        for (uint32_t b = 0; b < bones; ++b) {
            motion_bone_desc bd;
            bd.bone = uint16_t(b);
            bd.rotation.kind = track_rotation;
            bd.rotation.hemisphere = true;
            for (uint32_t f = 0; f <= frames; f += 3) {
                const float a = 0.05f * float(f) + 0.3f * float(b);
                const float x = std::sin(a) * 0.5f, y = std::cos(a * 0.7f) * 0.4f, z = 0.3f;
                // The squares of x, y and z add up to at most 0.25 + 0.16 + 0.09 = 0.5, so w is at
                // least 0.707 and each key is a unit quaternion.
                const float w = std::sqrt(std::fmax(0.0f, 1.0f - x * x - y * y - z * z));
                bd.rotation.times.push_back(float(f));
                for (float v : {x, y, z, w})
                    bd.rotation.values.push_back(v);
            }
            d.bones.push_back(static_cast<motion_bone_desc&&>(bd));
        }
        u_vector32<uint8_t> file;
        if (!motion_write(d, file)) return;
        m = motion::load(file.data(), file.size(), "bench");
        if (!m) return;
        for (uint32_t b = 0; b < bones; ++b)
            tracks.push_back(m->bone_track(b, 0));
        const float len = m->length();
        // Times sit in the middle of 1,000 equal slices, from 0.0005 to 0.9995 of the length, so
        // neither end of the motion is sampled exactly.
        for (uint32_t i = 0; i < samples; ++i)
            times.push_back(len * (float(i) + 0.5f) / float(samples));
    }
    ~sixty_bones() { motion::release(m); }
};

const sixty_bones& fixture() {
    static sixty_bones f;
    return f;
}

// Passing the function as a template argument fixes the call target at compile time in each
// instantiation.
template <quatf (*sample)(const motion_track*, float, const quatf&)> void run(benchmark::State& state) {
    const sixty_bones& f = fixture();
    if (!f.m) {
        state.SkipWithError("the motion did not load");
        return;
    }
    const quatf id{0.0f, 0.0f, 0.0f, 1.0f};
    for (auto _ : state) {
        float sum = 0.0f;
        for (float t : f.times)
            for (const motion_track* tr : f.tracks) {
                const quatf q = sample(tr, t, id);
                // Adding up parts of every result keeps the compiler from dropping the samples as
                // unused.
                sum += q.x + q.w;
            }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * samples * bones);
}

void track_sample_ours(benchmark::State& state) {
    run<&sample_rotation_track>(state);
}
void track_sample_baseline(benchmark::State& state) {
    run<&sample_rotation_track_scalar>(state);
}

} // namespace

BENCHMARK(track_sample_ours);
BENCHMARK(track_sample_baseline);
