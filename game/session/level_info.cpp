/*
 * Reads, writes and looks up level records, with one field routine serving both archive
 * directions. Loading builds each record on the heap and hands it to the library only once it is
 * fully read and its name is new. Lookups are linear by name, and copy_out gives callers lists of
 * their own.
 */
#include "game/session/level_info.h"

#include <new>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"

namespace {

// A counted list of records: written from the vector, read into it (room for the stored count
// first, so a damaged count fails before anything is read).
template <class T, class F>
bool io_list(archive_stream& ar, const char* name, const char* element_format, u_vector<T>& list,
             F&& fields) {
    uint32_t count = list.size();
    // A read replaces the list, so entries from an earlier use of the record don't mix with the
    // stored ones.
    if (!ar.is_writer()) list.clear();
    return io_array(ar, 0, name, element_format, count, [&](archive_stream& e, uint32_t i) {
        if (ar.is_writer()) return fields(e, list[i]);
        if (i == 0 && !list.reserve(count)) return false;
        // Each element is read into a temporary and moved in only when complete, so a half-read
        // one never enters the list.
        T value{};
        if (!fields(e, value) || e.failed()) return false;
        return list.push_back(static_cast<T&&>(value)) != nullptr;
    });
}

} // namespace

bool io_level_info(archive_stream& ar, level_info_record& r) {
    ::io(ar, "name", r.name);
    if (ar.failed()) return false;
    const bool maps = io_list(ar, "maps", "map_%04d", r.maps, [](archive_stream& e, str_pair& p) {
        ::io(e, "description", p.first);
        ::io(e, "map", p.second);
        return !e.failed();
    });
    // The short circuit leaves the achievements untouched when the maps failed.
    const bool achievements = maps && io_list(ar, "achievements", "ach_%04d", r.achievements,
                                              [](archive_stream& e, level_achievement& a) {
                                                  ::io(e, "key", a.key);
                                                  ::io(e, "id", a.id);
                                                  return !e.failed();
                                              });
    return achievements && !ar.failed();
}

uint32_t level_info_library::load(archive_stream& ar) {
    uint32_t count = 0, loaded = 0;
    io_array(ar, 0, "level_infos", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        // Makes room once, on the first record, for those already held plus the stored count. The
        // sum is taken in 64 bits so two large 32-bit counts cannot wrap to a small one.
        if (i == 0 && !records_.reserve(uint64_t(records_.size()) + count)) return false;
        level_info_record* r = new (std::nothrow) level_info_record;
        if (!r) return false;
        if (!io_level_info(rec, *r)) {
            log_printf("level_info: record %u is damaged; %u levels kept", i, loaded);
            delete r;
            return false;
        }
        // The search covers records from earlier loads as well as this one, so the first record of
        // a name wins. Returning true lets the load go on to the next record.
        if (r->name.empty() || find(r->name)) {
            log_printf("level_info: record %u names level '%s' %s; left out", i, r->name.c_str(),
                       r->name.empty() ? "(none)" : "a second time");
            delete r;
            return true;
        }
        // The library owns the record only after push_back succeeds; until then each early exit
        // has to delete it.
        if (!records_.push_back(r)) {
            delete r;
            return false;
        }
        ++loaded;
        return true;
    });
    // Counts this call's additions only, not the library's size: 5 stored records with one
    // repeated name give 4.
    return loaded;
}

bool level_info_library::save(archive_stream& ar) {
    uint32_t count = records_.size();
    return io_array(ar, 0, "level_infos", "rec_%04d", count,
                    [&](archive_stream& rec, uint32_t i) { return io_level_info(rec, *records_[i]); });
}

const level_info_record* level_info_library::find(const str_shared& name) const {
    if (name.empty()) return nullptr;
    for (const level_info_record* r : records_)
        if (r->name == name) return r;
    return nullptr;
}

bool level_info_library::copy_out(const str_shared& name, u_vector<str_pair>& maps,
                                  u_vector<level_achievement>& achievements) const {
    const level_info_record* r = find(name);
    // If the maps copy succeeds but the achievements copy fails, control falls through and both
    // lists are emptied, so a caller never gets half a level.
    if (r && maps.assign(r->maps.begin(), r->maps.end()) &&
        achievements.assign(r->achievements.begin(), r->achievements.end()))
        return true;
    maps.clear();
    achievements.clear();
    return false;
}

void level_info_library::free() {
    for (level_info_record* r : records_)
        delete r;
    // Emptying the list matters as well: the destructor calls free() again, and pointers left
    // behind would be deleted twice.
    records_.free();
}
