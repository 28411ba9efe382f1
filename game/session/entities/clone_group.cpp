/*
 * Checks that an anchor is alive before spending the reserved ids, has the entity manager clone
 * the tree, then copies the secondary ids and places the first clone. The clone call appends to
 * both caller lists, so the later steps work from the sizes noted before it.
 */
#include "game/session/entities/clone_group.h"

#include "ai/covers/cover_table.h"
#include "core/math/matrix.h"
#include "core/refs/ref_counted.h"
#include "game/entity/uobject/uobject.h"

void clone_linked_group(entity_manager& m, const weak_ref& anchor, const weak_ref& anchor_cover,
                        const u_vector<entity_manager::clone_triple>& reservations,
                        u_vector<weak_ref>& sources, u_vector<weak_ref>& copies, bool drop_locators) {
    if (reservations.empty()) return;
    ref_ptr<uobject> at_entity = anchor.lock<uobject>();
    cover_record* at_cover = anchor_cover.get<cover_record>();
    if (!at_entity && !at_cover) {
        m.release_reserved_ids(reservations.data(), reservations.size());
        return;
    }
    // The lists may already hold entries and differ in length: with 3 copies and 1 source
    // beforehand, copy 3 pairs with source 1.
    const uint32_t first = copies.size();
    const uint32_t first_source = sources.size();
    m.clone_tree(reservations.data(), reservations.size(), &sources, &copies, drop_locators);
    if (copies.size() == first) return;
    for (uint32_t i = first, s = first_source; i < copies.size() && s < sources.size(); ++i, ++s) {
        uobject* copy = copies[i].get<uobject>();
        const uobject* source = sources[s].get<uobject>();
        if (copy && source) copy->secondary_id = source->secondary_id;
    }
    ref_ptr<uobject> copy = copies[first].lock<uobject>();
    if (!copy) return;
    matrix place;
    // A live entity takes precedence over the cover; the cover is known to be present otherwise.
    if (at_entity)
        at_entity->get_xform(place);
    else
        at_cover->get_transform(place);
    copy->set_transform(place, 0);
}
