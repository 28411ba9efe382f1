// The item part of inventory_item: its per-object configuration, its wear and its copies.
#include "core/console/cmd_base.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "core/archive/archive_io.h"
#include "game/devices/player_map_hud.h"
#include "game/items/item_classes.h"
#include "game/session/entities/entity_manager.h"
#include "animation/skeleton/skeleton.h"
#include "core/math/matrix_inverse.h"
#include "core/memory/global_heap.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_services.h"
#include "game/level/igame_level.h"
#include "game/npc/actor/inventory.h"
#include "game/npc/npc_classes.h"
#include "physics/shells/physics_shell.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/player/player_class_params.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/session_commands.h"

#include "core/console/console_var.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The limit is tested before adding, so the wrapping sum is never formed. With now 0xFFFFFF00 and
// ms 1000 the limit is 0xFFFFFC17, now lies above it and the answer is 0xFFFFFFFF.
uint32_t saturating_add(uint32_t now, uint32_t ms) {
    return now > 0xFFFFFFFFu - ms ? 0xFFFFFFFFu : now + ms;
}

} // namespace

// The item part is read before the entity's, the order save_config writes them in. When either
// read fails, the two marks below keep their old values.
bool inventory_item::load_config(archive_stream& ar, uint16_t version) {
    if (!load_item_config(ar)) return false;
    if (!centity::load_config(ar, version)) return false;
    wish_spatial_register = 0;
    load_mark = 0;
    return true;
}

void inventory_item::save_config(archive_stream& ar) {
    save_item_config(ar);
    centity::save_config(ar);
}

// Reads the fields in the order save_item_config writes them; a field added to one must be added
// at the same place in the other.
bool inventory_item::load_item_config(archive_stream& ar) {
    bp_flags_c = 0;
    state_u32[0] = state_u32[1] = 0;
    state_u32[2] = state_u32[3] = state_u32[4] = 0xFFFFFFFFu;
    time_mark = 0xFFFFFFFFu;
    flags_active = 0;
    vec_active = vec3f{0.0f, 0.0f, 0.0f};
    io(ar, "item_place", item_place);
    uint8_t bits = 0;
    // The flags are unpacked only when the byte was read; otherwise each keeps its former value. A
    // byte of 0x22 sets takeable (bit 1) and force_slot (bit 5) and clears the other five.
    if (io(ar, "flags0", io_bits8(bits))) {
        active = bits & 1u;
        takeable = (bits >> 1) & 1u;
        flag_b2 = (bits >> 2) & 1u;
        owner_flag_b3 = (bits >> 3) & 1u;
        pending_activation = (bits >> 4) & 1u;
        force_slot = ((bits >> 5) & 1u) != 0;
        flag_b6 = (bits >> 6) & 1u;
    }
    io(ar, "trade_weight", trade_weight);
    // The kind is never taken from the stream: it comes from the class record, or is 22 when there
    // is none.
    kind = class_slot();
    // The key names come from the virtual slot_keys(), so a class with its own table reads the
    // same six places under other names.
    for (int i = 0; i < 6; ++i)
        io(ar, fp32_param_key(uint32_t(i)), config_fp32[i]);
    for (int i = 0; i < 6; ++i)
        io(ar, u32_param_key(uint32_t(i)), config_u32[i]);
    io(ar, "bp_flags_c", io_flags(bp_flags_c));
    // Always read; the slot only when the flag says so.
    uint8_t forced = 22;
    // The read has to stand first in the condition. With force_slot tested first, an item without
    // the flag would skip the read that save_item_config's unconditional write calls for.
    if (io(ar, "ui_force_slot_id", forced) && force_slot) forced_slot = forced;
    // Single reads are not checked on the way; a failure in one of them is reported here, after
    // the fields read so far have already been changed.
    return !ar.failed();
}

