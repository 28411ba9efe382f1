/*
 * Turns a table of keyed records, sorted by group, into one chunk of a save and back. Saving picks
 * the records that take part, lets each write into a scratch archive in memory, and copies the
 * finished bytes out behind the key. Loading walks the same pairs, looks each key up with find and
 * gives the record a reader over its own bytes alone, so a fault stays inside that record. The
 * table holds plain pointers and owns nothing: a record must be removed before it is destroyed.
 */
#include "game/level/level_active_state.h"

#include <cstring>

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/storage/storage_data.h"
#include "core/strings/str_shared.h"

namespace {

// A record's own archive: a string table of its own and the chunked form, so a record written with
// any key reads back the same.
constexpr uint8_t record_flags = archive_stream::flag_string_table | archive_stream::flag_chunked;

} // namespace

const uint8_t level_active_records::record_form = record_flags;

bool level_active_records::add(active_group group, const char* key, active_state_record* record) {
    // Keys are unique because load reaches a record only through find, which stops at the first
    // match.
    if (!key || !*key || !record || find(key)) return false;
    // Walks back over the later groups and stops behind the last equal or earlier one, so
    // registration order inside a group holds. With groups 0, 0, 2 listed, a record of group 1
    // moves from 3 to 2 and lands before the sound record.
    uint32_t at = entries_.size();
    while (at > 0 && uint8_t(entries_[at - 1].group) > uint8_t(group))
        --at;
    return entries_.insert(at, entry{group, key, record}) != nullptr;
}

void level_active_records::remove(const active_state_record* record) {
    for (uint32_t i = 0; i < entries_.size();) {
        if (entries_[i].record != record) {
            ++i;
            continue;
        }
        // The next entry slides into slot i, so i stays; a record listed under several keys loses
        // them all.
        entries_.erase(i);
    }
}

active_state_record* level_active_records::find(const char* key) const {
    for (const entry& e : entries_)
        if (key && std::strcmp(e.key, key) == 0) return e.record;
    return nullptr;
}

void level_active_records::save(archive_stream& ar) const {
    save_matching(ar, true, active_group::level);
}

void level_active_records::save_group(archive_stream& ar, active_group group) const {
    save_matching(ar, false, group);
}

void level_active_records::save_matching(archive_stream& ar, bool all, active_group group) const {
    // Chosen before anything is written: the count goes out first, and asking saved_now once per
    // record keeps it equal to the records that follow.
    u_vector<const entry*> chosen;
    for (const entry& e : entries_)
        if ((all || e.group == group) && e.record->saved_now()) chosen.push_back(&e);
    ar.write_u32(0, "records", chosen.size());
    for (const entry* e : chosen) {
        ar.write_stringz(0, "key", e->key);
        storage_ref bytes(memory_writer::create());
        ref_ptr<archive_stream> own = bytes ? archive_writer_create(bytes.get(), record_flags) : nullptr;
        if (own) {
            e->record->io_active(*own, 0);
            // The archive has to be finished before its bytes are measured and copied below.
            own->finish();
        }
        if (!own || own->failed() || bytes->failed()) {
            // Written empty: the reader refuses it by its key and reads the rest.
            log_printf("! save: active record [%s] could not be written", e->key);
            // The count and this key are already out, so a data field must follow or every later
            // record would be read out of step.
            ar.write_u8_array(0, "data", nullptr, 0);
            continue;
        }
        ar.write_u8_array(0, "data", bytes->bytes(), bytes->content_length());
    }
}

uint32_t level_active_records::stored_bytes(void (*write)(archive_stream&, void*), void* user) {
    storage_ref bytes(memory_writer::create());
    ref_ptr<archive_stream> own = bytes ? archive_writer_create(bytes.get(), record_flags) : nullptr;
    if (!own || !write) return 0;
    write(*own, user);
    own->finish();
    if (own->failed()) return 0;
    // The size is taken from a reader over the finished bytes, not from the buffer's length, so it
    // compares directly with what a record sees from bytes_left while loading.
    ref_ptr<archive_stream> back = archive_reader_create({}, bytes->bytes(), bytes->content_length());
    return back ? back->bytes_left(0) : 0;
}

uint32_t level_active_records::load(archive_stream& ar, uint16_t version) const {
    // Every written chunk holds at least its count: a chunk without one lost its data stream.
    uint32_t count = 0;
    if (ar.failed() || ar.bytes_left(0) == 0 || !ar.read_u32(0, "records", count)) {
        log_printf("! load: the level's active chunk is damaged");
        return 1;
    }
    uint32_t refused = 0;
    for (uint32_t i = 0; i < count; ++i) {
        str_shared key;
        u_vector32<uint8_t> data;
        if (!ar.read_stringz(0, "key", key) || !ar.read_u8_array(0, "data", data)) {
            log_printf("! load: the level's active chunk is damaged after %u of %u records", i, count);
            // The break counts as one: two records refused earlier give 3.
            return refused + 1;
        }
        // An absent string becomes "", which add never lists, so such a record is read past.
        const char* name = key.c_str() ? key.c_str() : "";
        active_state_record* record = find(name);
        if (!record) {
            log_printf("~ load: active record [%s] is not known here; read past", name);
            continue;
        }
        ref_ptr<archive_stream> own =
            data.size() ? archive_reader_create({}, data.data(), data.size()) : ref_ptr<archive_stream>();
        if (own) own->mute_failures();
        // Empty data makes no archive, so a record that failed to save is refused here without
        // io_active being called.
        if (!own || !record->io_active(*own, version) || own->failed()) {
            log_printf("! load: active record [%s] is damaged; refused", name);
            ++refused;
        }
    }
    return refused;
}
