/*
 * Finds levels by searching the content tree for their level files and cutting the file name off,
 * then derives player file names from those folders. Apart from that, it keeps a damage list that
 * merges by entity and compacts itself in place, and blanks script names that a resolver turns
 * down.
 */
#include "game/level/level_folders.h"

#include <cstring>

#include "core/vfs/file_finder.h"
#include "game/session/save/save_files.h"

void list_level_folders(vfs* fs, u_vector<str_shared>& out) {
    if (!fs) return;
    file_entries found;
    find_files(fs, &found, "content\\maps\\", "*\\level", false, false);
    for (const file_entry& e : found) {
        uint32_t n = e.name_length();
        const char* name = e.name();
        constexpr uint32_t tail = 6; // "\level"
        // Only an exact tail counts: "ulmar\l01_hunter\level" has 22 characters, and the 16 left
        // are the folder.
        if (n < tail || std::strcmp(name + n - tail, "\\level") != 0) continue;
        n -= tail;
        while (n > 0 && name[n - 1] == '\\')
            --n;
        if (n == 0) continue;
        out.push_back(str_shared(name, size_t(n), 0));
    }
    free_file_entries(&found);
}

void list_campaign_player_files(vfs* fs, const char* campaign, u_vector<str_shared>& out) {
    const char* c = campaign ? campaign : "";
    u_vector<str_shared> levels;
    list_level_folders(fs, levels);
    for (const str_shared& level : levels) {
        str_shared file = player_file_name(level.c_str());
        // The id is searched for in the player file name. An empty id is ruled out first, since
        // strstr would find it in every name.
        if (*c && !file.empty() && std::strstr(file.c_str(), c)) out.push_back(file);
    }
    const bool both = std::strcmp(c, "ul_te") == 0;
    if (both || std::strcmp(c, "ulmar") == 0) out.push_back(player_file_name("ulmar_final"));
    if (both || std::strcmp(c, "tessik") == 0) out.push_back(player_file_name("tessik_final"));
}

void damage_record_list::add(const weak_ref& entity, float amount, uint32_t now) {
    for (record& r : records_)
        if (r.entity.cell() == entity.cell()) {
            r.amount += amount;
            r.time = now;
            return;
        }
    records_.push_back(record{entity, amount, now});
}

void damage_record_list::decay(float step, float rate) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < records_.size(); ++i) {
        record& r = records_[i];
        // With amount 5, step 0.5 and rate 4, 3 is left.
        r.amount -= step * rate;
        if (r.amount <= 0.0f || !r.entity.is_alive()) continue;
        // Survivors move down over the dropped records in their old order; the leftover tail is
        // popped afterwards.
        if (kept != i) records_[kept] = static_cast<record&&>(r);
        ++kept;
    }
    while (records_.size() > kept)
        records_.pop_back();
}

str_shared script_ref_filter(const str_shared& name, script_ref_resolver* resolver) {
    if (name.empty()) return str_shared();
    if (resolver && !resolver->resolves(name.c_str())) return str_shared();
    return name;
}
