// Writes the seed inputs of the block property target: the block zoo's scripts compiled by the
// content compiler, plain and keyed, each block's record as the engine saves it after loading it,
// behind the class's place among the registered classes and the file version.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "fuzz/seed_file.h"
#include "tools/contentc/script_graph.h"
#include "vs/registry/block_table.h"
#include "vs/tests/vs_test_blocks.h"
#include "testing/test_paths.h"

namespace {

const char* const zoo_files[] = {
    "zoo_triggers_refs.txt",       "zoo_logic.txt",          "zoo_game_player_triggers.txt",
    "zoo_npc_dialog_triggers.txt", "zoo_engine_actions.txt", "zoo_npc_actions.txt",
    "zoo_player_actions.txt",      "zoo_entity_actions.txt", "zoo_net_trade.txt"};

bool write_seeds(const std::vector<std::string>& folders) {
    register_script_blocks();
    // Ids of the built classes in table order, the order in which the target's factories() fills
    // its list. An index found here picks the same class there as long as the registry holds a
    // factory for each built entry.
    std::vector<int32_t> ids;
    for (uint32_t i = 0; i < block_table_size; ++i)
        if (block_table[i].built) ids.push_back(int32_t(make_clsid(block_table[i].name)));
    int n = 0;
    for (const char* file : zoo_files) {
        std::ifstream in(std::string(ZOO_SOURCES) + "/" + file);
        std::stringstream text;
        text << in.rdbuf();
        // Reading through rdbuf() leaves the state of the file stream alone, so a failed open
        // still shows here.
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file);
            return false;
        }
        content::script_options o;
        std::vector<content::script_file> out;
        content::error err;
        if (!content::compile_scripts(text.str(), file, o, out, err)) {
            std::fprintf(stderr, "%s\n", err.text().c_str());
            return false;
        }
        for (const content::script_file& s : out) {
            ref_ptr<archive_stream> ar = archive_reader_create({}, s.bytes.data(), uint32_t(s.bytes.size()));
            // A refused archive gives an empty section, so the one check below covers both
            // failures.
            ref_ptr<archive_stream> section = ar ? ar->open_section(0, "script") : ref_ptr<archive_stream>();
            vs_container c(nullptr);
            if (!section || !c.load_graph(*section)) return false;
            for (uint32_t b = 0; b < c.block_count(); ++b) {
                vs_block* block = c.block_at(b);
                uint32_t place = 0;
                while (place < ids.size() && ids[place] != block->class_id())
                    ++place;
                // A block whose class is not among the built ones has no index the target could be
                // given, so it gets no seed.
                if (place == ids.size()) continue;
                for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
                    storage_ref storage(memory_writer::create());
                    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
                    block->save_props(*w);
                    w->finish();
                    // The header the target decodes: the place in two bytes, low byte first, then
                    // the version. Place 300 is stored as 44, 1. The target takes the version
                    // modulo 21, so 20 stays 20, the highest it can pick.
                    std::vector<uint8_t> seed{uint8_t(place), uint8_t(place >> 8), 20};
                    seed.insert(seed.end(), storage->bytes(), storage->bytes() + storage->content_length());
                    // The counter runs on across files, scripts and both stored forms, so no seed
                    // overwrites another.
                    if (!seed_file::write(folders[0], std::to_string(n++), seed)) return false;
                }
            }
        }
    }
    // A run that produced no seed at all counts as a failure.
    return n > 0;
}

} // namespace

static const seed_file::registration registered_seeds({"block_props", {"block props corpus"}, &write_seeds});
