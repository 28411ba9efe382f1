/*
 * Keeps a player's best score and play time on a Steam leaderboard and supplies the rows of its
 * screen. Posting threads raise the best score and append requests to a queue guarded by
 * queue_lock; one worker takes them in order and turns them into service calls. Such a call
 * registers a holder, whose handler later stores the answer in atomics or passes rows to the
 * screen's delegate. The board lookup comes first, since its result supplies the handle that
 * uploads and downloads use. Destruction ends the worker, then unregisters the holders, then frees
 * the memory.
 */
#include "engine/shell/services/leaderboard.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/callbacks/list_choose_invoker.h"
#include "core/containers/sort.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/strings/str_shared.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/thread.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/leaderboard_glue.h"
#include "engine/startup/core_globals.h"
#include "platform/online/online.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_threads.h"

namespace {

uint32_t engine_clock() {
    return plat::milliseconds();
}
bool at_addon_level() {
    return leaderboard_level_current();
}

void answer_rows(const delegate& d, u_vector<named_value>& rows) {
    if (d.empty()) return;
    choose_value value;
    d.call<void, u_vector<named_value>&, choose_value&>(rows, value);
}

// Answers with no rows rather than staying silent, so a requester still gets a reply when the
// board cannot be used.
void answer_empty(const delegate& d) {
    u_vector<named_value> none;
    answer_rows(d, none);
}

namespace on = plat::online;

class steam_leaderboard;

// One holder per kind of result; the owner's handler runs on the main thread.
template <void (steam_leaderboard::*handler)(const void*, bool)>
struct result_holder : on::call_result_holder {
    steam_leaderboard* owner = nullptr;
    void run(const void* data, bool io_failure) override { (owner->*handler)(data, io_failure); }
};

class steam_leaderboard final : public cleaderboard {
  public:
    // The holders get their owner before one of them can be registered, because run uses the
    // pointer without a test.
    steam_leaderboard() { found_.owner = own_.owner = rows_.owner = uploaded_.owner = this; }

    void on_found(const void* data, bool io_failure);
    void on_own_entry(const void* data, bool io_failure);
    void on_rows(const void* data, bool io_failure);
    void on_uploaded(const void* data, bool io_failure);

  protected:
    void find_board() override;
    bool available() override { return on::running(); }
    void upload(int32_t value) override;
    void flush() override;
    void download(const request& r) override;
    void detach() override {
        on::unregister_call_result(&found_);
        on::unregister_call_result(&own_);
        on::unregister_call_result(&rows_);
        on::unregister_call_result(&uploaded_);
        lock_guard<spin_lock> g(display_lock_);
        display_.clear();
    }

  private:
    // One line of the screen before it is formatted. detail is the time played in seconds; -1
    // marks an entry that came without one.
    struct row {
        const char* marker;
        int32_t rank;
        str_shared name;
        int32_t score;
        int32_t detail;
    };

