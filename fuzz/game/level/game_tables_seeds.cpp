// Writes the seed inputs of the game-table fuzz target: for every record kind, a table of two
// records written by the kind's own writer, plain and keyed, whole and cut short, each after the
// byte that picks the kind.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/game_tables_kinds.h"
#include "fuzz/seed_file.h"

namespace {

template <class T> void fill(u_vector<T>& t) {
    for (uint32_t i = 0; i < 2; ++i) {
        T r{};
        r.id = 2 - i;
        r.name = str_shared(i ? "second" : "first");
        t.push_back(static_cast<T&&>(r));
    }
}
void fill(u_vector<map_info>& t) {
    for (const char* n : {"b", "A"}) {
        map_info m;
        m.name = str_shared(n);
        t.push_back(static_cast<map_info&&>(m));
    }
}

template <class T> std::vector<uint8_t> written(u_vector<T>& t, bool keyed) {
    storage_ref s(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(s.get(), uint8_t(0x10 | (keyed ? 1 : 0)));
        write_table_array(*w, "t", t);
    }
    return std::vector<uint8_t>(s->bytes(), s->bytes() + s->content_length());
}

bool write_seeds(const std::vector<std::string>& folders) {
    bool ok = true;
    for (uint32_t k = 0; k < game_tables_fuzz::kind_count; ++k)
        game_tables_fuzz::with_kind(k, [&](auto& table) {
            fill(table);
            for (bool keyed : {false, true}) {
                std::vector<uint8_t> seed(1, uint8_t(k));
                const std::vector<uint8_t> b = written(table, keyed);
                seed.insert(seed.end(), b.begin(), b.end());
                const std::string base = std::to_string(k) + (keyed ? "_keyed" : "_plain");
                ok = seed_file::write(folders[0], base, seed) && ok;
                seed.resize(seed.size() * 2 / 3);
                ok = seed_file::write(folders[0], base + "_cut", seed) && ok;
            }
        });
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"game_tables", {"game table corpus"}, &write_seeds});
