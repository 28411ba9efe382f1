// The restrictor zone's members, listeners, zone type and the script commands it passes on.
#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "game/level/igame_level.h"
#include "game/world/world_classes.h"

namespace {

const char* zone_text(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

// The listeners as they were when the report came: one may leave the list while it is told.
template <class F> void tell_listeners(const u_small_vector<restrictor_listener*, 8>& list, F&& call) {
    u_small_vector<restrictor_listener*, 8> copy;
    if (!copy.reserve(list.size())) return;
    for (uint32_t i = 0; i < list.size(); ++i)
        copy.push_back(list[i]);
    for (uint32_t i = 0; i < copy.size(); ++i)
        call(copy[i]);
}

} // namespace

bool base_zone::load_config(archive_stream& ar, uint16_t version) {
    if (!cform_zone::load_config(ar, version)) return false;
    uint8_t type = 0;
    if (!io(ar, "zone_type", type)) return false;
    if (g_level) g_level->zones.unregister_zone(&zone);
    zone.type = type;
    if (type != 0 && g_level) g_level->zones.register_zone(&zone);
    return true;
}

void base_zone::save_config(archive_stream& ar) {
    cform_zone::save_config(ar);
    uint8_t type = zone.type;
    io(ar, "zone_type", type);
}

void base_zone::destroy() {
    cform_zone::destroy();
    if (g_level) g_level->zones.unregister_zone(&zone);
}

uint32_t base_zone::member_contacts(const weak_ref& entity) const {
    const uobject* e = entity.get<uobject>();
    return e ? zone.inside_count(e) : 0;
}

void base_zone::for_each_member(zone_member_visitor& v) {
    for (uint32_t i = 0; i < zone.inside.size(); ++i)
        if (!zone.inside[i].gone()) v.visit(zone.inside[i].link);
}

void base_zone::on_deferred_notify(const weak_ref& other, uint32_t value) {
    uobject* e = other.get<uobject>();
    if (!e) return;
    const bool is_static = uobject_is<static_prop>(e);
    u_vector<zone_presence>& members = zone.inside;
    if (value != 0) {
        if (is_static) {
            log_printf("#! static prop's [%s] leaving restrictor [%s] (check collision group!)",
                       zone_text(e->name), zone_text(name));
            return;
        }
        for (uint32_t i = 0; i < members.size(); ++i) {
            if (members[i].entity != e || members[i].gone()) continue;
            if (members[i].inside > 1) {
                --members[i].inside;
                return;
            }
            members[i] = static_cast<zone_presence&&>(members[members.size() - 1]);
            members.pop_back();
            break;
        }
        member_left(other, e);
        return;
    }
    if (is_static) return;
    for (uint32_t i = 0; i < members.size(); ++i)
        if (members[i].entity == e && !members[i].gone()) {
            ++members[i].inside;
            return;
        }
    // Presences of entities that went without a last report make room first.
    for (uint32_t i = members.size(); i-- > 0;)
        if (members[i].gone()) {
            members[i] = static_cast<zone_presence&&>(members[members.size() - 1]);
            members.pop_back();
        }
    zone_presence p;
    p.entity = e;
    p.inside = 1;
    p.link = other;
    if (!members.push_back(static_cast<zone_presence&&>(p))) return;
    member_entered(other, e);
}

void base_zone::member_left(const weak_ref& link, uobject* e) {
    for (uint32_t i = applied.size(); i-- > 0;) {
        if (applied[i].member.get<uobject>() != e) continue;
        action* block = applied[i].block;
        block->deactivate_target(link);
        if (!block->continuous()) applied.erase(i);
    }
    tell_listeners(listeners, [&](restrictor_listener* l) { l->left(link); });
    if (zone.type != 0 && g_level) g_level->zones.notify_leave(zone_presence{e, 0, link}, zone.type);
}

void base_zone::member_entered(const weak_ref& link, uobject* e) {
    for (uint32_t i = 0; i < applied.size(); ++i)
        if (applied[i].member.get<uobject>() == e) applied[i].block->activate_target(link);
    tell_listeners(listeners, [&](restrictor_listener* l) { l->entered(link); });
    if (zone.type != 0 && g_level) g_level->zones.notify_enter(zone_presence{e, 1, link}, zone.type);
}

void base_zone::set_zone_type(uint8_t type) {
    if (g_level) {
        g_level->zones.set_zone_type(zone, type);
        return;
    }
    zone.type = type;
}

void base_zone::vs_apply(action* block) {
    if (!block) return;
    for (uint32_t i = 0; i < zone.inside.size(); ++i) {
        const zone_presence& p = zone.inside[i];
        if (p.gone()) continue;
        const weak_ref member = p.link;
        block->activate_target(member);
        applied.push_back(applied_command{member, block});
    }
}

void base_zone::vs_stop(action* block) {
    if (!block) return;
    for (uint32_t i = 0; i < zone.inside.size(); ++i)
        if (!zone.inside[i].gone()) block->deactivate_target(zone.inside[i].link);
    for (uint32_t i = applied.size(); i-- > 0;)
        if (applied[i].block == block) applied.erase(i);
}
