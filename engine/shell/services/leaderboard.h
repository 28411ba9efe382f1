// The leaderboard of the add-on level: the player's best score and time played on one board of the
// online services, and the rows of the leaderboard screen. Game code only posts requests; a worker
// thread "cleaderboard proc" takes them from the queue and makes the services' calls. The services'
// results arrive on the main thread (the callback pump) and touch only this object's own fields,
// the ones the worker reads too being atomics.
//
// The first campaign has no leaderboard: no worker is started, every post but request_reset is
// dropped and row requests are answered with an empty list at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/threading/named_lock.h"
#include "core/threading/semaphore.h"
#include "core/threading/spin_lock.h"

class cleaderboard {
  public:
    struct request {
        uint32_t kind; // 0, 1 upload; 2 rows; 3 reset; 4 end the worker
        int32_t value;
        int32_t count;
        delegate result;
    };
    enum : uint32_t {
        req_upload = 0,
        req_upload_too = 1,
        req_rows = 2,
        req_reset = 3,
        req_end = 4,
        req_none = 5
    };
    static constexpr int32_t upload_interval_ms = 60000;
    static constexpr uint32_t shown_rows = 7;
    static constexpr size_t worker_stack = 65536;

    // Destruction as the game object's destructor does it: the worker is told to leave and waited
    // for; queued requests are dropped and a pending score is not uploaded.
    static void destroy(cleaderboard* b);

    void add_score(int32_t delta);
    void set_score(int32_t value);
    void set_gained(int32_t value) { gained.store(value); }
    void request_reset();
    // which -1: the rows around the player, else the top of the board. The result gets the rows as
    // texts "marker rank|name|score|h:mm" (list_choose_fn shape).
    void request_rows(int32_t which, delegate result);
    void unblock();
    // Whether the platform's statistics answer: the leaderboard screen is usable only then.
    bool service_available() { return available(); }

    // The engine clock and the level test the worker uses (tests replace them).
    static uint32_t (*clock_ms)();
    static bool (*at_leaderboard_level)();

    // The fields, in the order they are kept.
    u_vector<request> requests; // the one being handled stays first until it is done
    int32_t next_upload_ms = 0;
    std::atomic<int32_t> pending_score{0};
    named_lock queue_lock{"score_queue_mutex"};
    semaphore wakeup{0, 0x7FFFFFFF};
    std::atomic<int32_t> gained{0}; // the posting threads add
    std::atomic<int32_t> score{0};  // the posting threads add, the worker's reset clears
    std::atomic<int32_t> best{0};
    uint32_t run_start_ms = 0;
    std::atomic<int32_t> seconds{0};
    std::atomic<int32_t> rank{1};
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> blocked{0};

  protected:
    cleaderboard() = default;
    virtual ~cleaderboard();
    // Slots of the board's own operations.
    virtual void find_board() {}
    virtual void stop() {}
    virtual bool available() { return false; }
    virtual void upload(int32_t value) { (void)value; }
    virtual void flush() {}
    virtual void download(const request& r) { (void)r; }
    // Unregisters what the services may still deliver to this object (main thread).
    virtual void detach() {}

    void start_worker();
    bool post(const request& r);

  private:
    friend cleaderboard* leaderboard_create();
    bool raise_best(int32_t value);
    static void worker_main(void* self);
    void worker_loop();
    semaphore ended_{0, 1};
    std::atomic<uint8_t> exited_{0};
    bool worker_started_ = false;
};

// The board of the online services. Created by the game session when a game starts; the worker is
// started unless the current campaign is "Ulmar". Null when the heap is exhausted.
cleaderboard* leaderboard_create();
