/*
 * Answers lookups over the game tables and settles what the two ends of a physical link attach to.
 * The network property functions fetch an entry by index and treat a missing one as a plain
 * negative answer, and table_net_prop_rules wraps them for the session, also coping with having no
 * tables. For a link, resolve_link_side runs once per object and decide_link_pair then judges the
 * two results, possibly swapping them. Item keys are resolved through the inventory interface
 * alone.
 */
#include "game/session/tables/game_queries.h"

#include <cstring>
#include <utility>

#include "animation/skeleton/skeleton.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "game/entity/uobject/uobject_params.h"
#include "game/entity/entity_classes.h"
#include "game/entity/uobject/uobject.h"
#include "game/session/tables/game_tables.h"
#include "game/world/world_classes.h"

namespace {

// The entry with the null name ends the table and stops find_stat_desc, so new entries belong
// before it.
const stat_desc stat_table[] = {{0x10000001, 4, "VICTORY_POINTS"},
                                {0x10000002, 4, "MAX_VICTORY_POINTS"},
                                {0x10000003, 4, "MIN_VICTORY_POINTS"},
                                {0x10000004, 4, "CLEAN_JAIL_BREAK"},
                                {0x10000005, 4, "TRUE_SPARTAN"},
                                {0x10000006, 4, "SURVIVALIST"},
                                {0x20000007, 8, "LEADERBOARD_SCORE"},
                                {0x20000008, 8, "LEADERBOARD_TIME"},
                                {0, 0, nullptr}};

// The format comes from the caller and gets exactly one argument, a string; a null or empty format
// logs nothing.
void log_format(const char* format, const char* name) {
    if (format && *format) log_printf(format, name ? name : "");
}

} // namespace

const stat_desc* find_stat_desc(const char* name) {
    if (!name) return nullptr;
    for (const stat_desc* s = stat_table; s->name; ++s)
        if (std::strcmp(s->name, name) == 0) return s;
    return nullptr;
}

bool ammo_type_choices(const game_tables& t, u_vector<prop_choice>& out) {
    // Choices are appended to what the list already holds. If an append fails, the ones added
    // before it stay in the list.
    for (const value_name* v = t.ammo_type_names(); v && v->name; ++v) {
        prop_choice c;
        c.label = str_shared(v->name);
        c.value = c.label;
        c.flags = 0x1FE0000;
        if (!out.push_back(static_cast<prop_choice&&>(c))) return false;
    }
    return true;
}

// An absent property and an unnamed one both give "", so the result can go straight into a log
// format. Otherwise it points at the name the table holds.
const char* net_prop_name(const game_tables& t, uint32_t id) {
    const net_props* p = t.net_prop_at(id);
    return p && !p->name.empty() ? p->name.c_str() : "";
}

bool net_prop_default(const game_tables& t, uint32_t id, int32_t* out) {
    const net_props* p = t.net_prop_at(id);
    if (!p) return false;
    // The default is written whether or not the property is persistent, so false with a changed
    // output means present but not persistent.
    if (out) *out = p->def_value;
    return p->persistent;
}

bool net_prop_bits(const game_tables& t, uint32_t id, const str_shared** bits, uint32_t* bit_count,
                   const str_shared** extra, uint32_t* extra_count) {
    const net_props* p = t.net_prop_at(id);
    if (!p) return false;
    // The lists are not copied: the pointers lead into the table's own entry, and an empty list
    // gives null with a count of 0. For an absent property nothing is written.
    if (bits) *bits = p->bit_names.empty() ? nullptr : p->bit_names.begin();
    if (bit_count) *bit_count = p->bit_names.size();
    if (extra) *extra = p->extra.empty() ? nullptr : p->extra.begin();
    if (extra_count) *extra_count = p->extra.size();
    return p->bitwise;
}

