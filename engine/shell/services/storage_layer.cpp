/*
 * Reads and writes saves and configurations, on disk and in Steam's remote storage, and runs
 * queued storage jobs step by step on the task pool. A write request brings names, data and a mode
 * to storage_write, which picks the format and records a finished file in the platform state's
 * list. That list, guarded by storage_lock, is also replaced by the save enumeration and trimmed
 * by delete_marked_saves. storage_content_read, storage_write and the cloud configuration calls
 * hold io_lock around their file access and take spin locks inside or after it.
 */
#include "engine/shell/services/storage_layer.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/files/memory_reader.h"
#include "core/files/user_file.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/seams/seam.h"
#include "core/save/save_data.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/startup/core_globals.h"
#include "platform/online/online.h"

namespace {

void engine_count(int32_t delta) {
    g_engine.save_icon_count(delta);
}

ORVEL_SEAM(storage_request_heap, installed_heap, "storage_request_heap");

// The installed heap serves allocation and release alike, so a request must be released while the
// heap it came from is still the installed one.
void* request_allocate(size_t size, size_t alignment) {
    if (storage_request_heap* h = installed_heap.load()) return h->allocate(size, alignment);
    return mem_alloc_aligned(size, alignment, "storage_write_request");
}
void request_release(void* p) {
    if (!p) return;
    if (storage_request_heap* h = installed_heap.load()) return h->release(p);
    mem_free(p);
}

// The writer's reference for the length of one write; closing it is what puts the file in place.
struct writer_ref {
    user_file_writer* w;
    // A null writer is accepted and both ends then do nothing, so callers test w after
    // construction.
    explicit writer_ref(user_file_writer* writer) : w(writer) {
        if (w) w->add_ref();
    }
    // An early return only drops the reference; close is called explicitly, on the path where the
    // whole content was written.
    ~writer_ref() {
        if (w) w->release();
    }
};

// Null data becomes a write of 0 bytes, unlike in write_record, which refuses it.
bool write_config(const str_shared& name, storage_data_t* data) {
    const uint8_t* bytes = data ? data->bytes() : nullptr;
    const uint32_t size = data ? data->content_length() : 0;
    if (!user_file_write_all(bytes, size, name.c_str())) {
        // The old file stays as it was; nothing is recorded for a write that did not happen.
        log_printf("! the configuration '%s' could not be written", name.c_str());
        return false;
    }
    return true;
}

bool write_record(const str_shared& name, storage_data_t* data) {
    if (!data) return false;
    writer_ref w(user_file_open_writer(name.c_str(), 1));
    if (!w.w) return false;
    // The result of close counts too: the save is done only when the file is in place.
    return save_write_packed_record(data, *w.w) && w.w->close();
}

// A request that carries its container writes those bytes: the save it was made for, even when
// another has been made or loaded since. One without writes the game's current packed save.
bool write_packed(const str_shared& name, const storage_data_t* container) {
    if (container) {
        // Refused before a writer is opened, so an empty container leaves an existing file alone.
        if (container->content_length() == 0) return false;
        writer_ref w(user_file_open_writer(name.c_str(), 1));
        if (!w.w) return false;
        if (!w.w->write(container->bytes(), container->content_length()) || !w.w->close()) return false;
        g_engine.clear_message("");
        return true;
    }
    igame_session* game = g_engine.game;
    if (!game) return false;
    const packed_save_ref ref = game->packed_save();
    if (!ref.lock || !ref.save) return false;
    // Held until the stream is written and closed, so code that takes this lock cannot change the
    // save halfway through.
    lock_guard<spin_lock> g(*ref.lock);
    // Only a packed save is written; the writer is opened only then, so that an existing file of
    // the name is never replaced by anything else.
    if (ref.save->state != save_state_packed) return false;
    writer_ref w(user_file_open_writer(name.c_str(), 1));
    if (!w.w) return false;
    if (!save_write_stream(*ref.save, *w.w) || !w.w->close()) return false;
    g_engine.clear_message("");
    return true;
}

bool same_name(const save_entry& e, const str_shared& name) {
    // Equal handles settle it quickly; the text comparison catches equal names held under
    // different handles.
    if (e.file_name == name) return true;
    return !e.file_name.empty() && !name.empty() && std::strcmp(e.file_name.c_str(), name.c_str()) == 0;
}

} // namespace

void (*storage_write_request::count_hook)(int32_t delta) = &engine_count;

