#include "game/level/game_mtl_library.h"

game_mtl_library g_game_mtl_library;

uint32_t game_mtl_library::lower_bound(const str_shared& name) const {
    const uint64_t key = name.sort_key();
    uint32_t p = 0, n = names_.size();
    while (n > 0) {
        const uint32_t h = n / 2;
        if (names_[p + h].name.sort_key() < key) {
            p += h + 1;
            n -= h + 1;
        } else {
            n = h;
        }
    }
    return p;
}

uint16_t game_mtl_library::add(const game_mtl& m) {
    if (m.name.is_null() || materials_.size() >= game_mtl_none) return game_mtl_none;
    const uint16_t index = uint16_t(materials_.size());
    const uint32_t at = lower_bound(m.name);
    const bool known = at < names_.size() && names_[at].name == m.name;
    if (!known && !names_.insert(at, name_entry{m.name, index})) return game_mtl_none;
    game_mtl* placed = materials_.push_back(m);
    if (!placed) {
        if (!known) names_.erase(at);
        return game_mtl_none;
    }
    placed->index = index;
    if (known) names_[at].index = index;
    return index;
}

uint16_t game_mtl_library::find(const str_shared& name) const {
    if (name.is_null()) return game_mtl_none;
    const uint32_t at = lower_bound(name);
    return at < names_.size() && names_[at].name == name ? names_[at].index : game_mtl_none;
}

void game_mtl_library::clear() {
    materials_.clear();
    names_.clear();
    pairs_.clear();
}

namespace {
uint32_t pair_key(uint16_t a, uint16_t b) {
    return a < b ? (uint32_t(a) << 16) | b : (uint32_t(b) << 16) | a;
}
} // namespace

float game_mtl_library::pair_factor(uint16_t a, uint16_t b) const {
    const uint32_t key = pair_key(a, b);
    for (uint32_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].key == key) return pairs_[i].factor;
    return 1.0f;
}

bool game_mtl_library::set_pair_factor(uint16_t a, uint16_t b, float factor) {
    const uint32_t key = pair_key(a, b);
    for (uint32_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].key == key) {
            pairs_[i].factor = factor;
            return true;
        }
    return pairs_.push_back(pair_entry{key, factor}) != nullptr;
}
