/*
 * Reads pairs of texture names from typed data, sorts them by the key's handle and answers lookups
 * by binary search. One routine handles both directions: a reader empties the table, appends
 * through add, which turns names into their key form, and sorts once at the end. Pairs appended by
 * add alone stay in the order they came, while resolve needs the sorted order.
 */
#include "urender/textures/texture_aliases.h"

#include <algorithm>

#include "core/archive/archive_io.h"
#include "core/archive/static_data.h"
#include "core/log/log.h"
#include "platform/os/os_clock.h"
#include "urender/textures/texture_metadata.h"

uint32_t texture_aliases::load() {
    const uint64_t t0 = plat::counter();
    pairs_.free();
    if (ref_ptr<archive_stream> ar = typed_data_open("texture_aliases")) {
        ar->mute_failures();
        io(*ar);
    }
    log_printf("* textures-metadata: %f sec",
               double(plat::counter() - t0) / double(plat::counter_frequency()));
    return pairs_.size();
}

bool texture_aliases::io(archive_stream& ar) {
    const bool writing = ar.is_writer();
    if (!writing) pairs_.free();
    uint32_t count = pairs_.size();
    const bool ok = io_array(ar, 0, "texture_aliases", nullptr, count, [&](archive_stream& e, uint32_t i) {
        if (writing) {
            str_shared src = pairs_[i].key, dst = pairs_[i].target;
            ::io(e, "src", src);
            ::io(e, "dst", dst);
            return true;
        }
        if (i == 0 && !pairs_.reserve(count)) return false;
        str_shared src, dst;
        ::io(e, "src", src);
        ::io(e, "dst", dst);
        if (e.failed()) return false;
        return add(src.c_str(), dst.c_str());
    });
    // Runs after a failed read too, so the pairs read before the failure can still be found.
    if (!writing) {
        // Handles are interned, so ordering by address gives one binary search per lookup.
        std::sort(pairs_.begin(), pairs_.end(),
                  [](const pair& x, const pair& y) { return x.key.sort_key() < y.key.sort_key(); });
    }
    return ok;
}

bool texture_aliases::add(const char* source, const char* target) {
    str_shared src = texture_name_key(source);
    if (src.is_null()) return true; // an empty source names nothing: skipped
    return pairs_.push_back(pair{src, texture_name_key(target)}) != 0;
}

const str_shared& texture_aliases::resolve(const str_shared& name) const {
    const pair* p = pairs_.find_sorted(name);
    // On a miss the caller's own reference comes back, so the result must not outlive the name
    // passed in.
    return p != pairs_.end() ? p->target : name;
}
