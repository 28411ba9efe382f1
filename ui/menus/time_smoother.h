// The credits scroll's clock smoother: frame times in microseconds come in with jitter, and the
// scroll should move by the usual frame step. The history keeps the last samples; one outlier each
// way is dropped from the average interval, and the result closes a twentieth of its distance to
// the raw sample each call. Integer arithmetic throughout, truncating toward zero.
#pragma once

#include <cstdint>

struct time_smoother_history {
    static constexpr uint32_t size = 12;
    int64_t samples[size] = {};
    uint32_t count = 0;
};

// The smoothed time for this sample; the sample then joins the history. The first 11 samples come
// back unchanged.
int64_t time_smoother(time_smoother_history& history, int64_t sample, int64_t previous);
