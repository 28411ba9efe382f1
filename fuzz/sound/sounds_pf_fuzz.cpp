// "sounds.pf" is content a modder writes: whatever its bytes, the prefetch list caches only plain
// sounds of the library that speak no language, each at most once, never more than the list names.
#include <cstdint>
#include <vector>

#include "core/strings/str_shared.h"
#include "sound/manager/sound_entries.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<char> text(data, data + size); // exact size: a stray read shows
    sound_manager sm;
    sm.cache_l2().create(1);
    // A library of three plain sounds, a spoken one and a set; no files exist, so nothing is cached,
    // but every name is looked up.
    for (const char* n : {"a", "b\\c", "steps\\walk"}) {
        sound_entry_plain* p = sm.item_pool().create();
        p->set_name(str_shared(n));
        sm.add_item(p);
        p->release();
    }
    sound_entry_plain* spoken = sm.item_pool().create();
    spoken->set_name(str_shared("spoken"));
    spoken->flags |= 1;
    sm.add_item(spoken);
    spoken->release();
    auto* set = new sound_random;
    set->set_name(str_shared("set"));
    sm.add_item(set);
    const uint32_t cached = sm.prefetch_list(text.data(), uint32_t(text.size()));
    if (cached > 3 || cached != sm.cache_l2().entry_count()) __builtin_trap();
    return 0;
}
