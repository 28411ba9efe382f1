/*
 * Maps a named point of a model to its id and back, fetches its transform, and carries it through
 * archives by name. Writing goes from id to name to CRC; reading goes from CRC to a live shared
 * string to the id on the entity's present skeleton. The model must therefore be in place before
 * the read, or the point comes back as bone_none.
 */
#include "game/entity/placement/attach_point.h"

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "game/entity/uobject/uobject.h"

namespace {

const skeleton_instance* skeleton_of(const uobject* e) {
    return e && e->model ? e->model->get_skeleton() : nullptr;
}

} // namespace

// The skeleton numbers bones, locators and aux bones in one space already.
uint16_t attach_point_id(const skeleton_instance* s, const str_shared& name) {
    return s && !name.is_null() ? s->find_bone_id(name) : bone_none;
}

str_shared attach_point_name(const skeleton_instance* s, uint16_t id) {
    const skeleton* k = s ? s->get_skeleton() : nullptr;
    return k && id != bone_none ? k->id_name(id) : str_shared{};
}

bool attach_point_xform(const skeleton_instance* s, uint16_t id, matrix& out) {
    const skeleton* k = s ? s->get_skeleton() : nullptr;
    if (!k || id == bone_none) return false;
    // Bones and locators are recognised by id; whatever is left is tried as an aux bone, whose
    // lookup decides the answer.
    if (k->is_bone(id)) {
        out = s->bone_matrix(id);
        return true;
    }
    if (k->locator_at(id)) return s->locator_xform(id, out);
    return s->aux_bone_xform(id, out);
}

uint16_t read_attach_point(archive_stream& ar, uint64_t key, const char* name, const uobject* entity) {
    uint32_t crc = 0xFFFFFFFFu;
    // A failed read and a stored "none" give the same id; only the archive's failed state tells
    // them apart.
    if (!ar.read_u32(key, name, crc) || crc == 0xFFFFFFFFu) return bone_none;
    // Only a name some live handle holds can be found; a point's name is held by its skeleton.
    const str_shared point = str_shared::adopt(memory::shared::string::instance()->find_crc(crc, 0));
    return attach_point_id(skeleton_of(entity), point);
}

void write_attach_point(archive_stream& ar, uint64_t key, const char* name, uint16_t id,
                        const uobject* entity) {
    const str_shared point = attach_point_name(skeleton_of(entity), id);
    // An id that no longer has a name is written as none. A point saved as id 12 whose name now
    // has id 15 reads back as 15.
    ar.write_u32(key, name, point.is_null() ? 0xFFFFFFFFu : point.crc());
}

bool io_attach_point(archive_stream& ar, uint64_t key, const char* name, uint16_t& id,
                     const uobject* entity) {
    if (ar.is_writer()) {
        write_attach_point(ar, key, name, id, entity);
        return !ar.failed();
    }
    // A name the skeleton does not know is no failure: the id becomes bone_none and the answer is
    // still true.
    id = read_attach_point(ar, key, name, entity);
    return !ar.failed();
}
