#include "animation/data/motion_set.h"

motion_set::~motion_set() {
    for (motion*& m : motions_)
        motion::release(m);
}

uint16_t motion_set::find(const str_shared& name) const {
    if (name.is_null()) return 0xFFFF;
    const uint64_t key = name.sort_key();
    uint32_t p = 0, n = table_.size();
    while (n > 0) {
        const uint32_t h = n / 2;
        if (table_[p + h].name.sort_key() < key) {
            p += h + 1;
            n -= h + 1;
        } else {
            n = h;
        }
    }
    return p < table_.size() && table_[p].name == name ? table_[p].id : uint16_t(0xFFFF);
}

uint16_t motion_set::add(const str_shared& name, motion* m) {
    const uint16_t id = motions_.size();
    if (!m || name.is_null() || id >= 0xFFFF || find(name) != 0xFFFF || !motions_.reserve(id + 1u) ||
        !names_.reserve(id + 1u)) {
        motion::release(m);
        return 0xFFFF;
    }
    uint32_t at = 0;
    while (at < table_.size() && table_[at].name.sort_key() < name.sort_key())
        ++at;
    if (!table_.insert(at, entry{name, id})) {
        motion::release(m);
        return 0xFFFF;
    }
    motions_.push_back(m);
    names_.push_back(name);
    return id;
}