void inventory_item::save_item_config(archive_stream& ar) {
    io(ar, "item_place", item_place);
    // The fields are shifted in without a mask, so each must hold 0 or 1; a 2 in takeable would
    // come out as flag_b2. With active, takeable and force_slot set the byte is 1 + 2 + 32 = 35.
    uint8_t bits = uint8_t(active | takeable << 1 | flag_b2 << 2 | owner_flag_b3 << 3 |
                           pending_activation << 4 | (force_slot ? 1 : 0) << 5 | flag_b6 << 6);
    io(ar, "flags0", io_bits8(bits));
    io(ar, "trade_weight", trade_weight);
    for (int i = 0; i < 6; ++i)
        io(ar, fp32_param_key(uint32_t(i)), config_fp32[i]);
    for (int i = 0; i < 6; ++i)
        io(ar, u32_param_key(uint32_t(i)), config_u32[i]);
    io(ar, "bp_flags_c", io_flags(bp_flags_c));
    // Writes the slot in effect, forced or not. Without the flag this is the class's kind, which
    // the load reads and drops.
    uint8_t slot = slot_kind();
    io(ar, "ui_force_slot_id", slot);
}

void inventory_item::after_detach(uobject* former_parent) {
    last_query_ok = 0;
    centity::after_detach(former_parent);
    // Stands after the entity's detach, which gives the item the body to be put to sleep. The wish
    // is good for one detach: it is cleared even when there is no shell.
    if (rest_when_put_down) {
        rest_when_put_down = false;
        if (cphysics_shell* s = get_physics_shell()) s->put_to_sleep();
    }
    if (destroy_on_detach() && g_entity_manager) g_entity_manager->request_destroy(this, false);
}

// Letting go of a bone honours the wish to lie at rest as after_detach does, but keeps
// last_query_ok and never asks destroy_on_detach.
void inventory_item::after_detach_bone(uobject* former_parent, uint16_t bone) {
    centity::after_detach_bone(former_parent, bone);
    if (!rest_when_put_down) return;
    rest_when_put_down = false;
    if (cphysics_shell* s = get_physics_shell()) s->put_to_sleep();
}

// Either the item enters the database at once through the entity, or only a countdown is set and
// update_post does the insertion. The delay applies when the former parent is the level's player,
// or when there is neither a player nor a former parent.
void inventory_item::enter_spatial_db(const weak_ref& former_parent) {
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    const uobject* requester = former_parent.get<uobject>();
    if ((!player && !requester) || (requester && requester == player)) {
        wish_spatial_register = 2;
        return;
    }
    centity::enter_spatial_db(former_parent);
}

void inventory_item::update_post(uint32_t time) {
    centity::update_post(time);
    // The countdown stands still while the item has a parent, so an item picked up again in
    // between is not inserted while carried.
    if (parent.get<uobject>() || wish_spatial_register == 0) return;
    // From 2, the first post-update leaves 1 and the second reaches 0 and inserts; at 0 the line
    // above returns, so the counter cannot wrap below zero.
    if (--wish_spatial_register == 0) insert();
}

// Every hit is counted, also one the entity refuses; only an accepted one goes on to the wear.
bool inventory_item::hit(hit_desc& h) {
    ++hits_handled;
    if (!centity::hit(h)) return false;
    return apply_hit(h.power);
}

bool inventory_item::apply_hit(float power) {
    if (item_params && (item_params->flags & inventory_item_section::flag_breakable)) add_condition(-power);
    return true;
}

void inventory_item::add_condition(float amount) {
    const float c = condition + amount;
    // The comparisons are arranged so that a NaN fails the first one and ends as 0 instead of
    // staying in condition. From 0.8, an amount of -0.3 gives 0.5 and one of -2 gives 0.
    condition = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;
}

// Runs on the new copy. A pending activation is spent here once and makes the copy takeable; the
// one-second mark is set whether or not one was pending.
void inventory_item::on_copied(const uobject* source, uint32_t now_ms) {
    if (!source) return;
    if (pending_activation) {
        on_copy_activate(1);
        takeable = 1;
        pending_activation = 0;
    }
    just_cloned_until = saturating_add(now_ms, 1000u);
}