storage_request_heap* storage_request_heap_install(storage_request_heap* heap) {
    storage_request_heap* was = installed_heap.load();
    installed_heap.store(heap);
    return was;
}

// Pairs with create, which takes its memory from request_allocate, so a plain delete gives it back
// to the same place.
void storage_write_request::operator delete(void* p) {
    request_release(p);
}

storage_write_request::storage_write_request(const char* file_name, const char* display_name,
                                             storage_data_t* data, const char* display_text, uint32_t mode)
    : io_request("$"), file_name_(file_name), display_name_(display_name), data_(data), mode_(mode) {
    if (display_text) display_text_ = display_text;
    // Counted from construction to destruction, so the icon's number of running saves includes
    // requests still waiting for their write.
    if (count_hook) count_hook(1);
}

storage_write_request::~storage_write_request() {
    if (count_hook) count_hook(-1);
}

// Null when the memory is exhausted; the constructor has not run then, so no save is counted.
storage_write_request* storage_write_request::create(const char* file_name, const char* display_name,
                                                     storage_data_t* data, const char* display_text,
                                                     uint32_t mode) {
    void* mem = request_allocate(sizeof(storage_write_request), 16);
    if (!mem) return nullptr;
    return ::new (mem) storage_write_request(file_name, display_name, data, display_text, mode);
}

void storage_write_request::destroy(storage_write_request* r) {
    delete r;
}

// Writes on the calling thread and deletes the request, so the pointer is dead afterwards. The
// deletion also lowers the save count.
void storage_write_request::run_now(storage_write_request* r) {
    if (!r) return;
    r->process();
    delete r;
}

void storage_write_request::process() {
    storage_write(file_name_, display_name_, data_.get(), mode_);
}

// Takes the icon's lock and drops it at once: the call returns only after the current holder has
// let go, and changes nothing itself.
void pass_write_guard() {
    lock_guard<spin_lock> g(g_engine.save_icon.lock);
}

// Reads a whole remote file. On success *out carries one reference, which the caller must release;
// on failure it is null. A size of 0 or less counts as no file.
bool cloud_read(const char* name, autofree_reader** out) {
    *out = nullptr;
    if (!g_engine.steam) return false;
    const int32_t size = plat::online::file_size(name);
    if (size <= 0) return false;
    void* buffer = xmem_realloc(nullptr, size_t(size), 16, "content_load_state_data steam file-buffer");
    if (!buffer) return false;
    // A short read is a failure, so a partial file is not passed on.
    if (plat::online::file_read(name, buffer, size) != size) {
        xmem_realloc(buffer, 0);
        return false;
    }
    autofree_reader* r = autofree_reader::create(buffer, size);
    if (!r) {
        xmem_realloc(buffer, 0);
        return false;
    }
    r->add_ref();
    *out = r;
    return true;
}

bool cloud_write(const char* name, const storage_data_t* writer) {
    if (!g_engine.steam || !writer) return false;
    return plat::online::file_write(name, writer->bytes(), int32_t(writer->wb.offset()));
}

// Runs the remote copy of a configuration, looked up with its extension replaced: "user.ltx"
// becomes "user.cfg". The callback is called with io_lock held and gets pointer and size, so it
// must not expect a closing zero or keep the pointer after it returns.
bool cloud_config_load(const char* name, void (*run)(const char* text, uint32_t size)) {
    if (!g_engine.network || !g_engine.steam || !name) return false;
    char cfg[260];
    snprintf(cfg, sizeof cfg, "%s", name);
    if (char* dot = std::strrchr(cfg, '.')) *dot = 0;
    // Four characters of suffix and the closing zero must fit: 260 - 5 leaves at most 255
    // characters before them.
    if (std::strlen(cfg) + 5 > sizeof cfg) return false;
    std::strcat(cfg, ".cfg");
    xbox_state* x = g_xbox;
    if (!x) return false;
    autofree_reader* r = nullptr;
    {
        lock_guard<named_lock> g(x->io_lock);
        if (!cloud_read(cfg, &r)) return false;
        run(reinterpret_cast<const char*>(r->data), uint32_t(r->size));
    }
    r->release();
    pass_write_guard();
    return true;
}

