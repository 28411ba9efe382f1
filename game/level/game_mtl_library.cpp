#include "game/level/game_mtl_library.h"

#include <cstdio>
#include <cstring>

#include "core/log/log.h"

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
}

// ---- engine materials ------------------------------------------------------------------------------

engine_material_table::engine_material_table(const game_mtl_library* library, engine_texture_values* textures)
    : library_(library), textures_(textures) {
    records_.reserve_exact(initial_capacity);
}

uint16_t engine_material_table::find_or_add(const str_shared& shader, const str_shared& texture_list,
                                            const str_shared& game_material, int16_t sector) {
    for (uint32_t i = 0; i < records_.size(); ++i) {
        const record& r = records_[i];
        if (r.shader == shader && r.texture_list == texture_list && r.game_material == game_material &&
            r.sector == sector)
            return uint16_t(i);
    }
    if (records_.size() >= 0xFFFF) return 0xFFFF;
    record r;
    r.shader = shader;
    r.texture_list = texture_list;
    r.game_material = game_material;
    r.sector = sector;
    const auto index_of = [this](const str_shared& name) {
        const uint16_t i = library_ ? library_->find(name) : game_mtl_none;
        return i == game_mtl_none ? int16_t(-1) : int16_t(i);
    };
    r.game_material_index = index_of(game_material);
    // Only the first name of the list names the texture; the copy is bounded as the names are.
    char first[260];
    std::snprintf(first, sizeof(first), "%s", texture_list.empty() ? "" : texture_list.c_str());
    if (char* comma = std::strchr(first, ',')) *comma = 0;
    if (first[0] && textures_) r.texture_value = textures_->texture_value(first);
    if (r.game_material_index == -1) {
        const auto text = [](const str_shared& s) { return s.empty() ? "unknown" : s.c_str(); };
        log_printf("! cannot find engine material: shader: [%s], texlist[%s], material: [%s], sector[%d]",
                   text(shader), text(texture_list), text(game_material), int(sector));
        r.game_material = str_shared("default");
        r.game_material_index = index_of(r.game_material);
    }
    if (!records_.push_back(static_cast<record&&>(r))) return 0xFFFF;
    return uint16_t(records_.size() - 1);
}

uint16_t engine_material_table::find_or_add(const char* shader, const char* textures, const char* material,
                                            uint16_t sector) {
    return find_or_add(str_shared(shader ? shader : ""), str_shared(textures ? textures : ""),
                       str_shared(material ? material : ""), int16_t(sector));
}

void engine_material_table::add_game_materials() {
    if (!library_) return;
    for (uint32_t i = 0; i < library_->material_count(); ++i)
        find_or_add(str_shared(""), str_shared(""), library_->material_at(uint16_t(i))->name, -1);
}
