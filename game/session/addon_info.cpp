/*
 * Turns a description archive into a table entry that is found by the CRC-32 of the add-on's name.
 * The archive is read into a local record first, which is then copied to the entry and from there
 * to the caller, so a damaged description leaves an earlier entry as it was. A new slot is counted
 * only after that copy, and the listeners are told last. find_achievement searches the entries
 * this leaves marked available.
 */
#include "game/session/addon_info.h"

#include <cstring>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"

// Both lists are built aside, with their full room reserved, before any field here changes, so
// running out of memory leaves the old record whole.
bool addon_info::copy_from(const addon_info& o) {
    u_vector<addon_level> l;
    u_vector<addon_achievement> a;
    if ((o.levels.size() && !l.reserve_exact(o.levels.size())) ||
        (o.achievements.size() && !a.reserve_exact(o.achievements.size())))
        return false;
    for (const addon_level& x : o.levels)
        l.push_back(x);
    for (const addon_achievement& x : o.achievements)
        a.push_back(x);
    code = o.code;
    available = o.available;
    levels.swap(l);
    achievements.swap(a);
    return true;
}

namespace {

bool read_description(archive_stream& ar, addon_info& e) {
    ref_ptr<archive_stream> info = ar.open_section(0, "info");
    if (!info) return false;
    u_vector<addon_level> levels;
    u_vector<addon_achievement> achievements;
    uint32_t count = 0;
    bool ok = io_array(*info, 0, "levels", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        // The room is reserved once, at the first record, when the count is known; a failed
        // reservation ends the read.
        if (i == 0 && !levels.reserve_exact(count)) return false;
        addon_level l;
        ::io(rec, "desc", l.desc);
        ::io(rec, "mapname", l.mapname);
        return !rec.failed() && levels.push_back(l);
    });
    ok = ok && io_array(*info, 0, "achievements", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
             if (i == 0 && !achievements.reserve_exact(count)) return false;
             addon_achievement a;
             ::io(rec, "key", a.key);
             ::io(rec, "id", a.id);
             a.id_again = a.id;
             return !rec.failed() && achievements.push_back(a);
         });
    // The record is touched only after both arrays were read.
    if (!ok || info->failed()) return false;
    e.levels.swap(levels);
    e.achievements.swap(achievements);
    e.available = 1;
    return true;
}

} // namespace

bool addon_info_table::register_addon(const char* name, archive_stream& description, addon_info& out) {
    const uint32_t code = crc32(name, std::strlen(name));
    addon_info* e = nullptr;
    for (uint32_t i = 0; i < count_ && !e; ++i)
        if (entries_[i].code == code) e = &entries_[i];
    if (!e) {
        if (count_ >= max_entries) {
            log_printf("! add-on '%s' not registered: %u add-ons already are", name, max_entries);
            return false;
        }
        // The slot is only borrowed here; a failed read leaves count_ alone and the slot free for
        // the next add-on.
        e = &entries_[count_];
    }
    addon_info read;
    read.code = code;
    if (!read_description(description, read)) {
        log_printf("! add-on '%s': its description cannot be read", name);
        return false;
    }
    if (!e->copy_from(read)) return false;
    // True for a new entry only, since a refreshed one lies below count_.
    if (e == &entries_[count_]) ++count_;
    if (!out.copy_from(*e)) return false;
    bool known = false;
    for (uint32_t c : known_)
        known = known || c == code;
    // A refresh finds its code here already, so the list holds no code twice.
    if (!known) known_.push_back(code);
    for (uint16_t i = 0; i < listener_count_; ++i)
        listeners_[i]->on_addon_registered(name);
    return true;
}

const addon_achievement* addon_info_table::find_achievement(const char* name) const {
    // Stored keys are signed, so the CRC is compared as signed too: 0xFFFFFFFF matches a key of
    // -1.
    const int32_t key = int32_t(crc32(name, std::strlen(name)));
    for (uint32_t i = 0; i < count_; ++i) {
        if (!entries_[i].available) continue;
        for (const addon_achievement& a : entries_[i].achievements)
            if (a.key == key) return &a;
    }
    return nullptr;
}

bool addon_info_table::add_listener(addon_info_listener* l) {
    if (listener_count_ >= max_listeners) return false;
    listeners_[listener_count_++] = l;
    return true;
}
