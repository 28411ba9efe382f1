// The item family: ammunition and arrows, then the carried items with their HUD items.
#include "core/console/console_var.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "physics/world/hit_desc.h"
#include "game/devices/player_map_hud.h"
#include "game/items/item_classes.h"
#include "game/items/item_registration.h"
#include "game/object/class_families.h"
#include "game/object/class_ids.h"

// Registers the carried item classes under their class ids and implements the weapon attachments
// among them. Registration ties an id to a parameter block type, and item_data later uses the same
// id to pick the block type it reads the attachment's section from; the weight factors come from
// that section. The two underbarrel classes each add a member part that borrows its settings from
// the class block and is loaded and saved right after the base item's data, so reads and writes
// must keep the same order.
extern console_var<int32_t> hud_anim_debug;

// Code that tests for an item without its class names the record through this one.
template uobject_type& uobject_type_of<inventory_item>();

// The parameter type named beside an id must stay the one item_data and apply_class_params convert
// to for that id: laser_params for weapon_item_laser, for example. Changing one side alone would
// make them read a block as the wrong type.
void register_item_classes() {
    // Ammunition and arrows go through register_class and name no HUD maker, unlike the
    // register_item entries below.
    register_class<ammo, net_kind::position, 0x2000, ammo_item_params, init_item>(class_id::ammo);
    register_class<arrow, net_kind::position, 0, arrow_params, init_item>(class_id::helsing_arrow);
    register_item<player_map, player_map_params, net_kind::item, 0x2000, init_item,
                  hud_maker<player_map_hud>>(class_id::player_map);
    register_item<heap, heap_params, net_kind::item, 0x2000, init_item_with_section,
                  hud_maker<class_hud_item<chud_item, 31>>>(class_id::heap);
    register_item<weapon_item, weapon_item_params, net_kind::item, 0x2000, init_item, hud_maker<chud_item>>(
        class_id::weapon_item);
    register_item<weapon_item_laser, laser_params, net_kind::item, 0x2000, init_item_with_section,
                  hud_maker<class_hud_item<chud_item, 34>>>(class_id::weapon_item_laser);
    register_item<weapon_item_noobetube, noobetube_params, net_kind::item, 0x2000, init_item,
                  hud_maker<chud_item>>(class_id::weapon_item_noobetube);
    register_item<weapon_item_noobegun, noobegun_params, net_kind::item, 0x2000, init_item,
                  hud_maker<chud_item>>(class_id::weapon_item_noobegun);
}

// The result points into the class's parameter block and is no copy. It is null without parameters
// or for a class id outside the four cases, so callers have to test it.
const weapon_item_section* weapon_item::item_data() const {
    uobject_params* p = const_cast<uobject_params*>(params);
    if (!p) return nullptr;
    // Each attachment class keeps its own section in a block of its own.
    switch (p->class_id) {
    case class_id::weapon_item:
        return &weapon_item_params::from_entity(p)->own;
    case class_id::weapon_item_laser:
        return &laser_params::from_entity(p)->own;
    case class_id::weapon_item_noobetube:
        return &noobetube_params::from_entity(p)->own;
    case class_id::weapon_item_noobegun:
        return &noobegun_params::from_entity(p)->own;
    default:
        return nullptr;
    }
}

// An action without a case, such as 4 or 7, has no sound here and gives null.
const sound_ref* weapon_item::action_sound_for(uint32_t action, uint32_t host_key) const {
    switch (action) {
    case 1:
        return sdata_sound(host_key, weapon_sdata::snd_shot);
    case 2:
        return sdata_sound(host_key, weapon_sdata::snd_shot_golden);
    case 3:
        return sdata_sound(host_key, weapon_sdata::snd_echo);
    case 5:
        return sdata_sound(host_key, weapon_sdata::snd_draw);
    case 6:
        return sdata_sound(host_key, weapon_sdata::snd_holster);
    case 8:
        return sdata_sound(host_key, weapon_sdata::snd_reload);
    case 18:
        return sdata_sound(host_key, weapon_sdata::snd_deafening);
    default:
        return nullptr;
    }
}

// Takes 0.01 off the power in a copy, so the caller's hit keeps its own value: 0.25 is passed on
// as 0.24.
bool weapon_item::hit(hit_desc& h) {
    hit_desc weaker = h;
    // A power that is no number stays one: the entity's handler drops such a hit.
    weaker.power -= 0.01f;
    // A power of 0.005 would drop to -0.005; it becomes 0 and the hit still goes to the base
    // handler.
    if (weaker.power < 0.0f) weaker.power = 0.0f;
    return inventory_item::hit(weaker);
}

// Without a section the answer is -1. A kind other than shot or aim takes the track weights.
float weapon_item::weight_factor(weight_kind kind, bool survival) const {
    const weapon_item_section* d = item_data();
    if (!d) return -1.0f;
    switch (kind) {
    case weight_shot:
        return survival ? d->shot_weight_surv : d->shot_weight;
    case weight_aim:
        return survival ? d->aim_shot_weight_surv : d->aim_shot_weight;
    default:
        return survival ? d->track_shot_weight_surv : d->track_shot_weight;
    }
}

// ---- the underbarrel items' tubes ------------------------------------------------------------------

void weapon_item_noobetube::apply_class_params(const uobject_params* p) {
    // The tube keeps a bare pointer into the class block, so that block must outlive its use. Null
    // parameters or another class's id clear the pointer, which also keeps from_entity from
    // converting a foreign block.
    weapon_item::apply_class_params(p);
    const uobject_params* own = p;
    launcher.launcher_params =
        own && own->class_id == class_id::weapon_item_noobetube
            ? &noobetube_params::from_entity(const_cast<uobject_params*>(own))->own.launcher
            : nullptr;
}

bool weapon_item_noobetube::load_config(archive_stream& ar, uint16_t version) {
    // The base part comes first in the stream, as save_config writes it; when it fails, the tube
    // is left unread.
    if (!weapon_item::load_config(ar, version)) return false;
    launcher.load_config(ar);
    // The verdict is taken from the stream, so a failure it recorded while the tube was read also
    // fails the load.
    return !ar.failed();
}

void weapon_item_noobetube::save_config(archive_stream& ar) {
    weapon_item::save_config(ar);
    launcher.save_config(ar);
}

bool weapon_item_noobetube::load_state(archive_stream& ar, uint16_t version) {
    if (!weapon_item::load_state(ar, version)) return false;
    const bool ok = launcher.load_state(ar);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: tube loaded with %u of type %u", name.c_str() ? name.c_str() : "",
                   launcher.rounds_loaded, unsigned(launcher.ammo_type));
    // The tube's own result is returned only after the optional log line, which is therefore
    // printed for a failed load too.
    return ok;
}

void weapon_item_noobetube::save_state(archive_stream& ar) {
    weapon_item::save_state(ar);
    launcher.save_state(ar);
}

void weapon_item_noobegun::apply_class_params(const uobject_params* p) {
    weapon_item::apply_class_params(p);
    const uobject_params* own = p;
    // Same rule as for the tube: the id is checked before the conversion, and the gun points at
    // the class's settings or at nothing.
    gun.params = own && own->class_id == class_id::weapon_item_noobegun
                     ? &noobegun_params::from_entity(const_cast<uobject_params*>(own))->own.gun
                     : nullptr;
}

bool weapon_item_noobegun::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon_item::load_config(ar, version)) return false;
    gun.load_config(ar);
    return !ar.failed();
}

void weapon_item_noobegun::save_config(archive_stream& ar) {
    weapon_item::save_config(ar);
    gun.save_config(ar);
}
