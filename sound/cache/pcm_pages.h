// pcm_pages: the decoded sound of one file, kept in pages of the first-level cache and filled on
// demand. A read asks for the decoded bytes at an offset: a resident page answers at once, else
// the caller's decoder (opened only then) is sought to the page's first frame and decodes the page.
// Decoded sound is 32-bit float frames at 44100 Hz, channels interleaved.
//
// sound_decoder is what a mixer channel or music track reads with: its stream from the
// second-level cache and the Vorbis decoder over it, opened lazily and refused when the stream's
// channels or rate differ from the sound's header.
//
// Threads: reads run on the reading threads; reads of one sound are serialised by its own lock, so
// a second reader finds the page the first is decoding only once it is whole.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/named_lock.h"
#include "platform/audio/vorbis_file.h"
#include "sound/cache/sound_caches.h"
#include "sound/cache/sound_stream.h"

class pcm_decoder_source {
  public:
    // The decoder to read with, opened first when needed; null when none can be had.
    virtual plat::audio::vorbis_decoder* decoder() = 0;

  protected:
    ~pcm_decoder_source() = default;
};

class pcm_pages {
  public:
    static constexpr uint32_t rate = 44100;

    pcm_pages() = default;
    ~pcm_pages() { release(); }
    pcm_pages(const pcm_pages&) = delete;
    pcm_pages& operator=(const pcm_pages&) = delete;

    // What is decoded: the cache, the sound's frames and channels (from its header) and its name
    // for messages. Set before the first read.
    void bind(sound_cache_L1* cache, uint32_t frames, uint32_t channels, const str_shared& name);
    // The same, only while nothing is bound (every channel playing the sound calls it).
    void bind_once(sound_cache_L1* cache, uint32_t frames, uint32_t channels, const str_shared& name);
    uint32_t decoded_size() const { return frames_ * channels_ * 4u; }
    uint32_t channels() const { return channels_; }

    // The decoded bytes at `offset`: a pointer into a page, with *available (when given) the valid
    // bytes from it to the end of the page or of the sound. Null (and 0) past the end, or when the
    // page is not resident and no decoder can be had.
    const uint8_t* read(pcm_decoder_source* source, uint32_t offset, uint32_t* available);
    // Drops the table's pages from the cache; true when no table remains.
    bool forget();
    // Drops the pages and frees the table.
    void release();

    std::atomic<int32_t> users{0};
    uint32_t decodes() const { return decodes_.load(std::memory_order_relaxed); }
    const sound_page_table& table() const { return table_; }

  private:
    named_lock lock_{"pcm_pages"};
    sound_cache_L1* cache_ = nullptr;
    sound_page_table table_;
    uint32_t frames_ = 0;
    uint32_t channels_ = 0;
    str_shared name_;
    std::atomic<uint32_t> decodes_{0};
};

class sound_decoder final : public pcm_decoder_source {
  public:
    sound_decoder() = default;
    ~sound_decoder() { close(); }

    // What decoder() opens: the file of `name` (in `language` when given) through the cache, for a
    // sound of `channels` channels. Closes what was open.
    void prepare(sound_cache_L2* cache, const str_shared& name, const str_shared& language, bool no_cache,
                 uint32_t channels);
    // Or over a stream the caller opened (tests, the fuzz target).
    void prepare_stream(ref_ptr<sound_stream> stream, uint32_t channels);
    plat::audio::vorbis_decoder* decoder() override;
    void close();
    bool is_open() const { return vorbis_.is_open(); }
    sound_stream* stream() const { return stream_.get(); }
    // Set when an open was refused (no file, no Vorbis stream, a stream unlike its header).
    bool refused() const { return refused_; }

  private:
    plat::audio::vorbis_decoder vorbis_;
    ref_ptr<sound_stream> stream_;
    sound_cache_L2* cache_ = nullptr;
    str_shared name_;
    str_shared language_;
    bool no_cache_ = false;
    bool refused_ = false;
    uint32_t channels_ = 0;
};
