/*
 * Reads, links and resolves the library entries that choose among other entries. Loading fills in
 * names only; link then turns them into counted references, and until it has run resolve finds
 * nothing to play. A resolve walks from set to item, each level picking one entry and asking it in
 * turn, until a plain entry or null comes back. The caller's selection word travels along and
 * remembers which items have played. unlink drops the references again, which also frees entries
 * that refer to each other in a ring.
 */
#include "sound/manager/sound_entries.h"

#include <cstdio>
#include <new>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/math/engine_random.h"

namespace {

// A record's arrays cannot hold more items than a 16-bit count says.
constexpr uint32_t max_items = 0xFFFF;

ref_ptr<sound_entry> find_counted(const sound_library_view& library, const str_shared& name) {
    return ref_ptr<sound_entry>(name.empty() ? nullptr : library.find_entry(name));
}

// Asks the chosen item with the bits above the set's own, and joins what it hands back.
sound_entry_plain* resolve_in_cycle(sound_entry* chosen, uint32_t* word, uint32_t n, const str_shared* voice,
                                    const str_shared& language) {
    if (!chosen) return nullptr;
    // Such a set keeps no bits of its own, so the item gets the whole word; shifting a 32-bit word
    // by 32 or more would also be undefined.
    if (n >= 32) return chosen->resolve(word, voice, language);
    uint32_t inner = *word >> n;
    sound_entry_plain* r = chosen->resolve(&inner, voice, language);
    *word |= inner << n;
    return r;
}

} // namespace

// Walks upwards from the candidate, wrapping at n, to the first item not yet marked. With n = 3,
// word 011 and pick 0, items 0 and 1 are taken, so 2 is chosen. That fills the cycle, and the word
// becomes 100: the new cycle starts with item 2 marked, so it cannot play twice running.
uint32_t sound_cycle_pick(uint32_t* word, uint32_t n, uint32_t pick) {
    if (n == 0) return 0;
    if (pick >= n) pick %= n;
    // Too many items for the word: the choice stands as drawn.
    if (n >= 32) return pick;
    const uint32_t all = (1u << n) - 1u;
    uint32_t w = *word;
    // A set of one item leaves its word full after every pick. Without this reset the search below
    // would never find a free bit and would not end.
    if ((w & all) == all) w &= ~all;
    while (w & (1u << pick))
        pick = pick + 1 == n ? 0 : pick + 1;
    w |= 1u << pick;
    if ((w & all) == all) w = (w & ~all) | (1u << pick);
    *word = w;
    return pick;
}

sound_data_handle* sound_composite::select_data(uint32_t* selection, const str_shared& key,
                                                const str_shared& language) {
    // A caller without a selection word gets a choice from a fresh cycle, and nothing of it is
    // remembered.
    uint32_t scratch = 0;
    // An empty key becomes a null voice, which a voice line answers with the first speaker of its
    // list.
    sound_entry_plain* p = resolve(selection ? selection : &scratch, key.empty() ? nullptr : &key, language);
    return p ? p->select_data(selection, key, language) : nullptr;
}

// ---- weighted random sets -----------------------------------------------------------------------

sound_random::sound_random() : sound_composite(weighted) {
    seed = engine_random_step();
}

bool sound_random::load(archive_stream& ar, const str_shared&) {
    items.clear();
    uint32_t count = 0;
    const bool ok = io_array(ar, 0, "items", "item_%04d", count, [&](archive_stream& rec, uint32_t) {
        if (items.size() >= max_items) return false;
        item it;
        bool read = io(rec, "handle", it.handle);
        // The call stands before "&& read", so the second field is read even when the first one
        // failed.
        read = io(rec, "probability", it.probability) && read;
        if (!read || rec.failed()) return false;
        // A weight that is no number or below zero would break the ascending starts.
        if (!(it.probability >= 0.0f)) it.probability = 0.0f;
        return items.push_back(static_cast<item&&>(it)) != nullptr;
    });
    // Each start is the sum of the weights before it, as the search in resolve needs: weights 1,
    // 3, 1 give starts 0, 1, 4 and a total of 5. This also runs after a failed read, so the items
    // kept so far stay consistent.
    float sum = 0.0f;
    for (item& it : items) {
        it.start = sum;
        sum += it.probability;
    }
    total_weight = sum;
    return ok && !ar.failed();
}