// Runs on the object that was copied. Dropping force_slot makes slot_kind() answer the class's
// kind again, and a pending activation ends as a count of one instead of an activation.
void inventory_item::on_copy_made(uint32_t now_ms) {
    force_slot = false;
    copied_until = saturating_add(now_ms, 1000u);
    if (pending_activation) {
        pending_activation = 0;
        set_count(1);
    }
}

// Only a human with an inventory can refuse; a null user, another creature or a human without an
// inventory counts as accepting.
bool inventory_item::inventory_accepts(uobject* user, inventory_item* item) {
    human* h = user ? uobject_cast<human>(user) : nullptr;
    const inventory* inv = h ? h->get_inventory() : nullptr;
    return !inv || inv->add_check(item, 1, 0);
}

void inventory_item::on_used_by(uobject* user) {
    ++used_by_count;
    uobject::net_link_event(this, user, false);
}

// Only the sound and the push happen here; the parent link is not touched. The answer depends on
// the holder being a creature, not on whether a sound or a shell was there.
bool inventory_item::take_effects(uobject* holder, uobject* taker) {
    // A creature hands over what hangs on it; anything else keeps it.
    if (!holder || !taker || !uobject_cast<base_npc>(holder)) return false;
    // Row 3 of a world matrix holds the translation.
    const vec3f at{world.m[3][0], world.m[3][1], world.m[3][2]};
    if (g_sound && item_params && !item_params->pickup_sound.name.empty()) {
        sound_ref ref;
        sound_find(ref, item_params->pickup_sound.name);
        sound_params p;
        sound_params_init(p, get_self_ref(), false, 0, 0);
        p.flags |= sound_params::flag_position;
        p.position = at;
        g_sound->play(ref, p, 0, get_self_ref());
    }
    cphysics_shell* shell = get_physics_shell();
    if (shell && item_params && !shell->test_flags(8)) {
        // The vector to the taker is not normalised, so the push grows with the distance: a
        // take_impulse of 5 and a taker 2 m away give a force of length 10.
        const float k = item_params->take_impulse;
        const vec3f to{taker->world.m[3][0] - at.x, taker->world.m[3][1] - at.y, taker->world.m[3][2] - at.z};
        shell->add_force(vec3f{to.x * k, to.y * k, to.z * k}, true, 0xFFFF, nullptr);
    }
    return true;
}

void inventory_item::start_use(uobject* user) {
    // A refused user still reaches the entity's start_use, but neither the used-by relation nor
    // the take effects follow.
    if (user && (!takeable || !inventory_accepts(user, this))) {
        centity::start_use(user);
        return;
    }
    // The parent is read before the use is told, so take_effects gets the holder the item hung on
    // even if the use changes that link.
    uobject* holder = parent.get<uobject>();
    // This only leaves a message in the log; the use goes on.
    if (holder && parent_bone == 0xFFFF && !can_be_taken_as_child())
        debug_msg("!trying to use children object [%s] of [%s]", name.c_str() ? name.c_str() : "",
                  holder->name.c_str() ? holder->name.c_str() : "");
    // The use is told first: the take may merge the item into a stack and end its scripts.
    centity::start_use(user);
    on_used_by(user);
    take_effects(holder, user);
}

bool inventory_item::can_be_given(uobject* source, uobject* receiver) {
    (void)source;
    return receiver && receiver->as_item_user() && takeable && inventory_accepts(receiver, this);
}

// The test is made again here, so a caller need not have asked can_be_given first; a refused gift
// does nothing.
void inventory_item::give(uobject* source, uobject* receiver) {
    if (can_be_given(source, receiver)) start_use(receiver->as_item_user());
}

void inventory_item::stop_use(uobject* user) {
    centity::stop_use(user);
    if (g_level) g_level->use_mark = g_engine.frame + 5;
}

bool inventory_item::can_be_used_by(uobject* user, uint32_t flag, bool& redirect) {
    (void)flag;
    redirect = false;
    uint32_t refused = 0;
    // A return of 1 alone is no consent: for action 1 shell_query returns 1 both when the item may
    // be taken and when the taker is refused. Only the refused value, 0 or the action code, tells
    // the two apart.
    return user && shell_query(user, 1, refused, false, 0xFF) == 1 && refused == 0;
}

