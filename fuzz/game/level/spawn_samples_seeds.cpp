// Writes the seed inputs of the spawn sample fuzz target with the level's own record writer: a
// record whose single description is one entity and whose set is a compiled entity list, plain and
// keyed, for each session mode, and the same cut short.
#include <cstdio>
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/archive/entity_header.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "fuzz/seed_file.h"
#include "game/level/level_tables.h"
#include "tools/contentc/entity_list.h"

namespace {

// One list adding two entities, ids 2 and 3; the first has the class, id and name that write_seeds
// also writes by hand as the single description.
const char* const samples_source = "entities \"demo/yard\" add {\n"
                                   " entity O_INTEREST key none id 2 {\n  name : name = \"look\"\n }\n"
                                   " entity O_INTEREST key none id 3 {\n  name : name = \"look_too\"\n }\n"
                                   "}\n";

// Runs write over an archive in memory and returns a copy of its bytes, or an empty vector when no
// writer can be made. write is a plain function pointer, so the lambdas passed here cannot
// capture; what they need comes through arg.
std::vector<uint8_t> written(uint8_t flags, void (*write)(archive_stream&, const void*), const void* arg) {
    storage_ref st(memory_writer::create());
    {
        // The inner block lets go of the writer before the storage's bytes are read below.
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), flags);
        if (!w) return {};
        write(*w, arg);
    }
    const uint8_t* b = st->bytes();
    return std::vector<uint8_t>(b, b + st->content_length());
}

bool write_seeds(const std::vector<std::string>& folders) {
    int n = 0;
    for (const bool keyed : {false, true}) {
        // The same keyed choice goes into the description, the compiled list and the record around
        // them, so a seed never mixes the two forms.
        const uint8_t flags =
            uint8_t(archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0));
        const std::vector<uint8_t> sample = written(
            flags,
            [](archive_stream& w, const void*) {
                entity_header_t h;
                h.class_id = make_clsid("O_INTEREST");
                h.id = 2;
                write_entity_header(w, h);
                w.write_stringz(0, "name", "look");
            },
            nullptr);
        content::entity_list_options o;
        o.keyed = keyed;
        std::vector<content::entity_list_source> lists;
        content::error err;
        if (sample.empty() || !content::compile_entity_lists(samples_source, "seed", o, lists, err)) {
            std::fprintf(stderr, "spawn_samples: %s\n", err.text().c_str());
            return false;
        }
        spawn_record r;
        r.id = 7;
        r.spawn_cnt = 2;
        if (!r.spawn_smpl.assign(sample.data(), sample.data() + sample.size()) ||
            !r.spawn_cmlx.assign(lists[0].bytes.data(), lists[0].bytes.data() + lists[0].bytes.size()))
            return false;
        for (uint8_t mode = 0; mode < 4; ++mode) {
            const uint8_t saved = g_engine.network;
            // The mode is set only while the record is written. It also leads the seed, so the
            // target, which takes the first byte & 3, reads the record under the mode it was
            // written in.
            g_engine.network = mode;
            std::vector<uint8_t> seed(1, mode);
            const std::vector<uint8_t> record = written(
                flags,
                [](archive_stream& w, const void* rec) {
                    // io_record takes a record it may change, since the target also reads with it;
                    // the cast is valid because r itself is not const.
                    io_record(w, *static_cast<spawn_record*>(const_cast<void*>(rec)));
                },
                &r);
            g_engine.network = saved;
            seed.insert(seed.end(), record.begin(), record.end());
            // n runs on across both passes: plain seeds are 0 to 3, keyed ones 4 to 7, so keyed
            // mode 2 gives "6" and "6_cut".
            const std::string base = std::to_string(n++);
            if (!seed_file::write(folders[0], base, seed)) return false;
            // The cut takes the tail: a 100-byte seed keeps its first 66, mode byte included, so
            // the record ends early under the same mode.
            seed.resize(seed.size() * 2 / 3);
            if (!seed_file::write(folders[0], base + "_cut", seed)) return false;
        }
    }
    return true;
}

} // namespace

// The single folder label matches folders[0], the only entry write_seeds uses.
static const seed_file::registration registered_seeds({"spawn_samples", {"corpus folder"}, &write_seeds});
