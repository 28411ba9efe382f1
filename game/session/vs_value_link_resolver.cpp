// Stored script values name entities by their id and AI covers by their cover id: the game answers
// both, the entities through the entity manager's links and the covers through the loaded cover
// table.
#include "ai/covers/cover_table.h"
#include "core/refs/object_links.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/vs_value_link_resolver.h"
#include "core/values/vs_value_links.h"

namespace {

class game_value_links final : public vs_value_link_resolver {
  public:
    weak_ref entity_by_id(uint16_t id) override {
        return id == link_no_id ? weak_ref() : entity_manager_link_services().entity_by_id(id);
    }
    uint16_t entity_id(const weak_ref& entity) override {
        const uobject* o = entity.get<uobject>();
        return o ? entity_manager_link_services().entity_id(o) : link_no_id;
    }
    weak_ref cover_by_index(uint16_t index) override {
        weak_ref r;
        if (cover_record* c = index == link_no_id ? nullptr : cover_table_find(index)) r.set_object(c);
        return r;
    }
    uint16_t cover_index(const weak_ref& cover) override {
        const cover_record* c = cover.get<cover_record>();
        return c ? c->id : link_no_id;
    }
    uint16_t cover_by_name(const str_shared& name) override {
        const cover_record* c = g_level && !name.empty() ? g_level->covers.find_by_name(name) : nullptr;
        return c ? c->id : link_no_id;
    }
};

} // namespace

void install_vs_value_links() {
    static game_value_links links;
    vs_value_links.store(&links);
}