bool inventory_item::accepts_use_by(uobject* user, bool& secondary) {
    secondary = false;
    bool redirect = false;
    return can_be_used_by(user, 1, redirect);
}

void inventory_item::on_use_start(uobject* user) {
    // A network game plays the take alike on every peer; alone, the take is the player's own.
    if (g_engine.network)
        use(user);
    else if (uobject* taker = user ? user->as_item_user() : nullptr)
        start_use(taker);
}

void inventory_item::use_texts(uobject* user, str_shared& first, str_shared& second) {
    (void)user;
    // Without a class record both texts stay as the caller passed them.
    if (!item_params) return;
    first = item_params->using_action;
    second = str_shared();
}

// The tests run from the cheapest to the holder's state, and the first that decides returns. A
// return of 0 means no; a nonzero one means yes only while result is still 0.
uint32_t inventory_item::shell_query(uobject* entity, uint32_t action, uint32_t& result, bool forced,
                                     uint8_t slot_hint) {
    result = 0;
    uobject* holder = parent.get<uobject>();
    // There is nothing to answer when nobody asks about a loose item, or when the one asking
    // already holds it.
    if ((!holder && !entity) || (entity && entity == holder)) return 0;
    if (id == 0xFFFF) return 0; // not registered with the entity manager
    // What hangs on the item answers first.
    for (weak_ref& r : children) {
        inventory_item* child = uobject_cast<inventory_item>(r.get<uobject>());
        uint32_t child_result = 0;
        // A child that refuses with the action code also returns nonzero, hence the look at
        // child_result. A child's refusal does not end the query; the next child and then the item
        // itself are asked.
        if (child && child->shell_query(entity, action, child_result, forced, slot_hint) && child_result == 0)
            return 1;
    }
    // Use listeners close the item's own take but not that of its children, which were asked
    // before.
    if (!use_listeners.empty()) return 0;
    // A taker that hangs on something holds nothing it could swap for the item (its held-object
    // link arrives with the creatures' physics skeletons): only a forced take goes on.
    if (entity && entity->parent.get<uobject>()) {
        if (!forced) return 0;
    } else if (!forced && entity && !takeable && !take_allowed_while_holding()) {
        return 0;
    }
    // The override lifts only the inventory's refusal; the item's own refuses_taker stands
    // whatever the override says. A null entity skips both.
    if (entity && (refuses_taker(entity) ||
                   (!inventory_accepts(entity, this) && !inventory_accepts_override(entity)))) {
        result = action;
        return action;
    }
    // A loose item that passed the taker's tests can be taken; all that follows concerns an item
    // hanging on something.
    if (!holder) return 1;
    if (parent_bone == 0xFFFF) {
        if (!can_be_taken_as_child()) return 0;
        const base_npc* creature = uobject_cast<base_npc>(holder);
        if (!creature) return 0;
        // A body that is gone (neither alive nor dying) with its shell left gives up what it carries;
        // otherwise its loot permission decides, which no creature grants yet.
        return !creature->is_alive() && !creature->is_dying() && creature->get_physics_shell() ? 1u : 0u;
    }
    uobject* root = holder;
    // The climb to the topmost parent is bounded, so a parent chain closed into a ring cannot hang
    // the query.
    for (int depth = 0; depth < 256; ++depth) {
        uobject* up = root->parent.get<uobject>();
        if (!up) break;
        root = up;
    }
    const centity* root_entity = uobject_cast<centity>(root);
    const base_npc* living = uobject_cast<base_npc>(holder);
    // For an item on a bone the health of the topmost parent decides when that is a creature, or
    // when the direct holder is a living one. A sight on a weapon carried by a creature is refused
    // at health 50 and granted at 0; a root that is no centity is refused.
    if (uobject_cast<base_npc>(root) || (living && living->is_alive()))
        return root_entity && !(root_entity->health > 0.0f) ? 1u : 0u;
    return 1;
}