bool sound_random::save(archive_stream& ar, const str_shared&) const {
    uint32_t count = items.size();
    return io_array(ar, 0, "items", "item_%04d", count, [&](archive_stream& rec, uint32_t i) {
        return io(rec, "handle", static_cast<const str_shared&>(items[i].handle)) &&
               io(rec, "probability", static_cast<const float&>(items[i].probability));
    });
}

void sound_random::link(const sound_library_view& library) {
    for (item& it : items)
        it.target = find_counted(library, it.handle);
}

void sound_random::unlink() {
    for (item& it : items)
        it.target.reset();
}

// Draws by weight, then lets the cycle rule correct the draw. The weights therefore decide only
// the candidate: if it has already played in this cycle, the next free item takes its place, so in
// a set of fewer than 32 items even one of weight 0 gets its turn.
sound_entry_plain* sound_random::resolve(uint32_t* word, const str_shared* voice,
                                         const str_shared& language) {
    const uint32_t n = items.size();
    if (n == 0) return nullptr;
    const float r = float(engine_random_step(seed)) * (1.0f / 32767.0f) * total_weight;
    // The last item whose start lies below r.
    uint32_t lo = 0, hi = n;
    // Ends with lo as the number of starts below r. With starts 0, 1, 4 and r = 2.5 that is 2, so
    // the candidate is item 1; r = 0 leaves lo at 0, which is why that case is caught below.
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (items[mid].start < r)
            lo = mid + 1;
        else
            hi = mid;
    }
    const uint32_t candidate = lo == 0 ? 0 : lo - 1;
    const uint32_t i = sound_cycle_pick(word, n, candidate);
    return resolve_in_cycle(items[i].target.get(), word, n, voice, language);
}

// ---- random groups ------------------------------------------------------------------------------

sound_group::sound_group() : sound_composite(random) {
    seed = engine_random_step();
}

sound_entry_plain* sound_group::resolve(uint32_t* word, const str_shared* voice, const str_shared& language) {
    const uint32_t n = items.size();
    if (n == 0) return nullptr;
    // Members have no weights here: the remainder picks the candidate, and the check above keeps n
    // from being 0.
    const uint32_t i = sound_cycle_pick(word, n, engine_random_step() % n);
    return resolve_in_cycle(items[i].get(), word, n, voice, language);
}

// ---- voice lists and lines ----------------------------------------------------------------------

bool voice_list::load(archive_stream& ar, const str_shared&) {
    items.clear();
    uint32_t count = 0;
    const bool ok = io_array(ar, 0, "items", "item_%04d", count, [&](archive_stream& rec, uint32_t) {
        if (items.size() >= max_items) return false;
        voice v;
        bool read = io(rec, "name", v.name);
        read = io(rec, "folder", v.folder) && read;
        if (!read || rec.failed()) return false;
        return items.push_back(static_cast<voice&&>(v)) != nullptr;
    });
    return ok && !ar.failed();
}

bool voice_list::save(archive_stream& ar, const str_shared&) const {
    uint32_t count = items.size();
    return io_array(ar, 0, "items", "item_%04d", count, [&](archive_stream& rec, uint32_t i) {
        return io(rec, "name", static_cast<const str_shared&>(items[i].name)) &&
               io(rec, "folder", static_cast<const str_shared&>(items[i].folder));
    });
}

// Only the two names are stored; the lines themselves are looked up in link.
bool voice_line::load(archive_stream& ar, const str_shared&) {
    bool ok = io(ar, "voice_set", voice_set_name);
    ok = io(ar, "brief_name", brief_name) && ok;
    return ok && !ar.failed();
}

bool voice_line::save(archive_stream& ar, const str_shared&) const {
    bool ok = io(ar, "voice_set", static_cast<const str_shared&>(voice_set_name));
    return io(ar, "brief_name", static_cast<const str_shared&>(brief_name)) && ok;
}