// The value is corrected in place, so a caller may ignore the result and still hold a usable
// value. An absent property returns false and leaves it unchanged.
bool net_prop_check(const game_tables& t, uint32_t id, int32_t* value) {
    const net_props* p = t.net_prop_at(id);
    if (!p || !value) return false;
    if (p->bitwise) return true;
    if (p->tokenized) {
        // With tokens 0, 2 and -1 and a default of 0, the value 2 is accepted, while 1 and -1 both
        // become 0 and return false.
        for (const value_name& token : p->tokens)
            if (int32_t(token.value) != -1 && int32_t(token.value) == *value) return true;
        *value = p->def_value;
        return false;
    }
    bool ok = true;
    // The log line comes before the clamping so that it shows the value as given: for a range of 0
    // to 10, 15 is logged, becomes 10 and returns false.
    if (*value < p->min_value || *value > p->max_value) {
        log_printf("!NET PROP value range check failed [%s] [%d] <= [%d] <= [%d]", net_prop_name(t, id),
                   p->min_value, *value, p->max_value);
        ok = false;
    }
    if (*value < p->min_value) *value = p->min_value;
    if (*value > p->max_value) *value = p->max_value;
    return ok;
}

bool find_player_prop(const game_tables& t, const char* name, const str_shared** bits, uint32_t* bit_count) {
    const player_props* p = t.player_props_by_name(name);
    if (!p) return false;
    if (bits) *bits = p->bit_names.empty() ? nullptr : p->bit_names.begin();
    if (bit_count) *bit_count = p->bit_names.size();
    return true;
}

bool resolve_link_side(uobject* object, const str_shared& bone_name, link_end* out) {
    if (!object || !out) return false;
    // Every field is reset before the first refusal, so a refused end still has a name to log.
    // That name points into the object's own string and must not be used after the object is gone.
    out->name = object->name.empty() ? "" : object->name.c_str();
    out->link = object->get_self_ref();
    out->holder = nullptr;
    out->rigid = false;
    out->mov_control = false;
    out->bone = 0xFFFF;
    // An object its motion drives takes the link on its mover until its physics takes over.
    if (object->motion && !object->get_physics_shell()) {
        // Returning here skips the bone check below: a moving entity needs no bone name, and its
        // bone stays 0xFFFF.
        out->mov_control = true;
        return true;
    }
    if (uobject_is<centity>(object)) {
        if (bone_name.empty()) {
            log_printf("!G Bone isn't passed, link cannot be applied! Entity: [%s]", out->name);
            return false;
        }
        cphysics_shell* shell = object->get_physics_shell();
        if (!shell) {
            log_printf("!G Entity [%s] has no physics, link cannot be applied!", out->name);
            return false;
        }
        out->holder = shell;
        out->rigid = true;
        const skeleton_instance* k = object->get_kinematics();
        // A missing skeleton does not refuse the link; the end then succeeds with bone 0xFFFF.
        out->bone = k ? k->find_bone_id(bone_name) : 0xFFFF;
        return true;
    }
    if (uobject_is<soft_entity>(object)) {
        // Soft entities take their physics with the cloth models; until then none has any.
        log_printf("!G Soft Entity [%s] has no physics, link cannot be applied!", out->name);
        return false;
    }
    log_printf("!P unknown type of object passed to link: [%s]", out->name);
    return false;
}

// Works on ends already filled by resolve_link_side. The ends may be swapped, so the caller must
// read both again afterwards and not assume its own order.
bool decide_link_pair(link_end& first, link_end& second, const char* failure_format) {
    const auto fail = [&](const char* message) {
        log_printf(message, second.name, first.name);
        log_format(failure_format, first.name);
        return false;
    };
    // Two rigid holders pass in the order given; only a rigid first end with a soft second one is
    // swapped.
    if (first.holder && second.holder) {
        if (!first.rigid && !second.rigid)
            return fail("G: both objects in link cannot be soft enitity! [%s]-[%s]");
        // The soft end goes first.
        if (first.rigid && !second.rigid) std::swap(first, second);
        return true;
    }
    if (first.mov_control && second.mov_control)
        return fail("G: both objects in link cannot be mov control! [%s]-[%s]");
    // The holder comes first; the motion controller's end has no bone.
    if (second.mov_control && first.holder) {
        second.bone = 0xFFFF;
        return true;
    }
    if (first.mov_control && second.holder) {
        first.bone = 0xFFFF;
        return true;
    }
    // Reached when an end has neither a holder nor a motion controller, as in a link_end that was
    // never resolved.
    return fail("G: unsuported combination of objects for link! [%s]-[%s]");
}

