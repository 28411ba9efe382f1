// Envelopes come with camera tracks, which modders write: any bytes must load or be refused
// without reading outside the input, a loaded envelope's post behaviour is one the evaluation knows,
// and evaluating it anywhere (before, inside, after the keys, at a time that is not a number)
// returns.
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "game/session/camera/envelope.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace {
void quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), true);
    (void)once;
    if (size < 1 || size > (1u << 16)) return 0;
    std::vector<uint8_t> in(data, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()));
    if (!ar) return 0;
    ar->mute_failures();
    envelope e;
    (void)e.io(*ar, 30.0f, "fuzz");
    if (e.post_behaviour > envelope_extrapolate) __builtin_trap();
    const float first = e.keys.empty() ? 0.0f : e.keys[0].time;
    const float last = e.keys.empty() ? 0.0f : e.keys[e.keys.size() - 1].time;
    const float times[] = {first - 1.0f,
                           first,
                           0.5f * (first + last),
                           last,
                           last + 2.5f,
                           -1e30f,
                           1e30f,
                           std::numeric_limits<float>::quiet_NaN()};
    for (float t : times)
        (void)e.evaluate(t, 0.0f);
    if (e.keys.size() > 1 && e.cached_key + 1u >= e.keys.size()) __builtin_trap();
    return 0;
}
