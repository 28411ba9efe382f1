/*
 * Turns the numbered entities into saved pieces and reads them back. A piece has a dynamic block,
 * from which entities are spawned, and an active block with their state, matched by id; so loading
 * must run read_dynamic before read_active. Entities that need no full record are saved as
 * references into the patch base, which record_patch_base fills and which must be in place before
 * references are read. Saving splits the entity table into batches on the task pool; they share
 * the piece list, the statistics and the failure flag under one lock.
 */
#include "game/session/save/entity_pieces.h"

#include <cmath>
#include <cstring>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "core/threading/thread.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/patch_base.h"
#include "game/session/entities/entity_manager.h"
#include "platform/os/os_clock.h"

namespace {

// The chunked flag has to stay set: walk_dynamic rejects a block whose first byte lacks it.
constexpr uint8_t piece_archive_flags = archive_stream::flag_unsized | archive_stream::flag_chunked;
constexpr uint32_t piece_reserve = 4096;
constexpr uint32_t patcher_reserve = 16384;

// Entities write and read their saved-game form while this lives.
struct entity_io_scope {
    // Member initialisers run before the constructor's body, so this holds the old value and the
    // destructor can restore it. Nested scopes unwind correctly for the same reason.
    uint8_t before = g_engine.load_kind;
    entity_io_scope() { g_engine.load_kind = 2; }
    ~entity_io_scope() { g_engine.load_kind = before; }
    entity_io_scope(const entity_io_scope&) = delete;
    entity_io_scope& operator=(const entity_io_scope&) = delete;
};

storage_ref new_writer(uint32_t reserve) {
    storage_ref w(memory_writer::create());
    if (w) w->wb.reserve_cold(reserve, false, true);
    return w;
}

// Copies the value's raw bytes with no padding between values, so T must be trivially copyable.
// take reads them back in the same layout.
template <class T> void put(storage_data_t& w, const T& v) {
    w.wb.write(&v, sizeof v);
}

template <class T> bool take(const uint8_t* p, uint32_t end, uint32_t& at, T& out) {
    // Needs at <= end, as the difference is unsigned. On failure neither at nor out changes.
    if (end - at < sizeof(T)) return false;
    // Records are packed, so a value may start at an odd address; copying avoids an unaligned
    // read.
    std::memcpy(&out, p + at, sizeof(T));
    at += sizeof(T);
    return true;
}

// A record's u32 length and the archive's bytes: the scratch archive is restarted for each record,
// so one buffer serves the whole batch.
template <class Write> bool write_record(memory_archive& scratch, storage_data_t& piece, Write&& write) {
    if (!scratch.restart()) return false;
    write(static_cast<archive_stream&>(scratch));
    scratch.finish();
    const storage_data_t* s = scratch.storage();
    // Tested before the length is put, so a failed archive adds nothing here. The ids a caller
    // wrote beforehand do remain, which is why save_batch gives up the whole batch.
    if (scratch.failed()) return false;
    put(piece, s->content_length());
    piece.wb.write(s->bytes(), s->content_length());
    return true;
}

// The topmost live ancestor, or the entity itself.
const uobject* tree_root(const uobject& e) {
    const uobject* at = &e;
    ref_ptr<uobject> keep;
    // The bound ends the climb even if the parent links form a loop.
    for (int depth = 0; depth < 256; ++depth) {
        ref_ptr<uobject> parent = at->live_parent();
        if (!parent) break;
        // Holds the current ancestor alive while its own parent is asked for on the next round.
        keep = parent;
        at = keep.get();
    }
    return at;
}

bool tree_holds(const uobject& root, const uobject* wanted, int depth) {
    if (&root == wanted) return true;
    // Limits the recursion if child links form a loop. An entity at depth 65 is still compared
    // with the wanted one, but its children are not visited.
    if (depth > 64) return false;
    for (uint32_t i = 0; i < root.children.size(); ++i) {
        ref_ptr<uobject> c = root.children[i].lock<uobject>();
        if (c && tree_holds(*c, wanted, depth + 1)) return true;
    }
    return false;
}

const char* damaged = "! Failed to load save : there is wrong build version/save is corrupted";

} // namespace

void save_stats::add(const save_stats& o) {
    dynamic_impossible += o.dynamic_impossible;
    dynamic_failed += o.dynamic_failed;
    dynamic_success += o.dynamic_success;
    dynamic_zero += o.dynamic_zero;
    dynamic_bytes += o.dynamic_bytes;
    active_impossible += o.active_impossible;
    active_failed += o.active_failed;
    active_success += o.active_success;
    active_zero += o.active_zero;
    active_bytes += o.active_bytes;
}

