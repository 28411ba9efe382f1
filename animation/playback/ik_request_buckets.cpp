/*
 * Sorts one update's requests into a bucket per chain. An update starts with begin, which sets how
 * many buckets accept requests; add and distribute then fill them. Ordering by weight is a
 * separate step on one bucket.
 */
#include "animation/playback/ik_request_buckets.h"

void ik_request_buckets::release() {
    for (uint32_t i = 0; i < count_; ++i)
        buckets_[i].reset();
    count_ = 0;
}

void ik_request_buckets::begin(uint32_t chains, int32_t time_ms, bool network_game) {
    // This must precede the new count, because release resets only the buckets the old count
    // covers.
    release();
    count_ = chains < max_chains ? chains : max_chains;
    previous_time_ = time_;
    time_ = time_ms;
    network_ = network_game;
}

void ik_request_buckets::add(const ik_request& r) {
    const float w = r.effective_weight();
    if (!(w >= 0.001f) || r.chain >= count_) return;
    bucket& b = buckets_[r.chain];
    if (w > 0.999f && r.kind != ik_kind_lock_limit) {
        b.clear();
        if (r.kind == ik_kind_release) return;
    }
    b.push_back(r);
}

void ik_request_buckets::distribute(const ik_request* requests, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        add(requests[i]);
}

void ik_request_buckets::sort_bucket(bucket& b) {
    const uint32_t n = b.size();
    for (uint32_t pass = 0; pass < n; ++pass) {
        bool swapped = false;
        // Written as i + 1 < n, the test also holds for an empty bucket, where n - 1 would wrap.
        for (uint32_t i = 0; i + 1 < n; ++i)
            if (b[i + 1].effective_weight() > b[i].effective_weight()) {
                ik_request t = b[i];
                b[i] = b[i + 1];
                b[i + 1] = t;
                swapped = true;
            }
        if (!swapped) break;
    }
}