// False means that nothing was attempted. Once the text has been handed over the answer is true,
// and a store that failed is reported through fail_if_text.
bool cloud_config_save() {
    xbox_state* x = g_xbox;
    if (!g_engine.network || !g_engine.steam || !x) return false;
    cmd_base* c = console::instance()->find("xbox_net_data");
    if (!c) return false;
    std::string text;
    c->save(text);
    storage_ref w(memory_writer::create());
    if (!w) return false;
    w->wb.write(text.data(), uint32_t(text.size()));
    if (w->failed()) return false;
    bool stored = false;
    {
        // The text was built before this point, so the lock covers only the transfer.
        lock_guard<named_lock> g(x->io_lock);
        stored = cloud_write(console::instance()->config_name, w.get());
    }
    fail_if_text(!stored, false, "! the network counters could not be stored in the remote storage");
    pass_write_guard();
    return true;
}

// Updates the entry with the same file name or appends a new one, so a file saved twice is listed
// once.
void storage_record_file(const save_entry& entry) {
    xbox_state* x = g_xbox;
    if (!x) return;
    lock_guard<spin_lock> g(x->storage_lock);
    u_vector<save_entry>& list = x->storage_done;
    save_entry* slot = nullptr;
    for (save_entry& e : list)
        if (same_name(e, entry.file_name)) {
            slot = &e;
            break;
        }
    if (!slot) slot = list.push_back(save_entry{});
    // A full list gives up its last entry rather than the newest file.
    if (!slot && !list.empty()) slot = &list[list.size() - 1];
    if (!slot) return;
    slot->file_name = entry.file_name;
    slot->display_name = entry.display_name;
    slot->result = entry.result;
    slot->header_value = entry.header_value;
    slot->kind = entry.kind;
}

// Gives data only for the kind save_record_tag; another kind, an empty name, a missing file or an
// unreadable record gives an empty reference.
storage_ref storage_content_read(const str_shared& name, uint32_t kind) {
    if (name.empty()) return {};
    xbox_state* x = g_xbox;
    // Used when there is no platform state, so that the code below has one path; being local, it
    // excludes no other thread.
    named_lock fallback("io_lock");
    named_lock& io = x ? x->io_lock : fallback;
    io.lock();
    log_printf("*SL: content_open: %s [%s]", name.c_str(), "read");
    if (g_engine.game)
        if (ui_sprite* const* sprites = g_engine.game->save_icon_sprites())
            g_engine.save_icon_show(sprites, 1.0f);
    storage_ref out;
    if (kind == save_record_tag) {
        ref_ptr<autofree_reader> r(user_file_read(name.c_str(), 1));
        // The result is reset after a failed parse, whatever the parser had put in it by then.
        if (r && !save_read_packed_record(r->data, uint32_t(r->size), &out)) out = storage_ref();
    }
    io.unlock();
    return out;
}

// Writes one file in the format of its mode. The list entry follows only a successful write, still
// under io_lock, so a failed save is not listed as new.
void storage_write(const str_shared& name, const str_shared& display_name, storage_data_t* data,
                   uint32_t mode) {
    if (name.empty()) return;
    xbox_state* x = g_xbox;
    named_lock fallback("io_lock");
    named_lock& io = x ? x->io_lock : fallback;
    io.lock();
    log_printf("*SL: content_open: %s [%s]", name.c_str(), "write");
    // The sprites come from the game, so without one there is no icon.
    if (mode >= 1 && mode <= 3 && g_engine.game) {
        if (ui_sprite* const* sprites = g_engine.game->save_icon_sprites())
            g_engine.save_icon_show(sprites, 1.0f);
    }
    bool done = false;
    switch (mode) {
    case storage_write_request::mode_config:
        done = write_config(name, data);
        break;
    case storage_write_request::mode_player:
    case storage_write_request::mode_named:
        done = write_record(name, data);
        break;
    case storage_write_request::mode_packed:
        done = write_packed(name, data);
        break;
    default:
        break;
    }
    // write_config has already logged its own failure.
    if (!done && mode != storage_write_request::mode_config)
        log_printf("! the save '%s' could not be written", name.c_str());
    if (done) {
        save_entry e;
        e.file_name = name;
        e.display_name = display_name;
        e.result = 1;
        // The name decides before the mode: user.cfg is listed as a configuration whichever mode
        // wrote it.
        if (std::strcmp(name.c_str(), "user.cfg") == 0) {
            e.kind = save_kind_config;
            e.header_value = 0;
        } else if (mode == storage_write_request::mode_named || mode == storage_write_request::mode_packed) {
            e.kind = save_kind_auto;
            e.header_value = mode == storage_write_request::mode_named ? 1 : 0;
        } else {
            e.kind = save_kind_player;
            e.header_value = 1;
        }
        storage_record_file(e);
    }
    pass_write_guard();
    io.unlock();
}

