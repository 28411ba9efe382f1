#include "game/session/achievement_types.h"

#include "core/archive/archive_stream.h"
#include "core/containers/sort.h"
#include "core/log/log.h"

bool achievement_types::load(archive_stream& ar) {
    records_.clear();
    rows_.clear();
    ref_ptr<archive_array> a = ar.open_array(0, "achievement_types", "rec_%04d");
    if (!a) return false;
    bool ok = true;
    while (archive_stream* e = a->next()) {
        achievement_type t;
        bool read = e->read_stringz(0, "name", t.name);
        read = e->read_u32(0, "id", t.id) && read;
        read = e->read_u32(0, "trophy_id", t.trophy_id) && read;
        ok = ok && read;
        if (!read || t.name.empty() || t.id >= 0xFFFF) {
            log_printf("! achievement_types: record '%s' (id %u) is not usable; it is left out",
                       t.name.empty() ? "" : t.name.c_str(), t.id);
            continue;
        }
        if (!records_.push_back(static_cast<achievement_type&&>(t))) {
            log_printf("! achievement_types: out of memory");
            ok = false;
            break;
        }
    }
    shell_sort(records_.begin(), records_.end(),
               [](const achievement_type& x, const achievement_type& y) { return x.id < y.id; });
    // The rows point into the records' names, which stay until the next load.
    if (!rows_.reserve_exact(uint64_t(records_.size()) + 1)) {
        log_printf("! achievement_types: out of memory; no achievement table");
        return false;
    }
    for (const achievement_type& t : records_)
        rows_.push_back(achievement_row{t.name.c_str(), uint16_t(t.id)});
    rows_.push_back(achievement_row{nullptr, 0});
    return ok;
}