bool level_entity_io::patch_restorable(const uobject& e) {
    // An entity with state qualifies when uobject_sflag1 is set and uobject_spawned_copy is clear.
    // With both set the masked value differs from uobject_sflag1, so it has to be written in full.
    return !e.has_state() || (e.state_flags & (uobject_sflag1 | uobject_spawned_copy)) == uobject_sflag1;
}

bool level_entity_io::written_in_full(uobject& e) const {
    if (!patch_restorable(e)) return true;
    // An entity that needs a parent but has lost it is not left to the base's record.
    if (e.needs_parent() && !e.live_parent()) return true;
    // Everything in the player's tree is written in full, whether above, below or beside the
    // player. The search comes last because it may walk the whole tree.
    return player_ && tree_holds(*tree_root(e), player_, 0);
}

// ---- saving ---------------------------------------------------------------------------------------

void level_entity_io::run_batch(void* job) {
    batch_job* j = static_cast<batch_job*>(job);
    j->io->save_batch(*j);
    // Must be the last touch of the job: once the count reaches 0, save_entities may return and
    // its job list goes away. The release order makes the stored piece visible to the thread that
    // waits with an acquire load.
    j->io->running_.fetch_sub(1, std::memory_order_acq_rel);
}

void level_entity_io::save_batch(batch_job& job) {
    save_stats local;
    const uint32_t start = job.start;
    storage_ref dyn = job.dynamic, act = job.active;
    ref_ptr<memory_archive> scratch = job.scratch;
    // The job's references are dropped at once, so this function's locals decide how long the
    // buffers live. On failure they go when it returns.
    job.dynamic = job.active = storage_ref();
    job.scratch.reset();
    bool ok = dyn && act && scratch;
    if (ok) {
        dyn->wb.section_push(crc32_text("sub_chunk_dynamic"));
        act->wb.section_push(crc32_text("sub_chunk_active"));
        // The list version goes first in the section, because walk_dynamic expects it ahead of the
        // records.
        ref_ptr<archive_stream> head = archive_writer_create(dyn.get(), piece_archive_flags);
        ok = bool(head);
        if (head) {
            entity_manager::write_list_version(*head);
            head->finish();
        }
    }
    // Compares what is left of the table instead of adding first, so the sum cannot overflow. If
    // batches held 512, a table of 1100 would give the third one the range 1024 to 1100.
    const uint32_t end =
        table_.size() - start < entity_batch_size ? table_.size() : start + entity_batch_size;
    for (uint32_t i = start; ok && i < end; ++i) {
        uobject& e = *table_[i];
        if (e.level_file_group() != -1 || e.has_no_id()) continue;
        if (!written_in_full(e)) {
            // One line per unchanged entity would push everything else out of the log's history (a
            // level holds thousands): it goes to the development output.
            debug_msg("*save-skip*: %s", e.name.c_str());
            ++local.dynamic_zero;
            // written_in_full already claims spawned copies that have state, so a copy that gets
            // here has none. Its id is stored so that loading can ask for the same one again.
            const bool requested = (e.state_flags & uobject_spawned_copy) != 0;
            put(*dyn.get(), e.patch_id);
            put(*dyn.get(), requested ? piece_ref_requested_id : piece_ref_any_id);
            if (requested) put(*dyn.get(), e.id);
            continue;
        }
        // Held to the end of the round, so the spawn record and the state record of one entity are
        // written under the same lock.
        owner_lock_scope hold(e.owner_thread);
        put(*dyn.get(), e.patch_id);
        ok = write_record(*scratch, *dyn.get(),
                          [&](archive_stream& ar) { entity_manager::write_entity_record(&e, ar); });
        ++local.dynamic_failed;
        // An entity without state gets a dynamic record and no active one.
        if (!ok || !e.has_state()) continue;
        // The id leads because read_active finds the entity by it; the patch id follows for
        // records that refer to the base.
        put(*act.get(), e.id);
        put(*act.get(), e.patch_id);
        ok = write_record(*scratch, *act.get(), [&](archive_stream& ar) { e.save_state(ar); });
        ++local.active_failed;
    }
    if (ok) {
        dyn->wb.section_pop();
        act->wb.section_pop();
        ok = !dyn->failed() && !act->failed();
    }
    // Covers everything below: the failure flag, the piece list and the totals are shared by all
    // batches.
    lock_guard<spin_lock> g(lock_);
    if (!ok) {
        out_of_memory_ = true;
        return;
    }
    local.dynamic_bytes = dyn->content_length() + 8;
    local.active_bytes = act->content_length() + 8;
    // start is a multiple of the batch size, so every batch has a slot of its own and the pieces
    // keep the table's order no matter which batch ends first.
    save_chunk& slot = (*pieces_)[start / entity_batch_size];
    slot.dynamic = dyn;
    slot.active = act;
    stats_.add(local);
}