// ---- the storage queue

storage_queue& storage_queue::instance() {
    static storage_queue q(g_engine.tasks);
    return q;
}

storage_queue::~storage_queue() {
    // A job whose work step may still run on a worker is left rather than freed under it.
    for (storage_job* j : active_)
        if (!j->working.load(std::memory_order_acquire)) delete j;
    for (storage_job* j : finished_)
        delete j;
    delete pending_;
    active_.free();
    finished_.free();
}

// Takes ownership even on failure: a job that cannot be queued is deleted here, so the caller must
// not use it after false. Queuing starts nothing by itself; step does.
bool storage_queue::push(storage_job* job) {
    if (!job) return false;
    lock_guard<spin_lock> g(lock_);
    if (!active_.push_back(job)) {
        delete job;
        return false;
    }
    return true;
}

// Holds one job that starts the next batch after an abort; a newer one replaces it. The old job is
// deleted outside the lock, so its destructor may use the queue.
void storage_queue::set_pending(storage_job* job) {
    storage_job* dropped = nullptr;
    {
        lock_guard<spin_lock> g(lock_);
        dropped = pending_;
        pending_ = job;
    }
    delete dropped;
}

// Serves one batch: step clears the listener as it takes it, so the next batch needs it set again.
void storage_queue::set_completion(storage_batch_listener* listener) {
    lock_guard<spin_lock> g(lock_);
    completion_ = listener;
}

void storage_queue::work_task(void* job) {
    storage_job* j = static_cast<storage_job*>(job);
    if (j->step.load(std::memory_order_acquire) == storage_job::step_start)
        j->work_first();
    else
        j->work_second();
    // The last touch of the job, since step may then move it on or hand it over for deletion. The
    // release pairs with the acquire in step, which thereby sees the job's results and its new
    // step value.
    j->working.store(0, std::memory_order_release);
}

void storage_queue::step_task(void* queue) {
    static_cast<storage_queue*>(queue)->step();
}

// Advances the first job by one move and does not wait. Only the head is worked on, so jobs run in
// queue order. A work task does not call back when it ends, so step must be called again from
// outside to see the outcome; while the job is working, such a call returns at once.
void storage_queue::step() {
    bool queue_step = false;
    // The listener hears of the end outside the lock: it may queue the next batch.
    storage_batch_listener* ended = nullptr;
    uint32_t result = batch_done;
    {
        lock_guard<spin_lock> g(lock_);
        if (active_.empty()) return;
        storage_job* j = active_[0];
        if (j->working.load(std::memory_order_acquire)) return;
        switch (j->step.load(std::memory_order_acquire)) {
        case storage_job::step_start:
        case storage_job::step_continue:
            // Set before the push: the worker may finish immediately, and its 0 must come after
            // this 1, or the job would look busy for good.
            j->working.store(1, std::memory_order_release);
            pool_.push(task{&work_task, j});
            return;
        case storage_job::step_done:
            // Kept for delete_finished, so the job is normally destroyed on that caller's thread;
            // it is deleted here only if the list cannot grow.
            if (!finished_.push_back(j)) delete j;
            active_.erase(0);
            if (active_.empty()) {
                // Taken out under the lock together with the last job, so the listener is told
                // once.
                ended = completion_;
                completion_ = nullptr;
            }
            queue_step = true;
            break;
        default: // abort: the whole batch ends
            // Only the head can be working, and its flag was found 0 above, so no worker still
            // uses a job of this batch.
            for (storage_job* a : active_)
                if (!finished_.push_back(a)) delete a;
            active_.clear();
            ended = completion_;
            completion_ = nullptr;
            result = batch_aborted;
            if (pending_) {
                // The pending job starts the next batch; nothing more is queued.
                if (!active_.push_back(pending_)) delete pending_;
                pending_ = nullptr;
            } else {
                queue_step = true;
            }
            break;
        }
    }
    if (ended) ended->batch_ended(result);
    // Lets the next job start without waiting for an outside call, including one the listener has
    // just queued. On an empty queue that step simply returns.
    if (queue_step) pool_.push(task{&step_task, this});
}

// The list is swapped out under the lock and the jobs deleted after it, so their destructors do
// not hold up step.
void storage_queue::delete_finished() {
    u_vector<storage_job*> done;
    {
        lock_guard<spin_lock> g(lock_);
        done.swap(finished_);
    }
    for (storage_job* j : done)
        delete j;
}