    // Board handle, 0 until on_found stores one; the result handler writes it and the worker reads
    // it.
    std::atomic<uint64_t> board_{0};
    spin_lock display_lock_;
    delegate display_;
    // Whether the last download asked for the rows around the player; on_rows then adds the
    // player's own row if the answer lacks it.
    std::atomic<uint8_t> around_me_{0};
    result_holder<&steam_leaderboard::on_found> found_;
    result_holder<&steam_leaderboard::on_own_entry> own_;
    result_holder<&steam_leaderboard::on_rows> rows_;
    result_holder<&steam_leaderboard::on_uploaded> uploaded_;
};

// Registering a holder replaces its previous call.
void register_result(on::call_result_holder* h, on::call_handle call) {
    // A zero handle is taken as no call: the holder stays unregistered and its handler does not
    // run.
    on::unregister_call_result(h);
    if (call) on::register_call_result(h, call);
}

// Runs first on the worker. running is set only when the services are available, and it is what
// keeps worker_loop going and lets scores and row requests through; without it the loop ends at
// once.
void steam_leaderboard::find_board() {
    board_.store(0);
    if (!available()) return;
    register_result(&found_, on::find_or_create_leaderboard("ORVEL_LEADERBOARD", 2, 1));
    running.store(1);
}

void steam_leaderboard::on_found(const void* data, bool io_failure) {
    on::leaderboard_found r;
    std::memcpy(&r, data, sizeof r);
    // Not found or failed: the board stays 0 and nothing is retried.
    if (!r.found || io_failure) return;
    board_.store(r.board);
    // The range 0 to 0 around the user asks for the player's own entry alone, which is why
    // on_own_entry accepts a count of exactly 1.
    register_result(&own_, on::download_entries(r.board, on::board_request::around_user, 0, 0));
}

// Loads the stored best score, rank and time. A player without an entry keeps the values already
// held.
void steam_leaderboard::on_own_entry(const void* data, bool io_failure) {
    on::entries_downloaded r;
    std::memcpy(&r, data, sizeof r);
    if (io_failure || r.count != 1) return;
    on::board_row e{};
    int32_t detail = 0;
    if (!on::get_downloaded_entry(r.entries, 0, &e, &detail, 1)) return;
    best.store(e.score);
    rank.store(e.global_rank);
    seconds.store(e.detail_count > 0 ? detail : 0);
}

// Counts the time played since the last call and sends score and time, at most once per
// upload_interval_ms. The value goes to pending_score first, so a score held back by the interval
// is still there for flush.
void steam_leaderboard::upload(int32_t value) {
    pending_score.store(value);
    if (!available() || run_start_ms == 0) return;
    const uint32_t now = clock_ms();
    // Whole seconds only: from 10000 to 25500 ms adds 15. The unsigned difference stays right when
    // the clock wraps.
    seconds.fetch_add(int32_t((now - run_start_ms) / 1000));
    run_start_ms = now;
    // The wrapping difference is negative while the next slot lies ahead: with the slot at 70000,
    // a call at 40000 gives -30000 and returns.
    if (int32_t(now - uint32_t(next_upload_ms)) < 0 || value == 0) return;
    next_upload_ms = int32_t(now + upload_interval_ms);
    // The seconds travel as the entry's one detail, the value that on_own_entry and on_rows read
    // back.
    const int32_t detail = seconds.load();
    register_result(&uploaded_, on::upload_score(board_.load(), true, value, &detail, 1));
}

void steam_leaderboard::on_uploaded(const void* data, bool io_failure) {
    on::score_uploaded r;
    std::memcpy(&r, data, sizeof r);
    if (io_failure || !r.success) log_printf("Score could not be uploaded to Steam\n");
}

void steam_leaderboard::flush() {
    // The next upload may go at once, whatever the clock says.
    next_upload_ms = 0;
    const int32_t p = pending_score.load();
    if (p != 0) {
        upload(p);
        // Cleared after upload, which itself stores the value in pending_score; the other order
        // would leave it set.
        pending_score.store(0);
    }
}

// A newer request replaces both the delegate and the registered call of an older one still under
// way.
void steam_leaderboard::download(const request& r) {
    if (!available()) {
        answer_empty(r.result);
        return;
    }
    {
        // Stored before the call is made, so on_rows finds the delegate however soon the result
        // arrives.
        lock_guard<spin_lock> g(display_lock_);
        display_ = r.result;
    }
    around_me_.store(r.value == -1);
    // Steam reads the around-the-user range relative to the player: three above to four below.
    const on::call_handle call =
        r.value == -1 ? on::download_entries(board_.load(), on::board_request::around_user, -3, 4)
                      : on::download_entries(board_.load(), on::board_request::global, 1, 8);
    register_result(&rows_, call);
}

// Turns downloaded entries into the screen's texts: the player's row gets the local score and
// time, is added if missing, and the rows are then sorted and numbered afresh.
void steam_leaderboard::on_rows(const void* data, bool io_failure) {
    on::entries_downloaded r;
    std::memcpy(&r, data, sizeof r);
    const uint64_t me = on::user_id();
    // The local score is shown instead of the downloaded one, because upload may hold a new score
    // back for up to a minute.
    const int32_t own_score = best.load() > pending_score.load() ? best.load() : pending_score.load();
    // One spare place for the player's own row, which may follow shown_rows downloaded ones.
    row rows[shown_rows + 1];
    uint32_t n = 0;
    int32_t first_rank = 0;
    bool seen_me = false;
    // After a failed call no entry is read, yet the delegate is still answered.
    const int32_t count = io_failure ? 0 : (r.count < int32_t(shown_rows) ? r.count : int32_t(shown_rows));
    for (int32_t i = 0; i < count; ++i) {
        on::board_row e{};
        int32_t detail = 0;
        if (!on::get_downloaded_entry(r.entries, i, &e, &detail, 1)) continue;
        // Base of the numbering: sorted row i shows first_rank + i, so a list starting at 41 reads
        // 41, 42, 43 even when the local score has moved the player's row.
        if (n == 0) first_rank = e.global_rank;
        row& w = rows[n++];
        w.rank = e.global_rank;
        w.name = str_shared(on::persona_name_of(e.user).c_str());
        if (e.user == me) {
            seen_me = true;
            w.marker = "*";
            w.score = own_score;
            w.detail = seconds.load();
        } else {
            w.marker = "";
            w.score = e.score;
            w.detail = e.detail_count > 0 ? detail : -1;
        }
    }
    if (!seen_me && around_me_.load()) {
        row& w = rows[n++];
        w.marker = "*";
        w.rank = rank.load();
        w.name = str_shared(on::persona_name().c_str());
        w.score = own_score;
        w.detail = seconds.load();
    }
    // Sorting is needed because the player's local score may beat entries downloaded above it. The
    // cut to shown_rows comes afterwards, so with eight rows the lowest score drops out, not
    // simply the row added last.
    shell_sort(rows, n, [](const row& a, const row& b) { return a.score > b.score; });
    if (n > shown_rows) n = shown_rows;
    u_vector<named_value> texts;
    for (uint32_t i = 0; i < n; ++i) {
        // 3725 s gives 3725 / 3600 = 1 hour and 125 / 60 = 2 minutes, shown as 1:02. A missing
        // time shows as 0:00.
        const int32_t t = rows[i].detail < 0 ? 0 : rows[i].detail;
        char text[512];
        snprintf(text, sizeof text, "%s%d|%s|%d|%d:%.2d", rows[i].marker, first_rank + int32_t(i),
                 rows[i].name.c_str() ? rows[i].name.c_str() : "", rows[i].score, t / 3600, (t % 3600) / 60);
        texts.push_back(named_value{str_shared(text), 0});
    }
    delegate d;
    {
        // Only the copy is made under the lock; the screen's code runs after it is released.
        lock_guard<spin_lock> g(display_lock_);
        d = display_;
    }
    answer_rows(d, texts);
}

} // namespace

