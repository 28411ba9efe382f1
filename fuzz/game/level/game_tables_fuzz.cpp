// The game's data tables come from content a modder may have written: whatever the bytes, every
// record reader reads what it can, stops at the data's end or damage, and never reads outside the
// input. The first byte picks the record kind; the rest is the table's archive.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "fuzz/game_tables_kinds.h"

namespace {
void quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), true);
    (void)once;
    if (size < 2 || size > (1u << 16)) return 0;
    // An exact-size copy, so a read past the table's bytes is caught.
    std::vector<uint8_t> in(data + 1, data + size);
    game_tables_fuzz::with_kind(data[0] % game_tables_fuzz::kind_count, [&](auto& table) {
        ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()));
        if (!ar) return;
        read_table_array(*ar, "t", table);
        if constexpr (requires { table[0].id; })
            sort_table_by_id(table);
        else
            sort_map_list(table);
    });
    return 0;
}
