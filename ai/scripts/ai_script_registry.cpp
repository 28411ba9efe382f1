/*
 * Keeps the scripts in one list sorted by id and turns script pointers into values an archive can
 * hold. instance fills the list from the built-in builders on first use, and insert keeps the
 * order that find's binary search rests on. A script reference is saved as a registry id or as an
 * index into the NPC's own scripts, and load resolves it again.
 */
#include "ai/scripts/ai_script_registry.h"

#include "ai/scripts/builtin_scripts.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"

namespace {

enum : uint8_t { src_none = 0, src_registry = 1, src_own = 2 };

// Shell sort over the gaps 1, 4, 13, 40, ... by id.
void sort_by_id(u_vector<ai_script_registry::entry>& v) {
    const uint32_t n = v.size();
    // For 100 entries h climbs 1, 4, 13, 40 and stops, as 40 is not below 33; the passes use 40,
    // 13, 4 and 1, then 1 / 3 = 0 ends the loop.
    uint32_t h = 1;
    while (h < n / 3)
        h = 3 * h + 1;
    for (; h >= 1; h /= 3)
        for (uint32_t i = h; i < n; ++i) {
            const ai_script_registry::entry e = v[i];
            uint32_t j = i;
            for (; j >= h && v[j - h].id > e.id; j -= h)
                v[j] = v[j - h];
            v[j] = e;
        }
}

} // namespace

ai_script_registry& ai_script_registry::instance() {
    // A builder must not call instance(): it runs inside this static's initialisation, which may
    // not be re-entered.
    static ai_script_registry* const built = [] {
        static ai_script_registry r;
        u_vector<entry> added;
        added.reserve(builtin_script_count);
        uint32_t parts = 0;
        for (uint32_t id = 1; id <= builtin_script_count; ++id) {
            ai_script* s = builtin_script_builders[id]();
            parts += s->parts.size();
            if (entry* e = added.emplace_back()) *e = entry{id, s};
        }
        r.insert(added);
        log_printf("* [ai] scripts: %u built-in scripts, %u parts", r.size(), parts);
        return &r;
    }();
    return *built;
}

// An added script replaces the held one of the same id: 2, 5, 9 with 5, 7 added gives 2, 5, 7, 9,
// where 5 is the new one. The caller's list is left empty.
void ai_script_registry::insert(u_vector<entry>& added) {
    sort_by_id(added);
    u_vector<entry> merged;
    merged.reserve(uint64_t(entries_.size()) + added.size());
    uint32_t i = 0, j = 0;
    while (i < entries_.size() || j < added.size()) {
        // A repeated id among the new ones keeps its first.
        if (j < added.size() && j > 0 && added[j].id == added[j - 1].id) {
            ++j;
            continue;
        }
        entry* out = merged.emplace_back();
        if (!out) break;
        if (j >= added.size() || (i < entries_.size() && entries_[i].id < added[j].id)) {
            *out = entries_[i++];
        } else {
            if (i < entries_.size() && entries_[i].id == added[j].id) ++i;
            *out = added[j++];
        }
    }
    entries_.swap(merged);
    added.free();
}

// Narrows to the first id not below the wanted one, then tests for equality: among 2, 5, 9 a
// search for 6 stops at 9 and returns null.
ai_script* ai_script_registry::find(uint32_t id) const {
    uint32_t lo = 0, hi = entries_.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (entries_[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < entries_.size() && entries_[lo].id == id ? entries_[lo].script : nullptr;
}

uint32_t ai_script_registry::id_of(const ai_script* s) const {
    if (!s) return 0xFFFFFFFFu;
    for (const entry& e : entries_)
        if (e.script == s) return e.id;
    return 0xFFFFFFFFu;
}

// Own scripts are matched by pointer and saved by position. A script found in neither place is
// written as src_none with 0xFFFFFFFF, which load turns into null.
void ai_script_ref::save(archive_stream& ar, const own_script_list* npc) const {
    bool has = script != nullptr;
    io(ar, "has_script", has);
    if (has) {
        uint8_t src = src_none;
        uint32_t id = ai_script_registry::instance().id_of(script);
        if (id != 0xFFFFFFFFu) {
            src = src_registry;
        } else if (npc) {
            for (uint32_t i = 0; i < npc->own_script_count(); ++i)
                if (npc->own_script(i) == script) {
                    src = src_own;
                    id = i;
                    break;
                }
        }
        io(ar, "src", src);
        io(ar, "id", id);
    }
    uint32_t index = part_index;
    io(ar, "_part_idx", index);
}

bool ai_script_ref::load(archive_stream& ar, const own_script_list* npc) {
    script = nullptr;
    bool has = false;
    io(ar, "has_script", has);
    if (has) {
        uint8_t src = src_none;
        uint32_t id = 0xFFFFFFFFu;
        io(ar, "src", src);
        io(ar, "id", id);
        if (src == src_registry) script = ai_script_registry::instance().find(id);
        // An index past the NPC's present list leaves script null while load still returns true,
        // so callers must test script as well.
        if (src == src_own && npc && id < npc->own_script_count()) script = npc->own_script(id);
    }
    io(ar, "_part_idx", part_index);
    if (!ar.failed()) return true;
    script = nullptr;
    part_index = 0;
    return false;
}
