#include "game/session/achievement_types.h"

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "game/session/tables/game_table_loader.h"

bool achievement_types::load(archive_stream& ar) {
    records_.clear();
    rows_.clear();
    // The game table's own reader and order; the platform's table keeps the usable records.
    u_vector<achievement_type> all;
    bool ok = read_table_array(ar, "achievement_types", all) && !ar.failed();
    sort_table_by_id(all);
    for (achievement_type& t : all) {
        if (t.name.empty() || t.id >= 0xFFFF) {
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