const char* table_net_prop_rules::prop_name(uint32_t prop) const {
    return tables_ ? net_prop_name(*tables_, prop) : "";
}

// The value is checked as a signed number, so 0xFFFFFFFF is tested as -1. The check's result is
// dropped because v already holds the corrected value; without tables the value comes back
// unchanged.
uint32_t table_net_prop_rules::check_value(uint32_t prop, uint32_t value) const {
    int32_t v = int32_t(value);
    if (tables_) net_prop_check(*tables_, prop, &v);
    return uint32_t(v);
}

// The default is read into a local first, so the caller's value stays untouched when the property
// is absent or not persistent.
bool table_net_prop_rules::persistent_default(uint32_t prop, uint32_t* value) const {
    int32_t v = 0;
    if (!tables_ || !net_prop_default(*tables_, prop, &v)) return false;
    *value = uint32_t(v);
    return true;
}

uint32_t table_net_prop_rules::prop_count() const {
    const uint32_t last = tables_ ? tables_->last_net_prop_index() : 0xFFFFFFFFu;
    return last == 0xFFFFFFFFu ? 0 : last;
}

// Without tables this gives 0xFFFFFFFF, the same value prop_count turns into 0.
uint32_t table_net_prop_rules::last_index() const {
    return tables_ ? tables_->last_net_prop_index() : 0xFFFFFFFFu;
}

// Only these exact classes match. A new explosive must be added by name here for resolve_item_key
// to treat it as its own ammunition.
bool is_dynamite_family(uint32_t class_id) {
    static const char* const family[] = {"WEAPON_DYNAMITE", "WEAPON_FLAME_DYNAMITE", "WEAPON_LAUNCHER_TIME",
                                         "WEAPON_STICKY_DYNAMITE", "WEAPON_C4_DYNAMITE"};
    for (const char* n : family)
        if (make_clsid(n) == class_id) return true;
    return false;
}

namespace {

// An object without parameters gets 0xFFFFFFFF, so the class comparisons need no null checks of
// their own.
uint32_t class_of(const uobject* o) {
    return o && o->params ? o->params->class_id : 0xFFFFFFFFu;
}

// Takes null for an empty slot, which lets resolve_item_key pass the inventory's answers straight
// in.
bool name_of_item(const uobject* item, str_shared* name) {
    if (!item || !name) return false;
    *name = item->name;
    return true;
}

} // namespace

bool resolve_item_key(const player_inventory_view* inventory, const char* key, str_shared* name) {
    if (!inventory || !key) return false;
    if (std::strcmp(key, "active_item") == 0) return name_of_item(inventory->active_item(), name);
    if (std::strcmp(key, "use_item") == 0) return name_of_item(inventory->use_item(), name);
    if (std::strcmp(key, "use_ammo") != 0) return false;
    uobject* item = inventory->use_item();
    if (!item) return false;
    // Boxes, thrown objects and explosives name themselves; a weapon names its ammunition.
    const uint32_t c = class_of(item);
    // An item of this kind with a count of 0 ends in false here and is not tried as a weapon.
    if (c == make_clsid("AMMO") || (item->as_missile() && !is_dynamite_family(c)) || is_dynamite_family(c))
        return inventory->count_of(item) > 0 && name_of_item(item, name);
    uint32_t ammo = 0;
    if (!inventory->weapon_ammo_type(item, &ammo)) return false;
    // For a weapon taking type 3, the item of type 3 must exist and have a count above 0; its name
    // is then the answer, not the weapon's.
    const uobject* rounds = inventory->item_of_ammo_type(ammo);
    return rounds && inventory->count_of(rounds) > 0 && name_of_item(rounds, name);
}
