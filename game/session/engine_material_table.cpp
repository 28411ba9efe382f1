/*
 * Turns a surface description into an index by a linear search over the records, appending one
 * when nothing matches. The index is the record's position, so records are not reordered, and
 * clearing the table invalidates the indexes handed out. The game material is looked up in the
 * library when the record is made, not on later matches.
 */
#include "game/session/engine_material_table.h"

#include "core/log/log.h"
#include "game/level/game_mtl_library.h"

namespace {

const char* shown(const char* s) {
    return s && *s ? s : "unknown";
}

} // namespace

uint16_t engine_material_table::find_or_add(const char* shader, const char* textures, const char* material,
                                            uint16_t sector) {
    const str_shared s(shader ? shader : ""), t(textures ? textures : ""), m(material ? material : "");
    // 0xFFFF becomes -1 here; records store the signed form, so the comparison needs it too.
    const int16_t sec = int16_t(sector);
    for (uint32_t i = 0; i < records_.size(); ++i) {
        const record& r = records_[i];
        if (r.shader == s && r.textures == t && r.material == m && r.sector == sec) return uint16_t(i);
    }
    record r;
    r.shader = s;
    r.textures = t;
    r.material = m;
    r.sector = sec;
    const uint16_t found = library_.find(m);
    r.game_material = found == game_mtl_none ? int16_t(-1) : int16_t(found);
    if (r.game_material < 0) {
        log_printf("! cannot find engine material: shader: [%s], texlist[%s], material: [%s], sector[%d]",
                   shown(shader), shown(textures), shown(material), int(sec));
        // The record keeps "default": asking again for the unknown name adds another.
        r.material = str_shared("default");
        // If the library lacks "default" as well, the record is still appended, with game material
        // -1.
        const uint16_t d = library_.find(r.material);
        r.game_material = d == game_mtl_none ? int16_t(-1) : int16_t(d);
    }
    const uint32_t index = records_.size();
    // 0xFFFF is the failure answer, so the last usable index is 0xFFFE.
    if (index >= 0xFFFF || !records_.push_back(r)) return 0xFFFF;
    return uint16_t(index);
}

void engine_material_table::add_game_materials() {
    for (uint32_t i = 0; i < library_.material_count(); ++i)
        if (const game_mtl* m = library_.material_at(uint16_t(i)))
            find_or_add("", "", m->name.c_str(), 0xFFFF);
}
