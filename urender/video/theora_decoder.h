// theora_decoder: one Ogg Theora video, decoded on its own thread "video-decoder" two frames ahead
// of display and written into the mapped video texture as packed YUV texels (the "video" effect
// turns them into colour).
//
// The player owns one per video: load, start the thread, begin at the sound track's time, prime,
// then per shown frame count it presented and fill; the fills ask for the next frame. The two
// semaphores keep the decoder at most two frames ahead; each count is written by one thread only.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/refs/ref_counted.h"
#include "core/threading/semaphore.h"
#include "platform/video/theora_stream.h"

class memory_reader;

class theora_decoder {
  public:
    // The video texture's size: larger frames are cut to it.
    static constexpr uint32_t max_width = 1920;
    static constexpr uint32_t max_height = 1080;

    theora_decoder();
    ~theora_decoder();
    theora_decoder(const theora_decoder&) = delete;
    theora_decoder& operator=(const theora_decoder&) = delete;

    // Opens path + ".ogv" and reads its headers; false (logged) when the file is missing or holds no
    // usable Theora stream.
    bool load(const char* path);
    bool start_thread();
    void begin(uint32_t start_time);
    // Asks for the first two frames.
    void prime();
    // The shown frames are ahead of the clock at now (ms of the sound track): no new frame yet.
    bool shown_ahead(uint32_t now) const;
    void wait_frame();
    // The player counts a frame as shown before it fills it.
    void count_presented() { presented_.fetch_add(1, std::memory_order_relaxed); }
    // Fill the mapped texture (rows of fill_width() texels at the row pitch), then ask for the next
    // frame. The YUV fill shows buffer presented mod 2.
    void yuv_fill(uint8_t* destination, uint32_t row_pitch);
    void black_fill(uint8_t* destination, uint32_t row_pitch);
    // The most recent decode failed.
    bool shows_black() const { return !last_ok_.load(std::memory_order_acquire); }
    // The frame counted as shown last did not decode: it is shown black. (The most recent decode
    // may be up to two frames further on; a failure there must not blacken good frames.)
    bool presented_black() const { return !frame_ok_[presented() & 1u].load(std::memory_order_acquire); }
    // Ends the decoder thread and waits until it has.
    void stop_thread();

    bool loaded() const { return loaded_; }
    bool started() const { return started_; }
    uint64_t decoded() const { return decoded_.load(std::memory_order_acquire); }
    uint64_t presented() const { return presented_.load(std::memory_order_relaxed); }
    const plat::video::video_info& info() const { return stream_.info(); }
    uint32_t fill_width() const;
    uint32_t fill_height() const;
    bool thread_running() const { return running_.load(std::memory_order_acquire); }

  private:
    class file_source final : public plat::video::byte_source {
      public:
        size_t read(void* dst, size_t n) override;
        bool at_end() const override;
        void rewind() override;
        ref_ptr<memory_reader> file;
    };
    static void thread_main(void* self);

    std::atomic<uint8_t> stop_{0};
    std::atomic<uint64_t> decoded_{0};
    std::atomic<uint64_t> presented_{0};
    bool started_ = false;
    std::atomic<bool> last_ok_{false};
    std::atomic<bool> frame_ok_[2] = {false, false};
    bool loaded_ = false;
    std::atomic<bool> running_{false};
    file_source file_;
    semaphore frame_ready_;
    semaphore decode_request_;
    float frames_per_ms_ = 0.0f;
    uint32_t start_time_ = 0;
    plat::video::theora_stream stream_;
};