// Answers only 0 or 1; the locators for modes 2 and 3 are reached by a caller that passes the mode
// itself.
uint8_t inventory_item::holder_mode(const uobject* holder, const inventory_item* item) {
    const human* h = holder ? uobject_cast<human>(const_cast<uobject*>(holder)) : nullptr;
    inventory* inv = h ? h->get_inventory() : nullptr;
    if (!inv) return 1;
    return inv->hands_item() == item ? 0 : 1;
}

matrix inventory_item::holder_attach_xform(const matrix& holder_world, const skeleton_instance* holder_pose,
                                           const skeleton_instance* item_pose, uint8_t mode,
                                           const inventory_item_section& names) {
    matrix m = holder_world;
    if (!holder_pose) return m;
    const str_shared& holder_name = mode == 0   ? names.active_holder_attp
                                    : mode == 1 ? names.holder_attp
                                    : mode == 2 ? names.holder_attp1
                                                : names.holder_attp2;
    if (holder_name.empty()) return m;
    const uint16_t at = holder_pose->find_locator_id(holder_name);
    matrix local;
    if (at == bone_none || !holder_pose->locator_xform(at, local)) return m;
    // With row vectors the left matrix applies first: from the locator's space to the holder, then
    // to the world.
    m = matrix_mul(local, holder_world);
    const str_shared& item_name = mode == 0 ? names.active_item_attp : names.item_attp;
    if (item_name.empty() || !item_pose) return m;
    const uint16_t own = item_pose->find_locator_id(item_name);
    matrix own_local, inverse;
    if (own == bone_none || !item_pose->locator_xform(own, own_local) || !matrix_inverse(inverse, own_local))
        return m;
    // The inverse brings the item's own locator onto the holder's. With no rotation, a holder at
    // (10,0,0), its locator at (0,2,0) and the item's at (0,0,1), the item stands at (10,2,-1) and
    // its locator at (10,2,0), just where the holder's is.
    return matrix_mul(inverse, m);
}

void inventory_item::place_on_holder() {
    uobject* holder = parent.get<uobject>();
    if (!holder || parent_bone != 0xFFFF || !item_params) return;
    matrix m = holder->world;
    // Creatures carry it at their locators; anything else carries it where it stands.
    if (uobject_cast<base_npc>(holder))
        m = holder_attach_xform(holder->world, holder->get_kinematics(), get_kinematics(),
                                holder_mode(holder, this), *item_params);
    // A scaled holder must not pass its scale on: the rotation is rebuilt from its angles alone.
    // The position is saved first because set_euler writes into the same matrix, and is put back
    // with a clean last column.
    if (holder->carries_scale()) {
        float a = 0, b = 0, c = 0;
        matrix::get_euler(a, b, c, m.m[0], m.m[1], m.m[2]);
        const vec4f at{m.m[3][0], m.m[3][1], m.m[3][2], 1.0f};
        matrix::set_euler(m, a, b, c);
        m.m[3][0] = at.x, m.m[3][1] = at.y, m.m[3][2] = at.z, m.m[3][3] = 1.0f;
        m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
    }
    if (carries_scale())
        for (int r = 0; r < 3; ++r) {
            // The item's own scale goes on after the holder's is gone. Each row is one object
            // axis, so scaling rows scales the item along its own axes and leaves the translation
            // alone.
            const float k = r == 0 ? scale.x : r == 1 ? scale.y : scale.z;
            for (int c = 0; c < 3; ++c)
                m.m[r][c] *= k;
        }
    world = m;
}

bool inventory_item::holder_aim_rule() const {
    if (get_count() == 0 || !item_params || !(item_params->flags & inventory_item_section::flag_aim_rule))
        return false;
    if (!holder || !holder->owner_part) return true;
    if (holder->add_check(this, 1, 0)) return takeable != 0;
    return (item_params->flags & inventory_item_section::flag_aim_default) != 0;
}