bool level_entity_io::save_entities(u_vector32<save_chunk>& pieces) {
    stats_ = save_stats{};
    out_of_memory_ = false;
    pieces.clear();
    table_.clear();
    const entity_io_scope io;
    table_.reserve(entities_.entity_count());
    if (!entities_.numbered_entities(table_)) out_of_memory_ = true;
    // Rounds up so that a partial batch counts. With batches of 512, 1100 entities give (1100 +
    // 511) / 512 = 3, and an empty table gives 0.
    const uint32_t batches = (table_.size() + entity_batch_size - 1) / entity_batch_size;
    u_vector32<batch_job> jobs;
    // Both lists get their size before any task starts: the batches write into the pieces and the
    // tasks point at the jobs, so neither may move while they run. The ten spare pieces are cut
    // off again at the end.
    if (!out_of_memory_ && (!pieces.resize(batches + 10) || !jobs.resize(batches))) out_of_memory_ = true;
    log_printf("* save-begin (state %d)", int(g_engine.load_kind));
    if (!out_of_memory_) {
        pieces_ = &pieces;
        // The writers are made here, one after the other: made by the batches at once, they would
        // queue up on the heap's lock.
        for (uint32_t b = 0; b < batches; ++b) {
            batch_job& j = jobs[b];
            j.io = this;
            j.start = b * entity_batch_size;
            // A writer that could not be made stays null in the job; save_batch tests for that and
            // reports it as out of memory.
            j.dynamic = new_writer(piece_reserve);
            j.active = new_writer(piece_reserve);
            j.scratch = memory_archive::create(new_writer(piece_reserve).get(), true, piece_archive_flags);
        }
        for (uint32_t b = 0; b < batches; ++b) {
            // Counted before the push, so the count covers a batch before it can start or finish.
            running_.fetch_add(1, std::memory_order_acq_rel);
            pool_.push(task{&run_batch, &jobs[b]}, task_urgent | task_at_head);
        }
        // The batches may be all this pool has: run them here too until they are done.
        pool_.help_while([&] { return running_.load(std::memory_order_acquire) != 0; }, true);
        pieces_ = nullptr;
    }
    table_.free();
    if (out_of_memory_) {
        // One failed batch voids the save: the pieces of the others are dropped, and the caller
        // never gets a partial list.
        pieces.free();
        log_printf("! save: out of memory while the entities were written");
        return false;
    }
    pieces.resize(batches);
    const save_stats& s = stats_;
    log_printf("*spawns* --dyn-- %d bytes", int(s.dynamic_bytes));
    log_printf("*spawns* --act-- %d bytes", int(s.active_bytes));
    log_printf("*------------ dyn --- act ----");
    log_printf("*impossible  %4d   | %4d     |", int(s.dynamic_impossible), int(s.active_impossible));
    log_printf("*failed      %4d   | %4d     |", int(s.dynamic_failed), int(s.active_failed));
    log_printf("*success     %4d   | %4d     |", int(s.dynamic_success), int(s.active_success));
    log_printf("*zero        %4d   | %4d     |", int(s.dynamic_zero), int(s.active_zero));
    return true;
}

// ---- loading --------------------------------------------------------------------------------------

namespace {

// The next chunk's payload; false at the end or on damage (damaged set then).
bool next_payload(memory_reader& block, const uint8_t*& data, uint32_t& size, bool& damaged_chunk) {
    damaged_chunk = false;
    if (block.remaining() <= 0) return false;
    // Remembered to tell an empty chunk from a damaged one, since both come back as null.
    const int32_t before = block.pos;
    ref_ptr<memory_reader> chunk = block.next_chunk();
    if (!chunk) {
        // An empty chunk moves past its header; a damaged one moves nowhere.
        if (block.pos == before) {
            damaged_chunk = true;
            return false;
        }
        data = nullptr;
        size = 0;
        return true;
    }
    data = chunk->data;
    size = uint32_t(chunk->size);
    return true;
}

} // namespace

