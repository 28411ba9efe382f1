// Entities as the saved forms of callbacks and script-block references see them: found by id under
// the restricted lookup, so saved data never names a network spawn.
#include <cmath>

#include "ai/ground/nav_map_manager.h"
#include "ai/navigation/ai_map_object.h"
#include "core/callbacks/callback_ref.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/entity/uobject/uobject.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/weapons/weapon_classes.h"
#include "game/world/world_classes.h"
#include "physics/world/queries/ray_queries.h"
#include "vs/u_vs_core/vs_block.h"

namespace {

// Entity-tagged delegates carry the uobject's address.
struct entity_source : callback_entity_source {
    bool describe_entity(const void* entity, uint16_t& id, str_shared& name) override {
        const uobject* e = static_cast<const uobject*>(entity);
        if (e->exclude_from_save()) return false;
        id = e->id;
        name = e->name;
        return true;
    }
    void* find_entity(uint16_t id) override {
        return g_entity_manager ? g_entity_manager->get_by_id(id).get<uobject>() : nullptr;
    }
};
entity_source g_entity_source;

// The weapon in the character's hands; none when its hands hold something else or nothing.
weak_ref active_weapon_of(const weak_ref& character) {
    human* h = uobject_cast<human>(character.get<uobject>());
    inventory* inv = h ? h->get_inventory() : nullptr;
    weapon* w = inv ? uobject_cast<weapon>(inv->hands_item(0)) : nullptr;
    return w ? w->get_self_ref() : weak_ref();
}

// How far the player aims for a character, in metres.
constexpr float aim_range = 100.0f;

// The character the player's view ray meets first within the range, by the entity the ray hits or
// the one it hangs on; type_key 0xFFFFFFFF takes any class, another only that class id.
weak_ref aimed_character(const weak_ref& player, uint32_t type_key) {
    cplayer* p = uobject_cast<cplayer>(player.get<uobject>());
    if (!p) return {};
    collision_ray r;
    p->aim_ray(r.origin, r.dir);
    r.range = aim_range;
    r.mask = ray_mask_proxy_forms | ray_mask_static_forms;
    r.mode = ray_single_sided;
    ray_hit h;
    if (!ray_query_nearest_except(r, nullptr, h, player) || !h.form) return {};
    uobject* o = h.form->owner.get<uobject>();
    for (uint32_t depth = 0; o && depth < 16 && !uobject_cast<base_npc>(o); ++depth)
        o = o->parent.get<uobject>();
    base_npc* npc = uobject_cast<base_npc>(o);
    if (!npc || npc == p) return {};
    if (type_key != 0xFFFFFFFFu && (!npc->params || npc->params->class_id != type_key)) return {};
    return npc->get_self_ref();
}

// No state of its own: the session's manager answers.
class script_entities final : public vs_entities {
  public:
    vs_owner* owner(uint16_t id) override {
        uobject* e = g_entity_manager ? g_entity_manager->get_by_id(id).get<uobject>() : nullptr;
        return e;
    }
    // Saved references to network spawns mean nothing while only network ids are accepted.
    bool refused(uint16_t id) override {
        return g_entity_manager && g_entity_manager->restricted_lookup && id >= entity_id_high_first;
    }
    bool has_label(const weak_ref& entity, const str_shared& label) override {
        const uobject_effect* e = uobject_cast<uobject_effect>(entity.get<uobject>());
        return e && e->has_label(label);
    }
    bool add_label(const weak_ref& entity, const str_shared& label) override {
        uobject_effect* e = uobject_cast<uobject_effect>(entity.get<uobject>());
        return e && e->add_label(label);
    }
    void children(const weak_ref& entity, u_vector<weak_ref>& out) override {
        if (const uobject* e = entity.get<uobject>())
            for (const weak_ref& c : e->children)
                out.push_back(c);
    }
    void roots(u_vector<weak_ref>& out) override {
        u_vector32<ref_ptr<uobject>> all;
        if (!g_entity_manager) return;
        g_entity_manager->numbered_entities(all);
        for (const ref_ptr<uobject>& e : all)
            if (e && !e->parent.is_alive()) {
                weak_ref r;
                r.set_object(e.get());
                out.push_back(r);
            }
    }
    // The script owners are entities.
    weak_ref owner_player(vs_owner* owner) override {
        weak_ref r;
        if (cplayer* p = uobject_cast<cplayer>(static_cast<uobject*>(owner))) r.set_object(p);
        return r;
    }
    weak_ref level_player() override { return g_level ? g_level->player : weak_ref(); }
    weak_ref owner_entity(vs_owner* owner) override {
        weak_ref r;
        r.set_object(static_cast<uobject*>(owner));
        return r;
    }
    uint16_t bone_id(const weak_ref& entity, const str_shared& name) override {
        const uobject* e = entity.get<uobject>();
        const skeleton_instance* k = e && !name.empty() ? e->get_kinematics() : nullptr;
        const skeleton* s = k ? k->get_skeleton() : nullptr;
        return s ? s->find_bone(name) : uint16_t(0xFFFF);
    }
    weak_ref parent_of(const weak_ref& entity) override {
        const uobject* e = entity.get<uobject>();
        return e ? e->parent : weak_ref();
    }
    weak_ref find_named(const str_shared& name) override {
        return g_entity_manager && !name.empty() ? g_entity_manager->find_by_name(name) : weak_ref();
    }
    weak_ref user_of(const weak_ref& entity) override {
        centity* e = uobject_cast<centity>(entity.get<uobject>());
        if (!e) return {};
        uobject_link& user = e->get_user_link();
        user.resolve();
        return user.link;
    }
    weak_ref mounted_gun_of(const weak_ref& entity) override {
        const uobject* e = entity.get<uobject>();
        if (!e || !uobject_cast<centity>(const_cast<uobject*>(e))) return {};
        return uobject_cast<kulemet>(e->parent.get<uobject>()) ? e->parent : weak_ref();
    }
    // The mounted gun keeps no hands object of its own yet: none.
    weak_ref mounted_gun_hands(const weak_ref&) override { return {}; }
    bool is_player(const weak_ref& entity) override { return uobject_cast<cplayer>(entity.get<uobject>()); }
    bool position_of(const weak_ref& entity, float (&out)[3]) override {
        uobject* o = entity.get<uobject>();
        if (!o) return false;
        out[0] = o->world.m[3][0];
        out[1] = o->world.m[3][1];
        out[2] = o->world.m[3][2];
        return true;
    }
    bool heading_of(const weak_ref& entity, float& yaw) override {
        const uobject* o = entity.get<uobject>();
        if (!o) return false;
        float x = o->world.m[2][0], z = o->world.m[2][2];
        if (g_level && g_level->player.get<uobject>() == o)
            x = g_engine.view.direction.x, z = g_engine.view.direction.z;
        yaw = (x == 0.0f && z == 0.0f) ? 0.0f : std::atan2(x, z);
        return true;
    }
    bool health_of(const weak_ref& entity, float& out) override {
        const centity* e = uobject_cast<centity>(entity.get<uobject>());
        if (!e) return false;
        out = e->health;
        return true;
    }
    int32_t brain_in_cover(const weak_ref& entity) override {
        const base_npc* n = uobject_cast<base_npc>(entity.get<uobject>());
        return n ? n->script_in_cover() : -1;
    }
    float speed_of(const weak_ref& entity) override {
        uobject* o = entity.get<uobject>();
        if (!o) return 0.0f;
        vec3f v{};
        o->get_velocity(v);
        return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    }
    weak_ref player_device_of(const weak_ref& player, player_device device) override {
        cplayer* p = uobject_cast<cplayer>(player.get<uobject>());
        if (!p) return {};
        uint32_t slot = player_hands;
        switch (device) {
        case player_device::hands:
            slot = player_hands;
            break;
        case player_device::knife:
            slot = player_knife;
            break;
        case player_device::torch:
            slot = player_torch;
            break;
        case player_device::heap:
            slot = player_heap;
            break;
        // The worn timer: the survival one in survival mode.
        case player_device::timer:
            slot = cplayer::timer_link_of_mode();
            break;
        }
        uobject_link& l = p->attached[slot];
        l.resolve();
        return l.link;
    }
    // Active as the scripts' activate and deactivate leave it (the inactive flag clear); an entity
    // on its way out is not.
    bool is_active(const weak_ref& entity) override {
        const uobject* o = entity.get<uobject>();
        return o && !(o->state_flags & (uobject_excluded | uobject_destroying));
    }
    weak_ref related_entity(const weak_ref& entity, relation r, uint32_t arg) override {
        switch (r) {
        case relation::active_weapon:
            return active_weapon_of(entity);
        case relation::target:
            return aimed_character(entity, arg);
        // No dialog gives its roles to actors yet: none.
        case relation::dialog_actor:
            break;
        }
        return {};
    }
    vs_script_target* script_target(const weak_ref& entity) override { return entity.get<uobject>(); }
    vs_player_target* player_target(const weak_ref& entity) override {
        uobject* o = entity.get<uobject>();
        return o ? o->as_player() : nullptr;
    }
    bool npc_type_of(const weak_ref& entity, uint32_t& type) override {
        const uobject* o = entity.get<uobject>();
        const base_npc* n = o ? uobject_cast<base_npc>(o) : nullptr;
        if (!n || !n->params) return false;
        type = n->params->class_id;
        return true;
    }
    character_kind character_of(const weak_ref& entity) override {
        uobject* o = entity.get<uobject>();
        if (o && uobject_cast<human>(o)) return character_kind::human;
        return o && uobject_cast<base_npc>(o) ? character_kind::creature : character_kind::none;
    }
    bool ai_map_height(const weak_ref& player, float& height) override {
        const cplayer* p = uobject_cast<cplayer>(player.get<uobject>());
        ground::graph* g = nav_map_manager::instance()->current_graph();
        if (!p || p->off_ai_map || p->ai_map_place.cell.cell < 0 || !g || g != p->ai_map_place.graph)
            return false;
        height = g->to_world(p->ai_map_place.cell).y;
        return true;
    }
    bool ai_map_connects(const weak_ref& player, const weak_ref& character) override {
        const cplayer* p = uobject_cast<cplayer>(player.get<uobject>());
        const base_npc* n = uobject_cast<base_npc>(character.get<uobject>());
        if (!p || !n || p->off_ai_map || p->ai_map_place.cell.cell < 0) return false;
        // A place kept from another level's map names a cell of a graph that is gone.
        ground::graph* g = nav_map_manager::instance()->current_graph();
        if (!g || g != p->ai_map_place.graph) return false;
        const ai_map_object* m = n->ai_map();
        if (!m || !m->is_on_map() || m->map_pos().cell < 0) return false;
        return n->ai_reachable(m->map_pos(), p->ai_map_place.cell);
    }
    bool is_alive_entity(const weak_ref& entity) override {
        const uobject* o = entity.get<uobject>();
        return o && o->is_alive();
    }
    // Kind 1: destroyed at the next processing, after the frame's scripts have run.
    void queue_destroy(const weak_ref& entity) override {
        if (uobject* o = entity.get<uobject>(); o && g_entity_manager) g_entity_manager->queue_destroy(o, 1);
    }
    bool set_zone_type(const weak_ref& entity, uint8_t type) override {
        base_zone* z = uobject_cast<base_zone>(entity.get<uobject>());
        if (!z) return false;
        z->set_zone_type(type);
        return true;
    }
    // No carried item keeps the mark or a loot flag yet: every item and every entity that asks for
    // an attached loot item goes unmarked.
    useful_mark mark_useful(const weak_ref& entity, bool flag, bool check_loot) override {
        uobject* o = entity.get<uobject>();
        if (!o) return useful_mark::no_loot;
        if (uobject_cast<inventory_item>(o)) return useful_mark::item;
        if (check_loot) return useful_mark::no_loot;
        (void)flag;
        // The bit the player's offer query sets: the hints treat the entity as one to take from.
        o->state_flags |= uobject_effect::offered_to_player;
        return useful_mark::marked;
    }
    str_shared name_of(const weak_ref& entity) override {
        const uobject* o = entity.get<uobject>();
        return o ? o->name : str_shared();
    }
    bool level_running() override { return g_level && g_level->update_count() > 0; }
    uint32_t frame_number() override { return g_engine.frame; }
};
script_entities g_script_entities;

// Group entities answer their live members in list order; a link loaded by id finds its entity
// here if nothing resolved it before.
struct script_groups final : vs_entity_groups {
    bool members(const weak_ref& entity, u_vector<weak_ref>& out) override {
        uobject* o = entity.get<uobject>();
        u_vector<uobject_link>* links = o ? o->group_members() : nullptr;
        if (!links) return false;
        for (uint32_t i = 0; i < links->size(); ++i) {
            uobject_link& l = (*links)[i];
            if (l.resolve() && l.link.is_alive()) out.push_back(l.link);
        }
        return true;
    }
};
script_groups g_script_groups;

struct install {
    install() {
        callback_ref::set_entity_source(&g_entity_source);
        vs_set_entities(&g_script_entities);
        vs_set_entity_groups(&g_script_groups);
    }
} g_install;

} // namespace