bool inventory_item::difficulty_factor(const uobject* taker, float& out) const {
    if (!taker) return false;
    if (difficulty_query(taker, out, 0)) {
        out = 1.0f;
        return true;
    }
    // Set before the lookup, so a taker that is no player, or a player without rules for the
    // difficulty, gets 1.
    out = 1.0f;
    const cplayer* p = uobject_cast<cplayer>(const_cast<uobject*>(taker));
    const balance_set* rules =
        p && p->player_params ? p->player_params->balance_for(uint32_t(get_game_difficulty())) : nullptr;
    if (rules) out = balance_factor(rules->loot);
    return true;
}

uint32_t inventory_item::trade_value() const {
    return g_game && item_params ? g_game->item_price(item_params->id, false) : 0u;
}

ui_sprite* inventory_item::visual_record() const {
    return g_game && item_params ? g_game->item_icon(item_params->id, false) : nullptr;
}

ui_sprite* inventory_item::visual_record_alt() const {
    return g_game && item_params ? g_game->item_icon(item_params->id, true) : nullptr;
}

// ---- the player's map --------------------------------------------------------------------------

namespace {
// Only a player hears of the map; with any other parent, or none, nothing is told.
void tell_map(const weak_ref& holder, uint32_t shown) {
    if (cplayer* p = uobject_cast<cplayer>(holder.get<uobject>())) p->map_event(shown);
}
} // namespace

void player_map::hands_enter(uint8_t action, bool fast) {
    inventory_item::hands_enter(action, fast);
    open_map();
    tell_map(parent, 1);
}

void player_map::hands_leave() {
    inventory_item::hands_leave();
    close_map();
    tell_map(parent, 0);
}

// At once: no draw or holster motion, the map rests in pose 0 or is hidden.
void player_map::hands_enter_now() {
    inventory_item::hands_enter_now();
    open_map();
    // open_map may have started the draw (state 7), which is cut short here: its motion and
    // pending step are dropped before the switch, so neither can move the machine on later. A map
    // already in another state keeps it.
    if (fsm.state == 7) {
        anim.reset();
        pending = no_pending;
        fsm.switch_state(1, 0);
    }
    tell_map(parent, 1);
}

void player_map::hands_leave_now() {
    inventory_item::hands_leave_now();
    // A draw request left over would be taken by a later process_requests and bring the map out
    // again.
    requests[request_draw] = 0;
    if (fsm.state != 0) {
        anim.reset();
        pending = no_pending;
        fsm.switch_state(0, 1);
    }
    // Done even when the map was already hidden, so no flame, flag or visible model outlives the
    // putting away.
    lighter_lit = false;
    map_flag = 0;
    put_out_flame();
    anim.hide();
    tell_map(parent, 0);
}

// An insertion from the end. With orders 1, 3, 3, 5 a new 3 passes only the 5 and lands at index
// 3, behind the equal ones. At max_texts the text is dropped without a word.
void player_map::add_text(const str_shared& key, uint8_t type, uint8_t order) {
    if (texts.size() >= max_texts) return;
    uint32_t at = texts.size();
    while (at > 0 && texts[at - 1].order > order)
        --at;
    texts.push_back(map_text{});
    // Moves from the back towards the gap, so no text is overwritten before it has been copied.
    for (uint32_t i = texts.size() - 1; i > at; --i)
        texts[i] = texts[i - 1];
    texts[at] = map_text{key, type, order};
    texts_changed = true;
}

void player_map::remove_text(const str_shared& key) {
    // The texts after a removed one close up, so the order holds.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < texts.size(); ++i)
        if (!(texts[i].key == key)) {
            if (kept != i) texts[kept] = texts[i];
            ++kept;
        }
    while (texts.size() > kept)
        texts.pop_back();
    // Set even when no text had the key; the page is then copied once more with the same texts.
    texts_changed = true;
}

std::string player_map::text_keys() const {
    std::string out = "[";
    for (uint32_t i = 0; i < texts.size(); ++i) {
        if (i) out += ' ';
        out += texts[i].key.is_null() ? "" : texts[i].key.c_str();
    }
    return out + "]";
}