namespace {

// The dynamic block's records in order: record(version, patch, bytes, size) for a full one,
// reference(version, patch, length word, requested id) for one of the patch base. False when the
// block is damaged; what was visited before stays visited.
template <class Record, class Reference>
bool walk_dynamic(memory_reader& block, Record&& record, Reference&& reference) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool bad = false;
    while (next_payload(block, data, size, bad)) {
        if (size == 0) continue;
        // The version's chunk: flags byte, u32 id, u32 size, payload; the records follow it.
        uint32_t at = 1, chunk_size = 0, chunk_id = 0;
        // An empty payload was skipped above, so the flags byte exists and size - at cannot wrap.
        if (!take(data, size, at, chunk_id) || !take(data, size, at, chunk_size) || chunk_size > size - at ||
            !(data[0] & archive_stream::flag_chunked))
            return false;
        // With a chunk_size of 2, at runs 1, 5, 9 and then 11, where the first record begins.
        at += chunk_size;
        uint16_t version = 0;
        {
            // The reader is given the head alone, without the records behind it.
            ref_ptr<archive_stream> head = archive_reader_create({}, data, at);
            if (!head || !head->read_u16(0, "version", version) || head->failed()) return false;
        }
        while (at < size) {
            uint16_t patch = 0;
            int32_t length = 0;
            if (!take(data, size, at, patch) || !take(data, size, at, length)) return false;
            if (length >= 0) {
                // Compared with the bytes left rather than added to at, so a huge length cannot
                // wrap round and pass.
                if (uint32_t(length) > size - at) return false;
                record(version, patch, data + at, uint32_t(length));
                at += uint32_t(length);
            } else {
                uint16_t requested = entity_id_none;
                // A negative length marks a reference, and this bit says that an id follows.
                // 0xC0000000 has it, so two more bytes are read; 0x80000000 lacks it, and
                // requested stays entity_id_none.
                if ((uint32_t(length) & 0x40000000u) && !take(data, size, at, requested)) return false;
                reference(version, patch, requested);
            }
        }
    }
    return !bad;
}

} // namespace

bool level_entity_io::read_dynamic(memory_reader& block, bool apply) {
    const entity_io_scope io;
    const bool ok = walk_dynamic(
        block,
        [&](uint16_t version, uint16_t patch, const uint8_t* bytes, uint32_t size) {
            // With apply false the walk still makes all its checks, but nothing is spawned.
            if (!apply) return;
            ref_ptr<archive_stream> ar = archive_reader_create({}, bytes, size);
            uobject* e =
                ar ? entities_.spawn_record(*ar, version, false, entity_id_none).get<uobject>() : nullptr;
            // Restores the link to the base, so a later save can write this entity as a reference
            // again.
            if (e) e->patch_id = patch;
        },
        [&](uint16_t version, uint16_t patch, uint16_t requested) {
            const patch_entry* entry = apply ? base_.find(patch) : nullptr;
            // A reference to an unknown patch id is passed over quietly; the block still counts as
            // readable.
            if (!entry || !entry->dynamic_bytes) return;
            ref_ptr<archive_stream> ar = archive_reader_create({}, entry->dynamic_bytes, entry->dynamic_size);
            uobject* e = ar ? entities_.spawn_record(*ar, version, false, requested).get<uobject>() : nullptr;
            if (e) e->patch_id = patch;
        });
    if (!ok && apply) log_printf("%s", damaged);
    return ok;
}

bool visit_dynamic_records(memory_reader& block, dynamic_record_visitor visit, void* user) {
    // The visitor hears of full records only; references are walked past, and damage found in them
    // still gives false.
    return walk_dynamic(
        block,
        [&](uint16_t version, uint16_t patch, const uint8_t* bytes, uint32_t size) {
            visit(user, version, patch, bytes, size);
        },
        [](uint16_t, uint16_t, uint16_t) {});
}

bool visit_active_records(memory_reader& block, active_record_visitor visit, void* user) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool bad = false;
    while (!bad && next_payload(block, data, size, bad)) {
        uint32_t at = 0;
        while (at < size) {
            uint16_t id = 0, patch = 0;
            int32_t length = 0;
            if (!take(data, size, at, id) || !take(data, size, at, patch) || !take(data, size, at, length) ||
                (length >= 0 && uint32_t(length) > size - at))
                return false;
            // A reference carries no bytes, so the next record starts right after its 8 byte head:
            // 2 for the id, 2 for the patch id and 4 for the length.
            if (length < 0) continue;
            visit(user, id, data + at, uint32_t(length));
            at += uint32_t(length);
        }
    }
    return !bad;
}