// A job stays in the list while it is worked on, so true also means that no work is under way.
bool storage_queue::empty() {
    lock_guard<spin_lock> g(lock_);
    return active_.empty();
}

uint32_t storage_queue::finished_count() {
    lock_guard<spin_lock> g(lock_);
    return finished_.size();
}

// ---- save enumeration

namespace {

// Gathers the entries in process and publishes them on destruction, so deleting the request is
// what delivers the result. One deleted without being processed delivers an empty list.
class save_enumeration_request : public io_request {
  public:
    save_enumeration_request() : io_request("$") {}
    ~save_enumeration_request() override {
        // Finished: the entries become the platform state's, and the game hears of them.
        if (xbox_state* x = g_xbox) {
            {
                lock_guard<spin_lock> g(x->storage_lock);
                x->storage_done.swap(entries);
            }
            // Posted after the swap, so whoever handles the message finds the new list.
            x->post_message(xbox_state::msg_storage_done, 0);
        }
    }
    void read() override {}
    void decompress() override {}
    bool needs_process() override { return false; }
    void process() override { enumerate(); }

    // Takes the game's save names plus the campaign's auto save, such as "Ulmar_auto_save", and
    // keeps those whose header can be read. Without a game no header is read and nothing is
    // listed.
    void enumerate() {
        igame_session* game = g_engine.game;
        u_vector<str_shared> names;
        if (game) game->list_save_names(names);
        const std::string auto_name = g_core.campaign_marker + "_auto_save";
        names.push_back(str_shared(auto_name.c_str()));
        const char* config = console::instance()->config_name;
        for (const str_shared& n : names) {
            if (n.empty()) continue;
            save_entry e;
            e.file_name = n;
            if (std::strcmp(n.c_str(), config) == 0) {
                e.kind = save_kind_config;
                e.result = 1;
            } else {
                e.kind = std::strcmp(n.c_str(), auto_name.c_str()) == 0 ? save_kind_auto : save_kind_player;
                // Saves named with their folder show without it.
                if (e.kind == save_kind_player) {
                    const char* text = n.c_str();
                    // The separator must stand at index 11 with text behind it: "abcdefghijk/one"
                    // shows as "one", while a shorter name stays whole.
                    e.display_name = std::strlen(text) > 12 && (text[11] == '\\' || text[11] == '/')
                                         ? str_shared(text + 12)
                                         : n;
                }
                str_shared display;
                int32_t header = 0;
                e.result = game ? game->read_save_header(n.c_str(), &display, &header) : 0;
                // The auto save shows the text from its header, where player saves show their file
                // name.
                if (e.kind == save_kind_auto) e.display_name = display;
                e.header_value = header;
            }
            if (e.result != 0) entries.push_back(e);
        }
    }

    u_vector<save_entry> entries;
};

} // namespace

io_request* make_enumeration_request() {
    return new (std::nothrow) save_enumeration_request;
}

// Removes player and auto saves from disk and list; configurations stay. With keep_flagged,
// entries with a non-zero result stay as well.
void delete_marked_saves(bool keep_flagged) {
    xbox_state* x = g_xbox;
    if (!x) return;
    lock_guard<spin_lock> g(x->storage_lock);
    u_vector<save_entry>& list = x->storage_done;
    // Runs backwards, so erasing entry i leaves the indices still to visit unchanged; the test
    // before the decrement also covers an empty list.
    for (uint32_t i = list.size(); i-- > 0;) {
        const save_entry& e = list[i];
        if (e.kind != save_kind_player && e.kind != save_kind_auto) continue;
        if (keep_flagged && e.result != 0) continue;
        if (!user_file_delete(e.file_name.c_str()))
            log_printf("! the save '%s' could not be deleted", e.file_name.c_str());
        list.erase(i);
    }
    // Still under storage_lock, so the list cannot change while the game takes the entries.
    if (g_engine.game) g_engine.game->take_storage_entries(list, false);
}

// A list without a usable configuration is treated as a first start. The language is applied
// before config_save, so it is already in effect when the file is written.
void first_profile_hook(const u_vector<save_entry>& entries) {
    const char* config = console::instance()->config_name;
    for (const save_entry& e : entries)
        if (e.kind == save_kind_config && e.result != 0 && std::strcmp(e.file_name.c_str(), config) == 0)
            return;
    if (g_xbox) g_xbox->apply_steam_language();
    console::instance()->execute("config_save");
}
