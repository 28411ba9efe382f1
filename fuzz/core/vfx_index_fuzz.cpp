// Index files of the packed content come from disk: any bytes must be refused or mounted into a
// tree whose every lookup stays inside its tables.
//
// Input: u32 length n of the base index, n bytes of "content.vfx", the rest one patch index.
#include "core/vfs/vfs.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every path of the mounted tree, looked up again from the root with the copy choice. The walk
// follows the overlay chains as lookups do.
void walk(vfs& v, uint32_t table, uint32_t folder, const std::string& path, int depth, int& budget) {
    const vfs_entry* f = v.table_entry(table, folder);
    if (!f || !f->is_folder() || depth > 12 || budget <= 0) return;
    if (f->link_table && !(f->flags & vfs_flag_end_of_chain)) {
        // A link leads to a later table: chains visit each table once.
        if (f->link_table >= vfs_table_count || f->link_table <= table) __builtin_trap();
        walk(v, f->link_table, f->link_index, path, depth + 1, budget);
    }
    for (uint32_t i = f->first_child; i < f->first_child + f->child_count && budget > 0; ++i, --budget) {
        const vfs_entry* e = v.table_entry(table, i);
        if (!e) __builtin_trap(); // children were checked against the table
        if (!e->name.c_str()) continue;
        const std::string p = path.empty() ? e->name.c_str() : path + "\\" + e->name.c_str();
        uint32_t found = 0;
        v.find_entry(0, 0, p.c_str(), true, &found);
        v.file_size(p.c_str());
        if (e->is_folder()) walk(v, table, i, p, depth + 1, budget);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t n;
    std::memcpy(&n, data, 4);
    const size_t base_size = n < size - 4 ? n : size - 4;
    // Exactly sized copies, so a read past either shows under the sanitizer.
    std::vector<uint8_t> base(data + 4, data + 4 + base_size);
    std::vector<uint8_t> patch(data + 4 + base_size, data + size);
    const uint8_t* patches[1] = {patch.data()};
    const size_t patch_sizes[1] = {patch.size()};

    vfs v;
    if (!v.mount_from(base.data(), base.size(), patches, patch_sizes, patch.empty() ? 0 : 1)) {
        if (v.table_size(0) != 0) __builtin_trap();
        return 0;
    }
    int budget = 20000;
    walk(v, 0, 0, "", 0, budget);
    v.unmount();
    return 0;
}