uint32_t (*cleaderboard::clock_ms)() = &engine_clock;
bool (*cleaderboard::at_leaderboard_level)() = &at_addon_level;

cleaderboard::~cleaderboard() {
    requests.free();
}

// Wakes the worker after the lock is released, so it does not wake just to wait for the queue.
// False when the append fails, and the worker is then not woken.
bool cleaderboard::post(const request& r) {
    {
        lock_guard<named_lock> g(queue_lock);
        if (!requests.push_back(r)) return false;
    }
    wakeup.release(1);
    return true;
}

// Raises the best score to `value` when it is higher, in one step: of two threads with new scores
// the higher one always stays, and only the thread that raised it posts the upload.
bool cleaderboard::raise_best(int32_t value) {
    int32_t seen = best.load();
    // A failed exchange reloads seen, so the loop ends once another thread has stored a value at
    // least as high.
    while (value > seen)
        if (best.compare_exchange_weak(seen, value)) return true;
    return false;
}

void cleaderboard::add_score(int32_t delta) {
    if (!running.load() || blocked.load()) return;
    // fetch_add returns the sum before this call; adding delta gives this call's own total even
    // when other threads add at the same time.
    const int32_t now = score.fetch_add(delta) + delta;
    gained.fetch_add(delta);
    if (raise_best(now)) post(request{req_upload, now, 0, delegate()});
}

