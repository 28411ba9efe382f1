// audio_io_queue: the requests mixer channels, sound sources and the music player post for their
// data to be read or decoded off the mixing thread, served by four reading threads "audio-I0" to
// "audio-I3". A post appends to the urgent or the normal list under the queue's lock and releases
// its semaphore once, so each request wakes one reader; a reader takes the oldest urgent request,
// else the oldest normal one.
//
// Kinds: 0 runs the task's io_run with the argument, 1 the installed music feed, 2 ends the thread
// that takes it (the destructor posts one per running thread until none runs).
//
// Threads: posts come from any thread (channels from the per-frame update, the music player from
// its own); requests run on the reading threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/threading/named_lock.h"
#include "core/threading/semaphore.h"

// What a kind 0 request runs.
class audio_io_task {
  public:
    virtual void io_run(uint32_t argument) = 0;

  protected:
    ~audio_io_task() = default;
};

// The music player's refill, run for kind 1 requests.
class audio_io_music_feed {
  public:
    virtual void feed() = 0;

  protected:
    ~audio_io_music_feed() = default;
};

struct audio_io_request {
    static constexpr uint32_t kind_task = 0;
    static constexpr uint32_t kind_music = 1;
    static constexpr uint32_t kind_exit = 2;

    audio_io_task* task = nullptr;
    uint32_t argument = 0;
    uint32_t kind = kind_task;
};

class audio_io_queue {
  public:
    static constexpr uint32_t thread_count = 4;
    // The readers' stack; a sanitizer build's frames are several times larger, so it gets more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr size_t stack_bytes = 1024 * 1024;
#else
    static constexpr size_t stack_bytes = 64 * 1024;
#endif

    // Starts the four readers unless told not to (tests then take and run requests themselves).
    explicit audio_io_queue(bool start_threads = true);
    // Posts an exit request and sleeps 1 ms while any reader runs, then frees the lists.
    ~audio_io_queue();
    audio_io_queue(const audio_io_queue&) = delete;
    audio_io_queue& operator=(const audio_io_queue&) = delete;

    // False when the list could not grow (the request is lost, nothing is signalled).
    bool post(const audio_io_request& r, bool urgent = true);
    bool post_task(audio_io_task* t, uint32_t argument = 0, bool urgent = true) {
        return post({t, argument, audio_io_request::kind_task}, urgent);
    }
    // Posted by the music player after it prepared a chunk.
    bool post_music_refill() {
        return post({nullptr, 0, audio_io_request::kind_music});
    }
    // Waits up to wait_ms (0 polls) for a request and takes the first; false when none came.
    bool take(audio_io_request* out, uint32_t wait_ms);
    // Runs a taken request; false for an exit request (or one of no known kind).
    bool run(const audio_io_request& r);
    // The music player's refill (null: kind 1 requests do nothing). Set while no request runs.
    void set_music_feed(audio_io_music_feed* f) {
        music_.store(f, std::memory_order_release);
    }

    uint32_t size();
    // Signals not yet consumed by a take.
    int32_t signals() const {
        return ready_.count();
    }
    uint32_t running() const {
        return running_.load(std::memory_order_acquire);
    }
    uint32_t served() const {
        return served_.load(std::memory_order_relaxed);
    }

  private:
    void reader_main(void* index);

    named_lock lock_{"async_queue::access"};
    semaphore ready_;
    u_vector<audio_io_request> urgent_;
    u_vector<audio_io_request> normal_;
    std::atomic<uint32_t> running_{0};
    std::atomic<uint32_t> started_{0};
    std::atomic<uint32_t> served_{0};
    std::atomic<audio_io_music_feed*> music_{nullptr};
};