// Builds one line per speaker, named by the speaker's folder, a backslash and brief_name: folder
// "guard" and brief name "hello" look up "guard\hello". lines runs parallel to the list's items,
// so the line must be linked again whenever that list changes.
void voice_line::link(const sound_library_view& library) {
    // Linking again would otherwise append a second run of lines behind the first.
    unlink();
    voices = find_counted(library, voice_set_name);
    voice_list* list = voices ? voices->as_voice_list() : nullptr;
    if (!list) return;
    for (const voice_list::voice& v : list->items) {
        char path[260];
        const int n = std::snprintf(path, sizeof path, "%s\\%s", v.folder.c_str() ? v.folder.c_str() : "",
                                    brief_name.c_str() ? brief_name.c_str() : "");
        // A longer name is cut where the system's paths end.
        ref_ptr<sound_entry> line =
            n > 0 ? find_counted(library,
                                 str_shared(path, size_t(n) < sizeof path ? size_t(n) : sizeof path - 1, 0))
                  : ref_ptr<sound_entry>();
        // A recording that was not found is stored as null, not skipped, so that later speakers
        // keep their index.
        if (!lines.push_back(static_cast<ref_ptr<sound_entry>&&>(line))) break;
    }
}

void voice_line::unlink() {
    lines.clear();
    voices.reset();
}

sound_entry_plain* voice_line::resolve(uint32_t* word, const str_shared* voice, const str_shared& language) {
    voice_list* list = voices ? voices->as_voice_list() : nullptr;
    if (!list) return nullptr;
    // Stays 0 when no voice is given or its name is not in the list, so the first speaker's line
    // is used. If that line is null the result is null; no other speaker is tried.
    uint32_t i = 0;
    if (voice) {
        for (uint32_t k = 0; k < list->items.size(); ++k)
            if (list->items[k].name == *voice) {
                i = k;
                break;
            }
    }
    // The bound matters for an empty list and when link stopped early, as lines may then be
    // shorter than the list.
    sound_entry* line = i < lines.size() ? lines[i].get() : nullptr;
    // A line makes no random choice and owns no bits, so the word is passed on unshifted.
    return line ? line->resolve(word, voice, language) : nullptr;
}

// ---- masters and slaves -------------------------------------------------------------------------

bool sound_master_slave::load(archive_stream& ar, const str_shared&) {
    bool ok = io(ar, "master", io_tagged(archive_string_kind::choose, master));
    ok = io(ar, "slave", io_tagged(archive_string_kind::choose, slave_name)) && ok;
    ok = io(ar, "slave_volume_factor", volume_factor) && ok;
    return ok && !ar.failed();
}

bool sound_master_slave::save(archive_stream& ar, const str_shared&) const {
    // Copies are handed to the archive, so this const method cannot alter the entry's own names.
    str_shared m = master, s = slave_name;
    float f = volume_factor;
    bool ok = io(ar, "master", io_tagged(archive_string_kind::choose, m));
    ok = io(ar, "slave", io_tagged(archive_string_kind::choose, s)) && ok;
    return io(ar, "slave_volume_factor", f) && ok;
}

void sound_master_slave::link(const sound_library_view& library) {
    master_entry = find_counted(library, master);
    slave_entry = find_counted(library, slave_name);
}

void sound_master_slave::unlink() {
    master_entry.reset();
    slave_entry.reset();
}

// Only the master decides what is returned. The slave is reached separately through slave() and
// slave_volume_factor(), so a missing slave does not stop the master.
sound_entry_plain* sound_master_slave::resolve(uint32_t* word, const str_shared* voice,
                                               const str_shared& language) {
    return master_entry ? master_entry->resolve(word, voice, language) : nullptr;
}

// ---- creation -----------------------------------------------------------------------------------

sound_entry* sound_entry_create(uint32_t type, sound_entry_pool& pool) {
    sound_entry* e = nullptr;
    switch (type) {
    case sound_entry::weighted:
        e = new (std::nothrow) sound_random;
        break;
    case sound_entry::random:
        e = new (std::nothrow) sound_group;
        break;
    case sound_entry::voice_set:
        e = new (std::nothrow) voice_list;
        break;
    case sound_entry::keyed:
        e = new (std::nothrow) voice_line;
        break;
    case sound_entry::master_slave:
        e = new (std::nothrow) sound_master_slave;
        break;
    default:
        return pool.create();
    }
    // Takes the caller's reference for the entries made here; a pooled entry has already been
    // returned above and must not be counted again.
    if (e) e->add_ref();
    return e;
}
