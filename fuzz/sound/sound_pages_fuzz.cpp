// A ".vba" sound is content a modder writes: whatever its bytes and whatever its header claims
// (the first byte picks the header's channel count and the next two its length), the decoder and
// the page reader read only inside the file and the page cache, every answer stays within its
// page and the sound, and a stream unlike its header gives no pages.
#include <cstdint>
#include <vector>

#include "core/strings/str_shared.h"
#include "sound/cache/pcm_pages.h"
#include "sound/cache/sound_caches.h"
#include "sound/cache/sound_stream.h"

namespace {

struct fuzz_stream final : sound_stream_bytes {
    fuzz_stream(const uint8_t* b, uint32_t n) {
        bytes_ = b;
        size_ = n;
    }
    kind_t kind() const override { return own_reader; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > (1u << 22)) return 0;
    const uint32_t channels = (data[0] & 1) + 1;
    // Up to about a second and a half: a few pages, so the cache also evicts.
    const uint32_t frames = (uint32_t(data[1]) << 8 | data[2]) + 1;
    std::vector<uint8_t> file(data + 3, data + size); // exact size: a stray read shows
    static sound_cache_L1 l1;
    static bool ready = l1.init(64, sound_cache_L1::default_page_size);
    if (!ready) return 0;
    pcm_pages pages;
    pages.bind(&l1, frames, channels, str_shared("fuzz"));
    sound_decoder d;
    d.prepare_stream(ref_ptr<sound_stream>(new fuzz_stream(file.data(), uint32_t(file.size()))), channels);
    const uint32_t total = pages.decoded_size();
    const uint32_t page = l1.page_size();
    // Forwards through the sound, then a jump back (the decoder seeks).
    uint32_t offsets[8];
    uint32_t n = 0;
    for (uint32_t at = 0; at < total && n < 6; at += page)
        offsets[n++] = at;
    offsets[n++] = total / 2;
    offsets[n++] = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t available = 0;
        const uint8_t* p = pages.read(&d, offsets[i], &available);
        if (!p && available) __builtin_trap();
        if (!p) continue;
        const uint32_t within = offsets[i] % page;
        if (available == 0 || available > page - within || offsets[i] + available > total) __builtin_trap();
        // Every byte handed out is readable.
        volatile uint8_t sink = 0;
        for (uint32_t k = 0; k < available; k += 97)
            sink = sink + p[k];
        sink = sink + p[available - 1];
    }
    if (l1.guard() != sound_cache_L1::guard_word) __builtin_trap();
    pages.release();
    return 0;
}
