/*
 * Serves decoded sound by byte offset out of cache pages. read holds the sound's lock throughout,
 * tries the resident page, and only then asks its source for a decoder, positions it and fills the
 * page. sound_decoder is such a source: a prepare call sets what to open, decoder opens it on
 * first use and remembers a refusal until the next prepare. Until bind has set a cache, read
 * returns null.
 */
#include "sound/cache/pcm_pages.h"

#include "core/log/log.h"
#include "core/threading/lock_guard.h"

void pcm_pages::bind(sound_cache_L1* cache, uint32_t frames, uint32_t channels, const str_shared& name) {
    lock_guard<named_lock> g(lock_);
    // The table came from the old cache, so it goes back there before cache_ changes.
    if (cache_ && table_.slots) cache_->free_table(table_, true);
    cache_ = cache;
    frames_ = frames;
    channels_ = channels == 2 ? 2 : 1;
    name_ = name;
}

void pcm_pages::bind_once(sound_cache_L1* cache, uint32_t frames, uint32_t channels, const str_shared& name) {
    {
        lock_guard<named_lock> g(lock_);
        if (cache_) return;
    }
    bind(cache, frames, channels, name);
}

const uint8_t* pcm_pages::read(pcm_decoder_source* source, uint32_t offset, uint32_t* available) {
    if (available) *available = 0;
    lock_guard<named_lock> g(lock_);
    const uint32_t total = decoded_size();
    if (!cache_ || offset >= total || cache_->page_count() == 0) return nullptr;
    const uint32_t page_size = cache_->page_size();
    // With 65536-byte pages, stereo and 100000 bytes in total, offset 70000 is page 1, within
    // 4464; the page starts at frame 8192 and ends at 100000, leaving 30000 bytes available.
    const uint32_t page = offset / page_size;
    const uint32_t within = offset % page_size;
    if (!table_.slots && !cache_->make_table(table_, total)) return nullptr;
    const uint32_t page_start = offset - within;
    const uint32_t page_end = total - page_start < page_size ? total : page_start + page_size;
    // A resident page that was filled: the table records no fill length, so only whole pages are
    // kept resident (a short decode below lets its page go again).
    if (const uint8_t* data = cache_->peek(table_, page)) {
        if (available) *available = page_end - offset;
        return data + within;
    }
    plat::audio::vorbis_decoder* d = source ? source->decoder() : nullptr;
    if (!d) return nullptr;
    const int64_t first_frame = int64_t(page_start / 4u / channels_);
    // A decoder that is not open reports its error value as the position and is always sought.
    if (d->pcm_tell() != first_frame && !d->pcm_seek(first_frame)) return nullptr;
    // Comes after the seek, so a failed seek leaves no unfilled page for peek to find.
    cache_->access(table_, page);
    uint8_t* data = cache_->page_data(table_, page);
    if (!data) return nullptr;
    decodes_.fetch_add(1, std::memory_order_relaxed);
    const uint32_t wanted = page_end - page_start;
    const uint32_t frame_bytes = 4u * channels_;
    uint32_t filled = 0;
    while (filled < wanted) {
        const uint32_t frames = (wanted - filled) / frame_bytes;
        if (frames == 0) break;
        const long got = d->read_float(reinterpret_cast<float*>(data + filled), frames, channels_);
        if (got < 0) {
            log_printf("%s: error/hole in data (OV_HOLE)", name_.c_str() ? name_.c_str() : "");
            break;
        }
        if (got == 0) break;
        filled += uint32_t(got) * frame_bytes;
    }
    // The resident path above reports bytes up to page_end, so a page with an undecoded tail must
    // not stay.
    if (filled < wanted) cache_->drop(table_, page);
    // Decoding stopped before the offset asked for: with within 4464, 4000 filled bytes give null,
    // 6000 give 1536 available.
    if (filled <= within) return nullptr;
    if (available) *available = filled - within;
    return data + within;
}

bool pcm_pages::forget() {
    lock_guard<named_lock> g(lock_);
    if (cache_) cache_->forget_table(table_);
    return table_.slots == nullptr;
}

void pcm_pages::release() {
    lock_guard<named_lock> g(lock_);
    if (cache_ && table_.slots) cache_->free_table(table_, true);
}

void sound_decoder::prepare(sound_cache_L2* cache, const str_shared& name, const str_shared& language,
                            bool no_cache, uint32_t channels) {
    close();
    cache_ = cache;
    name_ = name;
    language_ = language;
    no_cache_ = no_cache;
    channels_ = channels;
    refused_ = false;
}

void sound_decoder::prepare_stream(ref_ptr<sound_stream> stream, uint32_t channels) {
    close();
    cache_ = nullptr;
    stream_ = static_cast<ref_ptr<sound_stream>&&>(stream);
    channels_ = channels;
    refused_ = false;
}

plat::audio::vorbis_decoder* sound_decoder::decoder() {
    if (vorbis_.is_open()) return &vorbis_;
    if (refused_) return nullptr;
    if (!stream_ && cache_)
        stream_ = cache_->open_stream(name_, language_.empty() ? nullptr : &language_, no_cache_);
    // A stream given to prepare_stream may stand anywhere; the decoder is opened from its start.
    if (stream_) stream_->seek(0);
    if (!stream_ || !vorbis_.open(stream_.get())) {
        refused_ = true;
        return nullptr;
    }
    const plat::audio::vorbis_file_info info = vorbis_.info();
    // Page offsets are computed from the header's channel count and the fixed rate, so a differing
    // stream would put sound at the wrong offsets.
    if (info.channels != channels_ || info.rate != pcm_pages::rate) {
        log_printf("![SND] %s: the stream has %u channels at %u Hz, its header %u at %u Hz",
                   name_.c_str() ? name_.c_str() : "", unsigned(info.channels), unsigned(info.rate),
                   unsigned(channels_), unsigned(pcm_pages::rate));
        vorbis_.clear();
        refused_ = true;
        return nullptr;
    }
    return &vorbis_;
}

void sound_decoder::close() {
    // The decoder reads through the stream, so it is cleared first.
    vorbis_.clear();
    stream_.reset();
}
