/*
 * Hands back raw samples while the history fills, then advances previous by a trimmed average
 * interval plus a small pull toward the raw sample.
 */
#include "ui/menus/time_smoother.h"

namespace {
constexpr uint32_t warm_up = 11;

void append(time_smoother_history& h, int64_t sample) {
    for (uint32_t i = 0; i + 1 < time_smoother_history::size; ++i)
        h.samples[i] = h.samples[i + 1];
    h.samples[time_smoother_history::size - 1] = sample;
    if (h.count < time_smoother_history::size) ++h.count;
}
} // namespace

int64_t time_smoother(time_smoother_history& h, int64_t sample, int64_t previous) {
    if (h.count < warm_up) {
        append(h, sample);
        return sample;
    }
    // The 11 intervals of the last 11 samples and this one.
    constexpr uint32_t n = time_smoother_history::size - 1;
    int64_t intervals[n];
    const int64_t* s = h.samples;
    // After 11 appends s[0] still holds its initial zero, so the differences start at s[1].
    for (uint32_t i = 0; i + 1 < n; ++i)
        intervals[i] = s[i + 2] - s[i + 1];
    intervals[n - 1] = sample - s[n];
    uint32_t lo = 0, hi = 0;
    int64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        sum += intervals[i];
        if (intervals[i] < intervals[lo]) lo = i;
        if (intervals[i] > intervals[hi]) hi = i;
    }
    int64_t average;
    // The two indexes meet only when all intervals are equal.
    if (lo == hi)
        average = (sum - intervals[lo]) / (n - 1);
    else
        average = (sum - intervals[lo] - intervals[hi]) / (n - 2);
    const int64_t newest = s[time_smoother_history::size - 1];
    const int64_t m = (99 * average + sample - newest) / 100;
    // With average 16000, newest and previous 100000 and sample 120000, m is 16040 and the result
    // is 100000 + 16040 + 3960 / 20 = 116238.
    const int64_t result = previous + m + (sample - previous - m) / 20;
    append(h, sample);
    return result;
}