bool player_map::load_state(archive_stream& ar, uint16_t version) {
    if (!inventory_item::load_state(ar, version)) return false;
    // Saves made before the map kept its texts end here.
    if (!ar.next_key_is(0, "_map_texts_changed")) return true;
    bool changed = false;
    uint32_t count = 0;
    io(ar, "_map_texts_changed", changed);
    io(ar, "_map_texts", count);
    // Each text takes at least its key's end and two bytes: a count past what is left is damage.
    if (ar.failed() || count > max_texts || uint64_t(count) * 3u > ar.bytes_left(0)) {
        log_printf("! player map '%s': %u saved texts do not fit the state",
                   name.is_null() ? "" : name.c_str(), count);
        return false;
    }
    texts.clear();
    for (uint32_t i = 0; i < count; ++i) {
        str_shared key;
        uint8_t type = 0, order = 0;
        io(ar, "key", key);
        io(ar, "type", type);
        io(ar, "order", order);
        if (ar.failed()) return false;
        // Going through add_text sorts the texts again, whatever order they were saved in.
        add_text(key, type, order);
    }
    // add_text raised the flag for each text, so the saved value can be put back only after the
    // loop.
    texts_changed = changed;
    log_printf("* [map] %s: %u texts loaded %s, changed %d", name.is_null() ? "" : name.c_str(), count,
               text_keys().c_str(), changed ? 1 : 0);
    return true;
}

void player_map::save_state(archive_stream& ar) {
    inventory_item::save_state(ar);
    io(ar, "_map_texts_changed", texts_changed);
    uint32_t count = texts.size();
    io(ar, "_map_texts", count);
    for (map_text& t : texts) {
        io(ar, "key", t.key);
        io(ar, "type", t.type);
        io(ar, "order", t.order);
    }
}

extern console_var<int32_t> hud_anim_debug;

// "map_text add <key> <type> <order>", "map_text remove <key>", "map_text way <entity>|none"
// (the holder's way point), "map_text flame" and "map_text close" (the flame pose asked for and
// left): the level player's map takes them at its next post-update, so the console never edits
// the texts during a frame. A test aid in place of the level scripts' calls.
namespace {
// A command with neither add, way nor pose set is a removal; cmd_map_text lets nothing else
// through.
struct map_text_command {
    bool add = false;
    bool way = false;
    // 1 asks for the flame pose, 2 closes it.
    uint8_t pose = 0;
    // Room for the 63 characters the scan's "%63s" allows and the closing zero.
    char key[64] = {};
    uint8_t type = 0, order = 0;
};
// Filled by the console command and emptied by update_post; both hold the lock while they touch
// the list.
struct pending_map_texts {
    spin_lock lock;
    u_vector<map_text_command> commands;
} g_pending_map_texts;

void cmd_map_text(const char* args) {
    map_text_command c;
    char verb[16] = {};
    unsigned type = 0, order = 0;
    const int n = std::sscanf(args ? args : "", "%15s %63s %u %u", verb, c.key, &type, &order);
    // The range test has to come before the narrowing to bytes below: 256 would become 0. A "-1"
    // read by %u turns into a huge number and is refused as well.
    c.add = n == 4 && std::strcmp(verb, "add") == 0 && type < 256 && order < 256;
    c.way = n >= 2 && std::strcmp(verb, "way") == 0;
    c.pose = n >= 1 && std::strcmp(verb, "flame") == 0   ? 1
             : n >= 1 && std::strcmp(verb, "close") == 0 ? 2
                                                         : 0;
    if (!c.add && !c.way && !c.pose && !(n >= 2 && std::strcmp(verb, "remove") == 0)) {
        log_printf("~ map_text: \"add <key> <type> <order>\", \"remove <key>\", \"way <entity>|none\", "
                   "\"flame\" or \"close\"");
        return;
    }
    c.type = uint8_t(type);
    c.order = uint8_t(order);
    lock_guard<spin_lock> g(g_pending_map_texts.lock);
    g_pending_map_texts.commands.push_back(c);
}
cmd_func map_text_cmd("map_text", &cmd_map_text, cmd_enabled);

// Counts the commands that leave the texts alone, so that update_post can tell whether any text
// command was among them.
uint32_t way_commands(const u_vector<map_text_command>& commands) {
    uint32_t n = 0;
    for (const map_text_command& c : commands)
        n += c.way || c.pose ? 1u : 0u;
    return n;
}
} // namespace

