// sound_read_queue: the requests sound sources and the music player post for their data to be read
// or decoded off the mixing thread. A post appends under the queue's lock and releases its
// semaphore once, so each request wakes one reader; the readers take requests oldest first.
//
// Threads: posts come from any thread (sources on the mixing thread, the music player on its
// own); take runs on the reading threads.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/threading/named_lock.h"
#include "core/threading/semaphore.h"

struct sound_read_request {
    static constexpr uint32_t kind_source = 0; // refill the given source
    static constexpr uint32_t kind_music = 1;  // refill the music player

    void* object = nullptr;
    uint64_t reserved = 0; // 0 in every request made here
    uint32_t kind = 0;
};

class sound_read_queue {
  public:
    // False when the list could not grow (the request is lost, nothing is signalled).
    bool post(const sound_read_request& r);
    bool post_source_refill(void* source) { return post({source, 0, sound_read_request::kind_source}); }
    // Posted by the music player after it prepared a chunk.
    bool post_music_refill() { return post({nullptr, 0, sound_read_request::kind_music}); }
    // Waits up to wait_ms (0 polls) for a request and takes the oldest; false when none came.
    bool take(sound_read_request* out, uint32_t wait_ms);
    uint32_t size();
    // Signals not yet consumed by a take.
    int32_t signals() const { return ready_.count(); }

  private:
    named_lock lock_{"async_queue::access"};
    semaphore ready_;
    u_vector<sound_read_request> requests_;
};
