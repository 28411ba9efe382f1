/*
 * Runs queued requests on background threads that share two lists, one lock and a semaphore. post
 * fills a list before it signals, and take waits for the signal before it looks, so a reader that
 * wakes finds an entry. Each reader loops through take and run until run answers false. running_
 * ties the threads to the object: the destructor cannot finish while it is above zero.
 */
#include "sound/cache/audio_io_queue.h"

#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "core/threading/thread.h"

namespace {

const char* const reader_names[audio_io_queue::thread_count] = {"audio-I0", "audio-I1", "audio-I2",
                                                                "audio-I3"};

bool take_front(u_vector<audio_io_request>& list, audio_io_request* out) {
    if (list.empty()) return false;
    if (out) *out = list[0];
    // A handful wait at a time: moving them down costs less than a ring's bookkeeping.
    for (uint32_t i = 1; i < list.size(); ++i)
        list[i - 1] = list[i];
    list.pop_back();
    return true;
}

} // namespace

audio_io_queue::audio_io_queue(bool start_threads) {
    if (!start_threads) return;
    for (uint32_t i = 0; i < thread_count; ++i) {
        // Counted before the thread runs, so a destructor right after construction waits for it.
        running_.fetch_add(1, std::memory_order_acq_rel);
        if (!thread_spawn(make_member_delegate<&audio_io_queue::reader_main>(this), reader_names[i],
                          stack_bytes, reinterpret_cast<void*>(uintptr_t(i)))) {
            // Taken back because a thread that never started cannot do it, and the destructor
            // would wait for ever.
            running_.fetch_sub(1, std::memory_order_acq_rel);
            log_printf("![SND] sound: the reading thread %s did not start", reader_names[i]);
        }
    }
}

audio_io_queue::~audio_io_queue() {
    while (running_.load(std::memory_order_acquire) != 0) {
        // Exits go to the urgent list, so they overtake normal requests, which may be left
        // unserved. A failed post is made up for by the next round.
        post({nullptr, 0, audio_io_request::kind_exit});
        thread_yield(1);
    }
}

bool audio_io_queue::post(const audio_io_request& r, bool urgent) {
    {
        lock_guard<named_lock> g(lock_);
        if (!(urgent ? urgent_ : normal_).push_back(r)) return false;
    }
    ready_.release(1);
    return true;
}

bool audio_io_queue::take(audio_io_request* out, uint32_t wait_ms) {
    if (!ready_.wait_ms(wait_ms)) return false;
    lock_guard<named_lock> g(lock_);
    return take_front(urgent_, out) || take_front(normal_, out);
}

bool audio_io_queue::run(const audio_io_request& r) {
    switch (r.kind) {
    case audio_io_request::kind_task:
        if (r.task) r.task->io_run(r.argument);
        break;
    case audio_io_request::kind_music:
        if (audio_io_music_feed* f = music_.load(std::memory_order_acquire)) f->feed();
        break;
    default:
        return false;
    }
    served_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void audio_io_queue::reader_main(void*) {
    for (;;) {
        audio_io_request r;
        if (!take(&r, 0xFFFFFFFFu)) continue;
        if (!run(r)) break;
    }
    // Must stay the thread's last touch of the object: at zero the destructor may return.
    running_.fetch_sub(1, std::memory_order_acq_rel);
}

uint32_t audio_io_queue::size() {
    lock_guard<named_lock> g(lock_);
    return urgent_.size() + normal_.size();
}