bool level_entity_io::read_active(memory_reader& block, uint16_t version, bool apply) {
    const entity_io_scope io;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool bad = false;
    while (!bad && next_payload(block, data, size, bad)) {
        uint32_t at = 0;
        while (at < size) {
            uint16_t id = 0, patch = 0;
            int32_t length = 0;
            if (!take(data, size, at, id) || !take(data, size, at, patch) || !take(data, size, at, length) ||
                (length >= 0 && uint32_t(length) > size - at)) {
                bad = true;
                // Leaves the inner loop only; bad then stops the outer one. States loaded before
                // the damage stay loaded.
                break;
            }
            const uint8_t* state = data + at;
            uint32_t state_size = length >= 0 ? uint32_t(length) : 0;
            // The position moves on only for bytes held in the block. A negative length takes the
            // state from the base, which is not part of it.
            if (length >= 0) {
                at += state_size;
            } else if (const patch_entry* entry = base_.find(patch)) {
                state = entry->active_bytes;
                state_size = entry->active_size;
            } else {
                state = nullptr;
            }
            // Placed after the position has moved, so a mere check walks all the records too.
            if (!apply) continue;
            // The counted reference keeps the entity alive while its state loads. A record whose
            // entity is missing is skipped and does not count as damage.
            ref_ptr<uobject> e = entities_.lookup(id).lock<uobject>();
            if (!e || !state || state_size == 0) continue;
            if (ref_ptr<archive_stream> ar = archive_reader_create({}, state, state_size))
                e->load_state(*ar, version);
        }
    }
    if (bad && apply) log_printf("%s", damaged);
    return !bad;
}

bool level_entity_io::pieces_readable(const storage_data_t* dynamic, const storage_data_t* active) {
    // A missing buffer becomes a reader of size 0, which passes as a readable block without
    // records.
    memory_reader d(dynamic ? dynamic->bytes() : nullptr, dynamic ? int32_t(dynamic->content_length()) : 0);
    memory_reader a(active ? active->bytes() : nullptr, active ? int32_t(active->content_length()) : 0);
    // Version 0 is a filler: it is used only when state is loaded, and apply is false here.
    return read_dynamic(d, false) && read_active(a, 0, false);
}

// ---- the patcher ----------------------------------------------------------------------------------

uint32_t level_entity_io::record_patch_base() {
    const entity_io_scope io;
    log_printf("* patcher-begin (state %d)", int(g_engine.load_kind));
    const uint64_t started = plat::counter();
    ref_ptr<memory_archive> spawn =
        memory_archive::create(new_writer(patcher_reserve).get(), true, piece_archive_flags);
    ref_ptr<memory_archive> state =
        memory_archive::create(new_writer(patcher_reserve).get(), true, piece_archive_flags);
    u_vector32<ref_ptr<uobject>> all;
    if (!entities_.numbered_entities(all))
        log_printf("! patcher: out of memory, not every entity is recorded");
    uint32_t recorded = 0, total = 0;
    for (uint32_t i = 0; spawn && state && i < all.size(); ++i) {
        uobject& e = *all[i];
        if (e.has_no_id()) continue;
        // Set even for entities that are then left out of the base, so their patch id is simply
        // their own id.
        e.patch_id = e.id;
        if (e.has_state() && !patch_restorable(e)) continue;
        // The two archives are reused for all entities. If one cannot restart, the loop ends and
        // the base keeps what it has so far.
        if (!spawn->restart() || !state->restart()) break;
        entity_manager::write_entity_record(&e, *spawn);
        spawn->finish();
        if (e.has_state()) e.save_state(*state);
        state->finish();
        const storage_data_t* s = spawn->storage();
        const storage_data_t* a = state->storage();
        // A failure while writing costs this one entity its entry; the loop goes on with the next.
        if (spawn->failed() || state->failed()) continue;
        // The pointers lead into the scratch archives, which the next round restarts, so the entry
        // has to be added within this round.
        base_.add(e.id, s->bytes(), s->content_length(), a->bytes(), a->content_length());
        total += s->content_length() + a->content_length();
        ++recorded;
    }
    const double seconds = double(plat::counter() - started) / double(plat::counter_frequency());
    // Nothing is compressed: the ratio is 0 over the total, not a number when nothing was written.
    const double ratio = total ? 0.0 / double(total) : std::nan("");
    log_printf("* patcher-initialize: %2.3fsec (%d bytes / %d Kb / %d Kb RLE - %2.1f) --- %d objects",
               seconds, int(total), int(total >> 10), 0, ratio, int(recorded));
    return recorded;
}
