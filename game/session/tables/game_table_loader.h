// The definitions of the table steps declared in game_tables.h, for the files that instantiate them
// for their own record kinds (each kind needs an io_record overload and a u32 `id`).
#pragma once

#include <cstring>

#include "core/archive/archive_io.h"
#include "core/archive/static_data.h"
#include "core/containers/sort.h"
#include "core/log/log.h"
#include "game/session/tables/game_tables.h"

namespace game_table_detail {
// The cap holds for the reservation as well as the filling, so a large count stored in the file
// cannot make the table reserve more than 65535 records.
constexpr uint32_t max_records = 0xFFFF;
inline bool names_less(const value_name& a, const value_name& b) {
    return std::strcmp(a.name ? a.name : "", b.name ? b.name : "") < 0;
}
} // namespace game_table_detail

// ---- the table steps ------------------------------------------------------------------------------

template <class T>
inline bool read_table_array(archive_stream& ar, const char* array_key, u_vector<T>& table) {
    // On reading, the lambda takes `count` as already filled in by io_array when record 0 arrives,
    // and reserves the table once from it.
    uint32_t count = 0;
    bool capped = false;
    const bool ok = io_array(ar, 0, array_key, "rec_%04d", count, [&](archive_stream& e, uint32_t i) {
        if (i == 0 && !table.reserve_exact(
                          count < game_table_detail::max_records ? count : game_table_detail::max_records))
            return false;
        // Both this stop and a real failure return false to io_array; `capped` tells them apart
        // afterwards, so that a table cut at the cap still counts as loaded if the archive itself
        // is sound.
        if (table.size() >= game_table_detail::max_records) {
            capped = true;
            return false;
        }
        if (!table.push_back(T{})) return false;
        // A value that does not match its key is read on; a damaged archive ends the table.
        return io_record(e, table.back()) || !e.failed();
    });
    if (capped) {
        log_printf("! %s: more than %u records; the rest are left out", array_key,
                   game_table_detail::max_records);
        return !ar.failed();
    }
    return ok;
}

template <class T> bool write_table_array(archive_stream& ar, const char* array_key, u_vector<T>& table) {
    uint32_t count = table.size();
    return io_array(ar, 0, array_key, "rec_%04d", count,
                    [&](archive_stream& e, uint32_t i) { return io_record(e, table[i]); });
}

// Shell sort is not stable: records with equal ids may change their order, so a table whose file
// order matters must not pass through here.
template <class T> void sort_table_by_id(u_vector<T>& table) {
    shell_sort(table.begin(), table.end(), [](const T& a, const T& b) { return a.id < b.id; });
}

template <class T> bool build_value_names(const u_vector<T>& table, value_name_list& list, bool by_name) {
    list.free();
    // The extra place is for the terminator: 3 records give 4 entries. It is added after the sort
    // by name, which would otherwise move its null name to the front.
    if (!list.reserve_exact(uint64_t(table.size()) + 1)) return false;
    for (const T& r : table)
        list.push_back(value_name{r.name.c_str(), r.id});
    if (by_name) shell_sort(list.begin(), list.end(), game_table_detail::names_less);
    return list.push_back(value_name{nullptr, 0});
}

template <class T> bool load_table_file(u_vector<T>& table, const char* file, const char* array_key) {
    table.free();
    ref_ptr<archive_stream> data = typed_data_open(file);
    if (!data) {
        log_printf("! %s: no table; it stays empty", file);
        return false;
    }
    if (!read_table_array(*data, array_key, table)) {
        log_printf("! %s: damaged; the records read are kept", file);
        return false;
    }
    return true;
}

template <class T>
bool load_game_table(u_vector<T>& table, value_name_list* list, const char* table_name, bool sort_by_name,
                     const char* file_name, const char* array_key) {
    bool ok = load_table_file(table, file_name ? file_name : table_name, array_key ? array_key : table_name);
    // Sorting comes before the names are collected, so a list not sorted by name follows the ids.
    // Both steps also run after a failed load: an empty table still gets a list with its
    // terminator.
    sort_table_by_id(table);
    if (list && !build_value_names(table, *list, sort_by_name)) {
        log_printf("! %s: out of memory for its names", table_name);
        ok = false;
    }
    return ok;
}