void cleaderboard::set_score(int32_t value) {
    if (!running.load() || blocked.load()) return;
    score.store(value);
    if (raise_best(value)) post(request{req_upload, value, 0, delegate()});
}

void cleaderboard::request_reset() {
    post(request{req_reset, 0, 0, delegate()});
}

void cleaderboard::request_rows(int32_t which, delegate result) {
    if (!running.load() || blocked.load()) {
        answer_empty(result);
        return;
    }
    post(request{req_rows, which, int32_t(shown_rows), result});
}

void cleaderboard::unblock() {
    if (at_leaderboard_level()) blocked.store(0);
}

void cleaderboard::start_worker() {
    // Tells destroy that there is a thread to wait for; without a worker nobody releases ended_
    // and the wait would not return.
    worker_started_ = true;
    thread_spawn(&cleaderboard::worker_main, "cleaderboard proc", worker_stack, this);
}

void cleaderboard::worker_main(void* self) {
    cleaderboard* b = static_cast<cleaderboard*>(self);
    b->worker_loop();
    b->ended_.release(1);
    // The last touch of the object: the semaphore's release may still read it after waking the
    // destroying thread, so that thread frees the object only once this store is seen.
    b->exited_.store(1, std::memory_order_release);
}

// Handles one request a turn, outside the lock, so posting threads are not held up by service
// calls. A wakeup only leads to another look at the queue, so a surplus one costs an idle turn.
// While blocked is set, requests stay queued.
void cleaderboard::worker_loop() {
    find_board();
    bool holding = false;
    while (running.load()) {
        // The play clock starts on the first turn at the level, and again after a reset has zeroed
        // it. While it is 0, upload only notes the score.
        if (at_leaderboard_level() && run_start_ms == 0) run_start_ms = clock_ms();
        request r{req_none, 0, 0, delegate()};
        {
            lock_guard<named_lock> g(queue_lock);
            // A request leaves the queue only once it is handled and the next turn has begun, so an
            // empty queue seen under the lock means no work is under way and its effects are visible.
            if (holding) requests.erase(0);
            holding = false;
            if (!blocked.load() && !requests.empty()) {
                // A copy, since other threads may grow the vector while the request is handled
                // unlocked.
                r = requests[0];
                holding = true;
            }
        }
        switch (r.kind) {
        case req_upload:
        case req_upload_too:
            upload(r.value);
            break;
        case req_rows:
            download(r);
            break;
        case req_reset:
            // The pending score goes out before run_start_ms is cleared, because upload sends
            // nothing while that is 0.
            flush();
            score.store(0);
            run_start_ms = 0;
            break;
        case req_end:
            flush();
            return;
        case req_none:
            wakeup.wait();
            break;
        default:
            break;
        }
    }
}

void cleaderboard::destroy(cleaderboard* b) {
    if (!b) return;
    // Cleared before the release: a worker woken earlier could still see 1 and go back to waiting.
    b->running.store(0);
    b->blocked.store(0);
    b->wakeup.release(1);
    b->stop();
    if (b->worker_started_) {
        b->ended_.wait();
        help_tasks_while(nullptr, [&] { return !b->exited_.load(std::memory_order_acquire); });
    }
    // Results still on their way must find nobody, and no screen may be answered from a dead board.
    // The worker has ended, so it registers nothing more; results are delivered on this thread.
    b->detach();
    // The object was built by placement new in memory from mem_alloc_aligned, so an explicit
    // destructor call and mem_free take the place of delete.
    b->~cleaderboard();
    mem_free(b);
}

cleaderboard* leaderboard_create() {
    void* mem = mem_alloc_aligned(sizeof(steam_leaderboard), alignof(steam_leaderboard), "cleaderboard");
    if (!mem) return nullptr;
    cleaderboard* b = ::new (mem) steam_leaderboard;
    if (g_core.campaign_marker != "Ulmar") b->start_worker();
    return b;
}
