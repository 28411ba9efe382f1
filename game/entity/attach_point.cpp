/*
 * Gives the bones and locators of a skeleton one shared 16-bit numbering, bones first and locators
 * from the bone count up. Names turn into such numbers, and numbers back into names or transforms.
 * An archive holds the crc of the name, not the number, so a saved point is looked up afresh in
 * the entity's present skeleton.
 */
#include "game/entity/attach_point.h"

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "game/entity/uobject.h"

namespace {

const skeleton_instance* skeleton_of(const uobject* e) {
    return e && e->model ? e->model->get_skeleton() : nullptr;
}

} // namespace

// With 40 bones, locator 3 becomes 43. A bone wins over a locator of the same name, and a sum that
// would reach bone_none is refused, since it would read as no point.
uint16_t attach_point_id(const skeleton_instance* s, const str_shared& name) {
    const skeleton* k = s ? s->get_skeleton() : nullptr;
    if (!k || name.is_null()) return bone_none;
    const uint16_t bone = k->find_bone(name);
    if (bone != bone_none) return bone;
    const uint16_t locator = k->find_locator(name);
    if (locator == bone_none || uint32_t(k->bone_count()) + locator >= bone_none) return bone_none;
    return uint16_t(k->bone_count() + locator);
}

str_shared attach_point_name(const skeleton_instance* s, uint16_t id) {
    const skeleton* k = s ? s->get_skeleton() : nullptr;
    if (!k || id == bone_none) return {};
    if (const skeleton::bone* b = k->bone_at(id)) return b->name;
    // Without this a number below the bone count would wrap round in the subtraction that follows.
    if (id < k->bone_count()) return {};
    const skeleton::locator* l = k->locator_at(uint16_t(id - k->bone_count()));
    return l ? l->name : str_shared{};
}

bool attach_point_xform(const skeleton_instance* s, uint16_t id, matrix& out) {
    const skeleton* k = s ? s->get_skeleton() : nullptr;
    if (!k || id == bone_none) return false;
    if (id < k->bone_count()) {
        out = s->bone_matrix(id);
        return true;
    }
    return s->locator_xform(uint16_t(id - k->bone_count()), out);
}

uint16_t read_attach_point(archive_stream& ar, uint64_t key, const char* name, const uobject* entity) {
    uint32_t crc = 0xFFFFFFFFu;
    if (!ar.read_u32(key, name, crc) || crc == 0xFFFFFFFFu) return bone_none;
    // Only a name some live handle holds can be found; a point's name is held by its skeleton.
    const str_shared point = str_shared::adopt(memory::shared::string::instance()->find_crc(crc, 0));
    return attach_point_id(skeleton_of(entity), point);
}

void write_attach_point(archive_stream& ar, uint64_t key, const char* name, uint16_t id,
                        const uobject* entity) {
    const str_shared point = attach_point_name(skeleton_of(entity), id);
    // 0xFFFFFFFF stands for no point; read_attach_point answers bone_none for it.
    ar.write_u32(key, name, point.is_null() ? 0xFFFFFFFFu : point.crc());
}