void player_map::update_post(uint32_t time) {
    inventory_item::update_post(time);
    // The animation runs before the requests: a motion that ends in this update can free the
    // machine for a waiting request in the same one.
    anim.update(g_engine.timer.game_ms);
    process_requests();
    if (chud_item* v = anim.get_visual(); v && v->as_map_hud()) {
        player_map_hud& hud = *v->as_map_hud();
        update_pointer(hud, g_engine.timer.frame_seconds);
        if (const player_map_section* k = own_keys(); k && k->has_wick) hud.set_wick(&k->wick);
        hud.update_flame(g_engine.timer.frame_seconds);
        // A visual that has not copied yet gets the texts even when they did not change. The style
        // is set before the copy, and the layout below works with both.
        if (!hud.copied || texts_changed) {
            if (const player_map_section* k = own_keys())
                hud.style = map_page_style{k->header_font_size, k->header_offset, k->task_font_size,
                                           k->task_offset, k->line_spacing};
            hud.copy_texts(texts);
        }
        // Cleared only while a map visual exists; a change made with none stays marked until one
        // can show it.
        texts_changed = false;
        // The layout runs whatever the debug variable says; the variable gates only the message.
        if (hud.layout_texts(default_map_text_layouter()) && hud_anim_debug.get())
            log_printf("* [map] %s: page laid out, %u texts in %u lines at scale %.2f",
                       name.is_null() ? "" : name.c_str(), hud.texts.size(), hud.line_total(),
                       double(hud.page_scale));
    }
    cplayer* p = uobject_cast<cplayer>(parent.get<uobject>());
    // All maps come this far, but only the one held by the level's player takes console commands;
    // until there is one they stay queued.
    if (!p || !p->is_level_player()) return;
    // The commands are moved out under the lock and run after it is released, so the console never
    // waits for them and none runs twice.
    u_vector<map_text_command> taken;
    {
        lock_guard<spin_lock> g(g_pending_map_texts.lock);
        if (g_pending_map_texts.commands.empty()) return;
        for (const map_text_command& c : g_pending_map_texts.commands)
            taken.push_back(c);
        g_pending_map_texts.commands.clear();
    }
    for (const map_text_command& c : taken) {
        if (c.pose) {
            const uint8_t before = fsm.state;
            if (c.pose == 1)
                request_flame_pose();
            else
                request_close_pose();
            log_printf("* [map] %s: %s asked in state %u, now %u", name.is_null() ? "" : name.c_str(),
                       c.pose == 1 ? "flame pose" : "close", before, fsm.state);
            continue;
        }
        if (c.way) {
            const bool none = std::strcmp(c.key, "none") == 0;
            // "none", or no entity manager, gives an empty reference, which clears the way point.
            const weak_ref point =
                none || !g_entity_manager ? weak_ref() : g_entity_manager->find_by_name(str_shared(c.key));
            p->set_way_point(point);
            pointer_settled = false;
            const uobject* e = point.get<uobject>();
            log_printf("* [map] %s: way point %s", name.is_null() ? "" : name.c_str(),
                       e ? (e->name.is_null() ? "" : e->name.c_str()) : "none");
            continue;
        }
        // These changes come after the page was handled above, so texts_changed carries them to
        // the next post-update.
        if (c.add)
            add_text(str_shared(c.key), c.type, c.order);
        else
            remove_text(str_shared(c.key));
    }
    // With three commands taken, one of them a way point, 3 > 1 and the texts are listed; way and
    // pose commands alone list nothing.
    if (taken.size() > way_commands(taken))
        log_printf("* [map] %s: texts %s", name.is_null() ? "" : name.c_str(), text_keys().c_str());
}
