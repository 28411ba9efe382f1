#include "urender/textures/texture_metadata.h"

#include "core/strings/str_helpers.h"

namespace {
bool same_name(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    return *a == *b;
}
} // namespace

const texture_metadata* texture_metadata_table::find(const char* name) const {
    if (!name) return nullptr;
    for (const texture_metadata* m : entries_)
        if (same_name(m->name.c_str(), name)) return m;
    return nullptr;
}

bool texture_metadata_table::add(const texture_metadata& m) {
    for (texture_metadata* e : entries_)
        if (same_name(e->name.c_str(), m.name.c_str())) {
            *e = m;
            return true;
        }
    auto* copy = new texture_metadata(m);
    if (entries_.push_back(copy)) return true;
    delete copy;
    return false;
}

void texture_metadata_table::clear() {
    for (texture_metadata* m : entries_)
        delete m;
    entries_.free();
}
