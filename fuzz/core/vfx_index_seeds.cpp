// Writes the seed inputs of the index and config-records fuzz targets with the content packer's
// writer: consistent indexes with folders, copies, levels and a patch, a few damaged ones, and
// records files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/seed_file.h"
#include "testing/temp_folder.h"
#include "tools/vfxpack/vfx_writer.h"

namespace {

// Builds the index target's input: the base length as four bytes, low byte first, then the base,
// then the patch. A base of 300 bytes starts with 2C 01 00 00. With an empty patch the target
// mounts the base alone.
vfx::bytes with_length(const vfx::bytes& base, const vfx::bytes& patch) {
    vfx::bytes out(4);
    const uint32_t n = uint32_t(base.size());
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(n >> (8 * i));
    out.insert(out.end(), base.begin(), base.end());
    out.insert(out.end(), patch.begin(), patch.end());
    return out;
}

// Takes the characters without the ending zero, so "level" gives 5 bytes.
vfx::bytes text(const char* s) {
    return vfx::bytes(s, s + std::strlen(s));
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string &index_dir = folders[0], &records_dir = folders[1];

    vfx::base_index small;
    small.packages = {{"content0", {"ulmar\\l01"}}, {"content1", {"dlc_a\\l00"}}};
    // Folders give their first child's index and their child count: the root's 1, 2 covers content
    // and readme.txt, and content's 3, 2 covers a.bin and b.bin. Moving an entry means changing
    // these numbers too.
    small.entries = {vfx::index_entry::folder("", 1, 2), vfx::index_entry::folder("content", 3, 2),
                     vfx::index_entry::file("readme.txt", 0, 0, 4, 4),
                     vfx::index_entry::file("a.bin", 0, 4, 9, 9),
                     vfx::index_entry::file("b.bin", 1, 0, 300, 40)};
    // Both copies repeat the 300 and 40 of b.bin and end in 4, its index in entries.
    small.copies = {{0, 1, 40, 300, 40, 4}, {0, 0, 13, 300, 40, 4}};
    const vfx::bytes small_bytes = vfx::write_base_index(small);

    // A tree and a patch as the packer lays them out.
    const test_support::temp_folder scratch("orvel-seeds");
    if (!scratch.ok()) return false;
    const std::string tmp = scratch.root();
    vfx::content_tree base, patch;
    // The patch replaces wall.dds, which the base also holds, and adds floor.dds in a folder the
    // base lacks.
    bool ok = base.add_file("content\\maps\\ulmar\\l01\\level.bin", text("level"), nullptr) &&
              base.add_file("content\\scripts\\gamedata.bin", text("records"), nullptr) &&
              base.add_file("content\\textures\\wall.dds", text("wall wall wall wall wall wall"), nullptr) &&
              patch.add_file("content\\textures\\wall.dds", text("new wall"), nullptr) &&
              patch.add_file("content\\textures\\new\\floor.dds", text("floor"), nullptr);
    vfx::tree_options o;
    o.lz4 = true;
    o.levels = {"ulmar\\l01"};
    o.copies = {{"content\\textures\\wall.dds", "content\\maps\\ulmar\\l01\\level.bin"}};
    std::string error;
    ok = ok && base.write(tmp, o, &error);
    vfx::tree_options po;
    ok = ok && patch.write_patch(tmp, po, nullptr, &error);
    vfx::bytes tree_index, patch_index, records;
    // The file names are appended directly to tmp, so root() has to end in a separator. Both
    // writes must have succeeded before these reads.
    ok = ok && vfx::read_host_file(tmp + "content.vfx", &tree_index, &error) &&
         vfx::read_host_file(tmp + "patch.vfx0", &patch_index, &error);
    if (!ok) {
        std::fprintf(stderr, "seedgen vfx_index: %s\n", error.c_str());
        return false;
    }

    vfx::bytes cut = small_bytes;
    // The index is shortened before with_length measures it, so the length in front matches the
    // bytes that follow and the damage lies in the index itself.
    cut.resize(cut.size() - 7);
    // The first failed write stops the chain. The last seed pairs the tree's patch with the small
    // base, which it wasn't made from.
    ok = seed_file::write(index_dir, "small", with_length(small_bytes, {})) &&
         seed_file::write(index_dir, "tree_with_patch", with_length(tree_index, patch_index)) &&
         seed_file::write(index_dir, "truncated", with_length(cut, {})) &&
         seed_file::write(index_dir, "patch_alone", with_length(small_bytes, patch_index));

    // The first two names differ only in letter case, and the third record has no bytes.
    const vfx::bytes recs = vfx::write_config_records({{"content\\scripts\\gamedata.bin", text("game")},
                                                       {"content\\scripts\\GameData.bin", text("shadowed")},
                                                       {"content\\scripts\\empty.bin", {}},
                                                       {"content\\scripts\\hud.bin", text("hud settings")}});
    vfx::bytes overrun = recs;
    overrun[4] = 0xF0; // the first size runs past the end
    return ok && seed_file::write(records_dir, "records", recs) &&
           seed_file::write(records_dir, "overrun", overrun);
}

} // namespace

// The labels stand in the order write_seeds reads its folders: indexes from folders[0], records
// from folders[1].
static const seed_file::registration registered_seeds(
    {"vfx_index", {"vfx_index corpus folder", "config_records corpus folder"}, &write_seeds});
