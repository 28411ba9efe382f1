// The class parameter blocks of carried items and weapons. An item block begins with a leading part
// of its own, then the uobject_params section (the entity view every creator hands around), then
// the item section; the blocks with a first-person (HUD) item add its HUD block, which lies inside
// the weapon section for weapons and right after the item section for the other items. Item blocks
// are 16-byte aligned; the item creators find a block's start from its entity view by stepping back
// over the leading part.
//
// The item icon is a UI sprite, which the game does not know: the UI module hands over its maker
// and its destroyer at registration; without them a block has no icon.
#pragma once

#include "game/devices/hud_wick.h"
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/storage/storage_data.h"
#include "core/strings/str_shared.h"
#include "game/entity/effects/effect_holder_part.h"
#include "game/entity/uobject/uobject_params.h"
#include "game/items/chud_item.h"
#include "game/items/ammo_params.h"
#include "game/items/explosive_params.h"
#include "game/items/item_parts.h"
#include "game/items/item_visual.h"
#include "game/items/laser_sight.h"
#include "game/items/weapon_hud_desc.h"
#include "game/object/class_params.h"
#include "game/weapons/weapon_parts.h"
#include "sound/manager/sound_ref.h"

struct ui_sprite;

// A UI sprite the block owns: made by the installed user interface (game/game_ui.h; none without
// it), destroyed with the member.
struct item_icon {
    item_icon();
    ~item_icon();
    item_icon(const item_icon&) = delete;
    item_icon& operator=(const item_icon&) = delete;
    ui_sprite* sprite = nullptr;
};

struct item_leading {
    uint32_t class_value = 0xFFFFFFFFu;
    choose_value choices[2];
    uint16_t value16 = 0xFF16;
    float control_inertion_factor = 0.0f; // the record's "slot" section
    uint64_t value64 = 0;
    uint8_t flags = 0;                   // bits 0x04 and 0x20 are read by the items
    float hand_values[2] = {0.0f, 0.0f}; // what the hands read of the item (sway, then recoil)
    str_shared names[2];
    // The class's effect and sound names that only the item subsystems read; with the entity
    // section's caption they are the nine names released last of all but the visual.
    str_shared class_names[6];
};

// The names a carried item's class gives its generic slots: the keys of its six u32 and six fp32
// static parameters and their editor captions, and the keys of its dynamic values (five u32, the
// time mark, five fp32). Keyed archives store and check them; plain ones only count the order.
struct item_slot_keys {
    const char* u32_keys[6];
    const char* fp32_keys[6];
    const char* u32_captions[6];
    const char* fp32_captions[6];
    const char* state_u32_keys[5];
    const char* time_mark_key;
    const char* state_fp32_keys[5];
};
// Every item's own names; the weapons', the gas mask's, the medical kit's and the charger's.
extern const item_slot_keys default_item_slot_keys;
extern const item_slot_keys weapon_item_slot_keys;
extern const item_slot_keys gasmask_item_slot_keys;
extern const item_slot_keys medkit_item_slot_keys;
extern const item_slot_keys charger_item_slot_keys;

// The item section. Released in this order: the pickup sound, the three texts, the icon, the
// three descriptions (members last-declared first).
struct inventory_item_section {
    uint32_t first_value = 0; // handed to the HUD item loader as the first loader left it
    // Where the inventory keeps the item: its slot kind (22 none), its priority for the weapon
    // choice (255 none), how many fit and how many released ones are remembered.
    uint8_t slot = 22;
    uint8_t priority = 255;
    uint32_t slot_max_num = 1;
    uint32_t keepsakes_count = 0;
    // The item may be taken while it hangs on a parent without a bone.
    uint8_t can_be_taken_as_child = 0;

    // ---- the description block -------------------------------------------------------------------
    uint32_t id = 0; // the key of the class's record in the game's item table (icons, prices)
    vec2f font_pos{0.0f, 0.0f};
    str_shared description;
    str_shared long_description;
    float base_scale = 0.0f;
    vec2f base_offset{0.0f, 0.0f};

    // ---- the rest of the slot block --------------------------------------------------------------
    // Bit 1 enables the holder's aim rule, bit 2 marks a holster item, bit 3 a breakable one (hits
    // wear it down), bit 4 is the aim rule's default answer, bit 5 makes it holder-attachable,
    // bit 6 sellable.
    uint8_t flags = 0;
    static constexpr uint8_t flag_aim_rule = 0x02;
    static constexpr uint8_t flag_holster = 0x04;
    static constexpr uint8_t flag_breakable = 0x08;
    static constexpr uint8_t flag_aim_default = 0x10;
    static constexpr uint8_t flag_holder_attachable = 0x20;
    // The shop buys the item back.
    static constexpr uint8_t flag_sellable = 0x40;
    float slot_fraction = 1.0f / 1.0f - 0.001f; // 1 / slot_max_num - 0.001
    float speed_coef = 0.0f;
    float sens_coef = 0.0f;
    uint32_t sprint2run_time = 0; // ms, at most 10000
    uint32_t run2sprint_time = 0; // ms, at most 10000
    // Every class aims alike: the values a record gives are read past.
    static constexpr float fixed_convergence = 0.18214810f;
    static constexpr float fixed_aimed_convergence = 0.052313469f;
    float convergence = fixed_convergence;
    float aimed_convergence = fixed_aimed_convergence;
    uint32_t animation_slot = 0;
    str_shared attach_hud_loc;
    // The holder's locators for holder modes 0, 1, 2 and any other; the item's own for mode 0 and
    // the others.
    str_shared active_holder_attp, holder_attp, holder_attp1, holder_attp2;
    str_shared active_item_attp, item_attp;

    // ---- the item keys ---------------------------------------------------------------------------
    str_shared hr_class;
    str_shared using_action;
    str_shared using_action_replace;
    float take_impulse = 0.0f;
    vec2f icon_font_pos{0.0f, 0.0f};
    // Records from version 2 on carry the whole item record (slot block, entity values, item keys)
    // instead of the entity values, a bare slot section and the generic values of version 1.
    static constexpr uint16_t full_record_version = 2;
    // The generic slots, whose meaning is the class's.
    float fp32_params[6] = {0, 0, 0, 0, 0, 0};
    uint32_t u32_params[6] = {0, 0, 0, 0, 0, 0};
    // The six fp32 slots, then the six u32 ones, each by its place under the class's key.
    static void load_slots(inventory_item_section& s, param_reader& r, const item_slot_keys& keys);
    str_shared descriptions[3];
    item_icon icon;
    str_shared texts[3];
    sound_ref pickup_sound;
};

// A list of up to eight names behind a leading one. Released: the selection is cleared first, then
// the names in ascending order, the leading name last.
struct item_name_list {
    str_shared lead;
    str_shared names[8];
    uint16_t count = 0;
    uint16_t selected = 0;

    item_name_list() = default;
    item_name_list(const item_name_list&) = delete;
    item_name_list& operator=(const item_name_list&) = delete;
    ~item_name_list() {
        selected = 0;
        for (uint16_t i = 0; i < count && i < 8; ++i)
            names[i].release();
        count = 0;
        lead.release();
    }
    bool add(const str_shared& n) {
        if (count >= 8) return false;
        names[count++] = n;
        return true;
    }
};

// The second item layer of the records of weapons and of the items with a HUD item: what the HUD
// and the inventory screens show. Released: the storage block, three names, the sprite, fifteen
// names, the first name list, a name, the second list, eighteen names, the nineteen sounds, a
// name, the two nested parts.
struct item_presentation_layer {
    effect_holder_part nested[2];
    str_shared hint;
    u_small_vector<sound_ref, 19> sounds;
    str_shared screen_names[18];
    item_name_list second_list;
    str_shared list_separator;
    item_name_list first_list;
    str_shared hud_names[15];
    item_icon sprite;
    str_shared labels[3];
    storage_ref storage;
};

// The base of every item block ("AMMO" and "HELSING_ARROW" use it as it is). Its layers go, as
// every block's, last-declared first: the item section, then the nine names of the entity section
// and the leading part, then the visual the block leads with.
struct inventory_item_params {
    static constexpr size_t block_alignment = 16;

    item_visual_holder visual; // released last of all
    item_leading lead;
    uobject_params entity;
    inventory_item_section item;

    inventory_item_params() = default;
    inventory_item_params(const inventory_item_params&) = delete;
    inventory_item_params& operator=(const inventory_item_params&) = delete;

    static inventory_item_params* from_entity_section(uobject_params* p);
    static const item_slot_keys& slot_keys() { return default_item_slot_keys; }
    // Version 1: the entity section, the item's own values, then its slots under the keys given.
    // From full_record_version on: the slot block, the entity section, the item keys.
    static void load_block(inventory_item_params& b, param_reader& r, uint16_t version,
                           const item_slot_keys& keys = default_item_slot_keys);
    // The whole record of full_record_version as load_block reads it.
    static void save_block(const inventory_item_params& b, archive_stream& w);
    // The slot block and the description block alone, either direction.
    static void load_slot_block(inventory_item_params& b, param_reader& r);
    static void save_slot_block(const inventory_item_params& b, archive_stream& w);
    static void load_description(inventory_item_section& s, param_reader& r);
    static void save_description(const inventory_item_section& s, archive_stream& w);
};

// Every block type derived from the item base steps back the same way.
template <class Block> struct item_block_ops {
    static Block* from_entity(uobject_params* p) {
        return static_cast<Block*>(inventory_item_params::from_entity_section(p));
    }
};

// The record of an ammunition class ("AMMO", one per static-data key): the item record, its
// description, the ballistic block, then what the shop and the inventory read of a box.
struct ammo_item_params : inventory_item_params, item_block_ops<ammo_item_params> {
    using item_block_ops<ammo_item_params>::from_entity;
    ammo_params block; // its ammo_key stays 0: boxes tell their class by the record's key
    uint32_t cost = 0;
    uint32_t cost_sell = 0;
    uint16_t box_size = 0; // the most rounds one box holds ("box_size" keeps its low 16 bits)
    uint16_t weight = 0;
    uint16_t magazine = 0;
    uint16_t magazine_sell = 0;
    bool balanced = false; // taken by the "loot" factor rather than "loot_money"
    bool is_money() const { return (block.flags & ammo_params::flag_money) != 0; }
    static void load_block(ammo_item_params& b, param_reader& r, uint16_t version);
    // The record of full_record_version as load_block reads it (after its "version").
    static void save_block(const ammo_item_params& b, archive_stream& w);
};

// What a class says of its thrown objects' flight: the action that uses them, whether they stick,
// the hit's power and impulse, the reach and speed of a throw and its dispersion, the damping and
// spin, the share of the holder's velocity, how deep a stuck one goes, its wall mark, the impulse
// factor of a pinning hit, and its game material (game_mtl_none for a name the table lacks). The
// pin reach is no key: always one metre.
struct missile_params {
    str_shared using_action;
    bool can_attach = false;
    float msl_power = 0.0f, msl_impulse = 0.0f, msl_fire_distance = 0.0f, msl_speed = 0.0f;
    float fire_dispersion = 0.0f, fly_damp = 0.0f, ang_damp = 0.0f, not_fly_speed = 0.0f;
    vec3f throw_ang_vel{0.0f, 0.0f, 0.0f};
    float throw_parent_vel_coef = 0.0f, throw_parent_attached_vel_coef = 0.0f;
    float penetrate_depth = 0.0f, wallmark_size = 0.0f;
    // A pinning hit carries 1 / this of its impulse: 0 or less reads as 1.
    float fade_impulse_coef = 1.0f;
    uint16_t material = 0xFFFF;
    float pin_reach = 1.0f;
    void load(param_reader& r, const game_mtl_library& materials);
    // Writes what load reads, in the same order and with the same tags.
    void save(archive_stream& w, const game_mtl_library& materials) const;
};
// The crossbow's arrows: the item record, then their flight when the record goes on (older
// records end with the item and fly with the defaults, sticking nowhere).
struct arrow_params : inventory_item_params, item_block_ops<arrow_params> {
    using item_block_ops<arrow_params>::from_entity;
    missile_params missile;
    static void load_block(arrow_params& b, param_reader& r, uint16_t version);
};

// The slot names of an item block by its own section (the item's own names unless specialised).
template <class Own> struct own_slot_keys {
    static const item_slot_keys& keys() { return default_item_slot_keys; }
};

// The items with a HUD item that are not weapons: the item base, the presentation layer, the HUD
// block, the class's own section (Own provides load(Own&, param_reader&, uint16_t)).
template <class Own> struct item_block : inventory_item_params, item_block_ops<item_block<Own>> {
    using item_block_ops<item_block<Own>>::from_entity;
    item_presentation_layer presentation;
    hud_block hud;
    Own own;

    static hud_block& hud_of(item_block& b) { return b.hud; }
    static const void* description_of(item_block& b) { return &b.item; }
    static const void* hud_source(item_block& b) { return &b.item; }
    static const item_slot_keys& slot_keys() { return own_slot_keys<Own>::keys(); }
    static void load_block(item_block& b, param_reader& r, uint16_t version) {
        inventory_item_params::load_block(b, r, version, slot_keys());
        // A class with a first-person model of its own names it before its own keys.
        if (archive_stream* a = r.archive(); r.ok() && a && a->next_key_is(0, "hud_visual"))
            hud_visual_params::load(b.hud.visual, r);
        Own::load(b.own, r, version);
        hud_description_section::load(b.hud.description, r, b.item.first_value, version);
    }
};

// The weapon section; its HUD block lies inside it.
// Released after the class's own section: the array, the twelve names, the effect holder (its
// HUD block last).
// A (reference, two 16-bit values) entry of the magazined records; empty until the weapon's data
// fills it. (The weapon part's own 19-entry list and fifteen entries are the presentation layer's
// sounds and HUD names.)
struct weapon_ref_entry {
    const void* ref = nullptr;
    uint16_t first = 0;
    uint16_t second = 0;
};

struct weapon_section {
    uint32_t first_value = 0; // handed to the HUD item loader as the first loader left it
    uint32_t cost = 0;
    hud_block hud;
    effect_holder_part effects;
    str_shared names[12];
    u_vector<uint32_t> values;
    // The shooter's block: dispersion, rate of fire, the bullets' values, muzzle effects.
    shooter_params shooter;
    // The rest of the description (mounts, scope, state motions, delays, idle variation), and
    // whether the record held it.
    weapon_desc_params desc;
    bool desc_loaded = false;
    // Reads it as one value of the record (a cut block stops the record there with one line); a
    // rate of fire of 0 or less is kept and named in a content line.
    static void load_shooter(weapon_section& s, param_reader& r);
    static void load_desc(weapon_section& s, param_reader& r);
};

// The weapons: the item base, the presentation layer, the weapon section, the class's own section.
struct weapon_magazined_section;
template <class Own> struct weapon_block : inventory_item_params, item_block_ops<weapon_block<Own>> {
    using item_block_ops<weapon_block<Own>>::from_entity;
    item_presentation_layer presentation;
    weapon_section weapon;
    Own own;

    static hud_block& hud_of(weapon_block& b) { return b.weapon.hud; }
    static const void* description_of(weapon_block& b) { return &b.weapon; }
    static const void* hud_source(weapon_block& b) { return &b.weapon; }
    static const item_slot_keys& slot_keys() { return weapon_item_slot_keys; }
    static void load_block(weapon_block& b, param_reader& r, uint16_t version) {
        inventory_item_params::load_block(b, r, version, slot_keys());
        weapon_section::load_shooter(b.weapon, r);
        r.read_u32("cost", b.weapon.cost);
        Own::load(b.own, r, version);
        hud_visual_params::load(b.weapon.hud.visual, r);
        if constexpr (std::is_base_of_v<weapon_magazined_section, Own>)
            Own::bind_model(b.own, b.weapon.hud.visual.hud_visual.get(), r.record());
        hud_description_section::load_desc(b.weapon.hud.description, r);
        weapon_section::load_desc(b.weapon, r);
        if constexpr (requires { Own::load_hud_desc(b.own, r, b.weapon.hud.visual.hud_visual.get()); })
            Own::load_hud_desc(b.own, r, b.weapon.hud.visual.hud_visual.get());
    }
};

// Own sections of the item record types (their values arrive with the item subsystems, except
// the medical kit's "cost").
// The keys every device class shares: its dress, idle and remove motions and sounds, and the
// three camera tracks of its first-person description. A record written before devices had them
// starts with its class's own keys instead and keeps these empty.
struct device_section {
    str_shared snd_dress, snd_remove;
    str_shared time_anim, dress_anim, remove_anim, idle_anim;
    str_shared snd_idle;
    uint32_t hud_device_id = 0;
    // The dress sound and track wait for the motion event named event_dress.
    bool dress_by_event = false;
    str_shared event_dress;
    str_shared camera_track_idle, camera_track_dress, camera_track_remove;
    bool has_device_keys = false;
    static void load(device_section& s, param_reader& r, uint16_t version);
    // The same keys in the same order, for the editor and export.
    static void save(const device_section& s, archive_stream& w);
};
// The medical kit's boost given at its heal event, its price, the event's name and the
// injection motion (variant i belongs to ampoule i). A record with the price alone heals without
// a boost at its motion's end.
struct medkit_section : device_section {
    float boost_time = 0.0f, boost_factor = 0.0f;
    uint32_t cost = 0;
    str_shared event_heal, anim;
    static void load(medkit_section& s, param_reader& r, uint16_t version);
};
// One motion of a host's state while an item is mounted: its variants (by base name, found on
// the model when it binds), its camera track and the selector the host asks with (0xFFFF: the
// one for no selector).
struct weapon_motion_anim {
    anim_variant animation;
    str_shared track;
    uint16_t id = 0xFFFF;
};
// The motions of one host state, by the state's name.
struct weapon_state_motions {
    str_shared state;
    u_vector<weapon_motion_anim> anims;
    // The first anim of the selector (its low 16 bits); null when it has no base name (a later
    // anim of the same selector is not tried) or none matches.
    const weapon_motion_anim* find_anim(uint32_t id) const;
    // That anim's track without the base-name test; the empty name otherwise.
    const str_shared& track(uint32_t id) const;
};
// The turning overlays' names a host takes for a selector.
struct weapon_default_anim {
    str_shared hturn_name, hturn_aim_name, hturn_lh_name;
    uint32_t id = 0;
};

// What a weapon item changes of one host weapon, named by the host's static-data key: its model,
// state motions, overlay names, sounds, tuning numbers, pose, switches, idle and lock motions,
// particles and left-hand tables. Numbers a record leaves out answer -1 (none of the item's).
// Records written before the motions and sounds existed hold only the numbers and switches.
struct weapon_sdata {
    uint32_t key = 0xFFFFFFFFu; // CRC-32 of name; 0xFFFFFFFF while the name is null
    str_shared name;
    str_shared hud_visual;
    u_vector<weapon_state_motions> motions;
    u_vector<weapon_default_anim> default_anims;
    static constexpr uint32_t sound_count = 10;
    static const char* const sound_keys[sound_count];
    enum sound : uint8_t {
        snd_shot,
        snd_shot_golden,
        snd_draw,
        snd_holster,
        snd_reload,
        snd_deafening,
        snd_echo,
        snd_dbl_echo,
        snd_doubletap,
        snd_charging
    };
    sound_ref sounds[sound_count];
    uint32_t snd_shoot_ai_type = 0xFFFFFFFFu;
    static constexpr uint32_t number_count = 11;
    static const char* const number_keys[number_count];
    enum number : uint8_t {
        aim_track_accrue,
        aim_track_falloff,
        pressure_shot_drop,
        pressure_overpump_drop,
        pressure_rotation_drop,
        track_barrel_spin_modifier,
        track_barrel_spin_max,
        spin_sens,
        speed_turn,
        heating_speed,
        after_shot_increase
    };
    float numbers[number_count] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f,
                                   -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    str_shared steam_particles;
    shot_particles_params doubletap_particles;
    // The host's first-person pose; the answer without a record is all 0 but the last element.
    matrix hud = no_hud_pose();
    bool need_offset = false, need_echo = true, can_long_idle = true, need_doubletap_particles = false;
    static constexpr uint32_t variant_count = 6;
    static const char* const variant_keys[variant_count];
    enum variant : uint8_t { jump_idle, long_idle, friend_idle, friend_idle_run, lock_shoot, lock_aim_shoot };
    anim_variant variants[variant_count];
    str_shared lock_shoot_track, lock_aim_shoot_track;
    u_vector<anim_variants> left_hand;

    static matrix no_hud_pose() {
        matrix m;
        std::memset(&m, 0, sizeof m);
        m.m[3][3] = 1.0f;
        return m;
    }
    static void load(weapon_sdata& s, param_reader& r);
    // The keys load reads, in its order.
    static void save(const weapon_sdata& s, archive_stream& w);

    // The state's anim for the selector (names compare by handle), or null.
    const weapon_motion_anim* find_motion(const str_shared& state, uint32_t id) const;
    const str_shared& motion_track(const str_shared& state, uint32_t id) const;
    // The overlay names of the selector (its low 16 bits), or null.
    const weapon_default_anim* default_anim(uint32_t id) const;
    // The left-hand table of the id's low 8 bits, or null.
    const anim_variants* left_hand_table(uint32_t id) const;
    bool has_motion_variants(const str_shared& state) const;
    bool has_default_anim_variants() const { return default_anims.size() > 1; }
};

// A weapon item's own record: its place among the items mounted together (255 none) and the
// attachment ids it fills, the shooting figures it multiplies its host's by (a record without
// them changes none), the host weapons' overrides and the six weight factors (negative: none).
struct weapon_item_section {
    uint8_t kind = 255;
    uint8_t priority = 255;
    u_vector<uint16_t> ids;
    // The host's shot particles and light while mounted: empty names, a light type of 0xFFFF,
    // numbers of -1 and a colour with a negative component give none of the item's.
    shot_particles_params particles;
    shot_light_params light = no_light();
    bool has_shooting = false;
    shooting_params shooting;
    u_vector<weapon_sdata> modifiers;
    float track_shot_weight = -1.0f, track_shot_weight_surv = -1.0f, shot_weight = -1.0f,
          shot_weight_surv = -1.0f, aim_shot_weight = -1.0f, aim_shot_weight_surv = -1.0f;
    uint32_t magazine_size = 0;
    uint8_t max_bullets_in_burrel = 0;
    bool update_bones = false, not_for_sale = false, default_color = false, engine_mode = false,
         need_update_ssss = false, need_lock_shoot = false;
    // The host's magazine-spring motion while the item is mounted (empty: the host's own).
    str_shared anim_mainspring_pos;
    float aim_track_accrue = 0.0f, aim_track_falloff = 0.0f;
    static void load(weapon_item_section& s, param_reader& r, uint16_t version);
    // The first record for the host's key (a later one of the same key is never reached).
    const weapon_sdata* find_sdata(uint32_t host_key) const;
    static shot_light_params no_light() {
        shot_light_params l;
        l.type = 0xFFFF;
        l.cone = l.range = l.var_color = l.var_range = l.time = -1.0f;
        l.color = vec4f{-1.0f, -1.0f, -1.0f, -1.0f};
        return l;
    }
    // Exactly one id is the item's attachment id; none or several give 0xFFFF.
    uint16_t attachment_id() const { return ids.size() == 1 ? ids[0] : uint16_t(0xFFFF); }
};

using charger_base_section = indexed_section<204, device_section>;
using gasmask_base_section = indexed_section<205, device_section>;
using lighter_base_section = indexed_section<206, device_section>;
// The charger's own keys: its idle and pumping motions, the stroke's event, the charge one stroke
// adds (in tenths, "charge_step_ex"), the starting voltage, the long idle and the low-battery
// border. A record without them keeps the defaults.
struct charger_section : indexed_section<214, charger_base_section> {
    str_shared seq_idle, anim_walk, anim_run, anim_sprint, anim_pumping, event_pumping;
    float charge_step = 0.0f;
    float voltage = 1.0f;
    str_shared anim_idle_long_prefix;
    float time_before_long_idle = 0.0f;
    float low_battery_border = 0.0f;
    // The first-person model's camera tracks for a stroke and the meter's three moves, and the
    // sequences that start them.
    str_shared camera_track_pump_fast, camera_track_time_in, camera_track_time_out, camera_track_time_idle;
    str_shared anim_pump_fast, anim_time_in, anim_time_out, anim_time_idle;
    static void load(charger_section& s, param_reader& r, uint16_t version);
};
// One stage of a cracked mask glass: shown while the health is at or under its threshold and
// above the next stage's.
struct gasmask_health_set {
    float threshold = 0.0f;
    str_shared texture_dif, texture_dis, crash_bone, hud_particles, particles, sound;
};
// The gas mask's own keys: its take-off and filter-change motions, the glass textures, the usage
// curve, the wear of hits, the filter maximum, the low-filter warnings and the cracked-glass stages
// (sorted highest threshold first). A record without them keeps the defaults.
struct gasmask_section : indexed_section<215, gasmask_base_section> {
    str_shared take_off_anim, change_filter_anim;
    float after_take_off_time = 0.0f;
    str_shared filter_id;
    uint32_t replace_interval = 0;
    str_shared indoor_glass, indoor_glass_dist, outdoor_glass, outdoor_glass_dist;
    str_shared event_enable_crash, event_disable_crash;
    float mid_usage_time = 0.0f, mid_usage_value = 0.0f, critical_usage_time = 0.0f,
          critical_usage_value = 0.0f;
    float mp_hit = 0.0f, mp_hit_apply_speed = 0.0f, single_hit_apply_speed = 0.0f;
    str_shared particles_bone;
    uint16_t max_filter_time = 300;
    str_shared snd_lowfilter, snd_lowfilter_surv;
    u_vector<gasmask_health_set> health_sets;
    // The first-person view's take-off (its camera track and sound) and the blink as the mask's
    // display comes on; records before them keep none.
    str_shared take_off_track, snd_take_off, blink_track;
    static void load(gasmask_section& s, param_reader& r, uint16_t version);
    // The stage for a health: the first (highest) one whose threshold the health is at or under
    // while above the next one's; none with no stages, or a health above them all.
    static const gasmask_health_set* find_health_set(const u_vector<gasmask_health_set>& sets, float health);
    // Highest threshold first.
    static void sort_health_sets(u_vector<gasmask_health_set>& sets);
    // What the renderer's "$hud_gasmask" (base) and "$hud_gasmask_dist" show at this health: a
    // cracked stage's own pair (its texture_dis and texture_dif), else the indoor or the outdoor
    // glass.
    struct glass {
        str_shared base, dist;
    };
    static glass select_glass(const gasmask_section& s, bool indoor, float health);
};

// The night vision's own keys: the two charge thresholds (below the warning the low-battery sound
// plays once, below the other it goes dark), its drain per second while on, and its spot light at
// the camera (offset x right, y up, z forward). A record without them keeps the defaults.
struct nightvision_section : indexed_section<202, device_section> {
    float threshold_warning = 0.0f;
    float threshold_off = 0.0f;
    str_shared snd_lowbat;
    float power_consumption = 0.0f;
    float light_brightness = 1.0f;
    float light_cone = 1.0471976f;
    float light_range = 10.0f;
    vec3f light_offset = {0.0f, 0.0f, 0.0f};
    // Then its motions and tracks: the left-hand dress and removal (kept for others), the switch
    // motions, its own idle track while on, the fades in and out (quick at a power loss), the
    // picture's particles while on and the motion events that switch it.
    str_shared device_dress_lh, device_remove_lh, switch_to_on, switch_to_off;
    str_shared camera_track_idle, camera_track_fade_in, camera_track_fade_out, camera_track_fade_out_quick;
    str_shared particle_idle, event_activate, event_deactivate, event_hud_drop;
    static void load(nightvision_section& s, param_reader& r, uint16_t version);
};

template <> struct own_slot_keys<medkit_section> {
    static const item_slot_keys& keys() { return medkit_item_slot_keys; }
};
template <> struct own_slot_keys<charger_section> {
    static const item_slot_keys& keys() { return charger_item_slot_keys; }
};
template <> struct own_slot_keys<gasmask_section> {
    static const item_slot_keys& keys() { return gasmask_item_slot_keys; }
};

using device_params = item_block<device_section>;
using medkit_params = item_block<medkit_section>;
// The shield's record after the device's: the motion of its use without the first-person model.
struct shield_section : device_section {
    str_shared device_no_hud;
    static void load(shield_section& s, param_reader& r, uint16_t version) {
        device_section::load(s, r, version);
        r.read_stringz("device_no_hud", s.device_no_hud);
    }
};
using shield_params = item_block<indexed_section<201, shield_section>>;
using nightvision_params = item_block<nightvision_section>;
// The claymore's record after the device's: when it goes after its explosion and when it goes off
// after a trip, where it is set down, its fragments' ballistics (their number is the block's
// "buck_shot"), its sounds, the explosion's camera shake, its recoil and the blast's force field.
struct claymore_section : device_section {
    uint32_t delay_destroy = 0, delay_exp = 0;
    float claymore_offset = 0.0f, claymore_v_offset = 0.0f;
    ammo_params ammo;
    uint32_t ammo_key = 0xFFFFFFFFu;
    uint32_t sound_explode_ai_type = 0;
    str_shared snd_exp, snd_exp_echo, snd_water_exp, snd_trigger;
    str_shared water_flame_particles, water_smoke_particles, water_surface_particles;
    str_shared track_explosion;
    float track_explosion_dist = 0.0f, track_explosion_target = 0.0f;
    float recoil_power = 0.0f, ff_power = 0.0f, ff_velocity = 0.0f;
    uint32_t ff_lifetime = 0;
    // Older records name the ammunition class, newer ones store its key.
    static constexpr uint16_t ammo_key_version = 27;
    static void load(claymore_section& s, param_reader& r, uint16_t version);
};
using claymore_params = item_block<indexed_section<203, claymore_section>>;
using charger_params = item_block<charger_section>;
using gasmask_params = item_block<gasmask_section>;
// The lighter's own keys: the motion played without a first-person view, the motion events that
// light and put out its flame and the one swallowed, the sounds of both; then its flame's keys.
// A record without them has a flame that never lights.
struct lighter_section : indexed_section<216, lighter_base_section> {
    str_shared device_no_hud, start_wick, stop_wick, no_hud_idle, snd_on, snd_off;
    wick_params wick;
    bool present = false;
    static void load(lighter_section& s, param_reader& r, uint16_t version);
};
using lighter_params = item_block<lighter_section>;
using heap_params = item_block<indexed_section<207, no_own_section>>;
// The player map's motions and sounds: by the machine's state entered (the draw, the holsters
// from each pose, the transitions between poses and into and out of the flame pose), the loops of
// each pose (idle, walk, run; sprint in pose 0 only), the announcement's sounds, the motion
// events that light the flame and the page's texture. A record without them plays nothing.
struct player_map_section : indexed_section<208, no_own_section> {
    static constexpr uint32_t states = 24;
    str_shared state_anim[states];
    str_shared state_sound[states];
    str_shared idle[4], walk[4], run[4], sprint, flame_idle;
    str_shared map_change_sound, mission_change_sound;
    str_shared start_wick, stop_wick, milestone_change_trk, map_texture;
    // The right page's type: sizes and gaps in 1/768 units (records without them keep these).
    uint8_t header_font_size = 32, header_offset = 16, task_font_size = 24, task_offset = 8, line_spacing = 4;
    // The flame of the lighter held over the map (records without it hold an unlit one).
    wick_params wick;
    bool has_wick = false;
    bool present = false;
    static void load(player_map_section& s, param_reader& r, uint16_t version);
};
using player_map_params = item_block<player_map_section>;
using weapon_item_params = item_block<weapon_item_section>;
// The laser sight's record: the attachment's own keys, then its first-person lights. A record
// without them has a laser that never lights.
struct laser_section : indexed_section<217, weapon_item_section> {
    third_person_laser_desc third;
    laser_desc laser;
    static void load(laser_section& s, param_reader& r, uint16_t version);
};
using laser_params = item_block<laser_section>;
// The underbarrel items read the attachment's keys, then their tube's block.
struct noobetube_section : indexed_section<209, weapon_item_section> {
    noobe_launcher_params launcher;
    static void load(noobetube_section& s, param_reader& r, uint16_t version);
};
struct noobegun_section : indexed_section<210, weapon_item_section> {
    noobe_gun_params gun;
    static void load(noobegun_section& s, param_reader& r, uint16_t version);
};
using noobetube_params = item_block<noobetube_section>;
using noobegun_params = item_block<noobegun_section>;

// The own sections of the firearm records, all built on the magazined one.
// The firearm's own values: its default ammunition (the class key and the ballistics a loaded
// cartridge copies), the chamber and the magazine capacities.
struct weapon_magazined_section : no_own_section {
    uint32_t cleared0[4] = {};
    int32_t index = -1;
    weapon_ref_entry entries[7];
    uint16_t id = 0xFFFF;
    // Older records store the class by name, newer ones its key; both give the same key.
    static constexpr uint16_t ammo_key_version = 27;
    // An empty weapon reloads by itself; the reload takes the magazine out; dropped weapons go
    // after delay_soft_destroy ms in the modes that clean them up.
    bool auto_reload = false;
    bool need_clip_out = false;
    bool auto_spawn_ammo = false;
    uint32_t delay_soft_destroy = 0;
    uint32_t ammo_key = 0xFFFFFFFFu;
    ammo_params default_bullet;
    uint8_t max_bullets_in_burrel = 0;
    // The AI sound types of a shot and of reloading.
    uint32_t snd_shoot_ai_type = 0;
    uint32_t snd_reload_ai_type = 0;
    // The sound of each weapon action (1 the shot, 7 the dry click, 8 the reload ...); an empty
    // name leaves its action silent.
    static constexpr uint32_t action_sound_count = 19;
    sound_ref action_sounds[action_sound_count];
    // The weight of the shot's camera track and its survival factor.
    float track_shot_weight = 0.0f, track_shot_weight_surv = 0.0f;
    // The firearm's own first-person motions, each with the numbered variants the HUD model has.
    // Without a chamber the reload from empty is the reload's record (the file holds none).
    enum motion : uint8_t {
        m_reload,
        m_reload_empty,
        m_shoot,
        m_gc_shoot,
        m_shoot_aim,
        m_reload_short,
        m_short_reload_empty,
        motion_count
    };
    static const char* const motion_keys[motion_count];
    anim_variant motions[motion_count];
    // The magazine spring's motion (by name; its id on the HUD model, 0xFFFF none).
    str_shared anim_mainspring_name;
    uint16_t anim_mainspring_pos = 0xFFFF;
    // The left-hand motion sets, each under its "id".
    u_vector<anim_variants> left_hand_stuff;
    uint32_t mag_size = 0;
    // The names of the first-person motion events that drive a reload, in file order (an empty
    // name matches no event), then the three turning motions.
    enum reload_event : uint8_t {
        ev_start_mech_reload,
        ev_start_oboyma_reload,
        ev_shells_reload,
        ev_finish_reload,
        ev_bolt,
        ev_bolt_reload,
        ev_clip_in,
        ev_clip_out,
        ev_mech_up,
        reload_event_count
    };
    static const char* const reload_event_keys[reload_event_count];
    str_shared reload_events[reload_event_count];
    str_shared hturn_name, hturn_aim_name, hturn_lh_name;
    // How long the reload key is held before it counts as the special action (ms).
    uint32_t reload_special_interval = 0;
    // How long the player's attachment key is held before the attachment turns on (ms).
    uint32_t activate_addon_interval = 0;
    // The weights of the shot's motion channel and of the aimed one, each with its survival factor.
    float shot_weight = 0.0f, shot_weight_surv = 0.0f, aim_shot_weight = 0.0f, aim_shot_weight_surv = 0.0f;
    // The magazine's bone part, the optics and laser bones, by name.
    str_shared bone_part_clip, bone_optika, bone_laser;
    // The cartridge bones are named by s_bone_format from (bone_patron_prefix, index); the
    // per-cartridge motions by s_anim_format likewise. Only one "%s" then one "%d" make a name.
    str_shared bone_patron_prefix, s_anim_format, s_bone_format;
    // The static-data keys of the weapon items (scopes, silencers) a weapon of the class carries
    // and takes with it into the next level: "weapon_items_spawner" ("att_sdata_key" each).
    u_vector<uint32_t> weapon_items_spawner;
    // What the firearm's first-person model adds, the record's last value; whether it was read.
    magazined_hud_desc hud_desc;
    bool hud_desc_loaded = false;
    static void load_hud_desc(weapon_magazined_section& s, param_reader& r, const render_model* model);
    // The first-person model's bone of each cartridge of the magazine (0xFFFF: none), found again
    // whenever the record is read; past the last there are none.
    static constexpr uint32_t patron_bone_count = 55;
    uint16_t patron_bones[patron_bone_count];
    weapon_magazined_section() {
        for (uint16_t& b : patron_bones)
            b = 0xFFFF;
    }
    // The cartridge's name from a format of one "%s" then one "%d" into a bounded buffer; false
    // for any other format or a name that does not fit.
    static bool cartridge_name(char* out, size_t size, const str_shared& format, const str_shared& prefix,
                               uint32_t index);
    // The cartridge bones looked up on the class's first-person model; a format that makes no
    // names is one content line and no bones.
    static void bind_model(weapon_magazined_section& s, const render_model* model, const char* record);
    // The sound keys in file order and the action each fills.
    static constexpr uint32_t sound_key_count = 14;
    static const char* const sound_keys[sound_key_count];
    static const uint8_t sound_key_actions[sound_key_count];
    static void load(weapon_magazined_section& s, param_reader& r, uint16_t version);
    // The values load reads, in its order, in the newest form ("ammo_class" as its key); the
    // motions, spring and bone ids as their names.
    static void save(const weapon_magazined_section& s, archive_stream& w);
};
// The 64-bit and 32-bit -1 fields of the padonag and ubludok records.
template <int Tag, class Base> struct weapon_wide_section : indexed_section<Tag, Base> {
    int64_t wide = -1;
    int32_t narrow = -1;
    static void load(weapon_wide_section& s, param_reader& r, uint16_t version) {
        indexed_section<Tag, Base>::load(s, r, version);
    }
};
// The sub-block that the pneumatic weapons, the duplet and the uboynicheg carry after their record.
template <uint32_t Indices> struct weapon_sub_block {
    uint32_t cleared[4] = {};
    const void* refs[2] = {nullptr, nullptr};
    int32_t index[Indices];
    weapon_sub_block() {
        for (int32_t& i : index)
            i = -1;
    }
};
// The class values of the weapons that build pressure: the heat the class allows and which of the
// guards A, E, C and D it lets pass outright. Starting values only, as the rest of the section.
struct weapon_pressure_values {
    float heat_max = 0.0f;
    bool guard_pass[4] = {false, false, false, false};
};
template <int Tag, uint32_t Indices>
struct weapon_with_sub_block : indexed_section<Tag, weapon_magazined_section> {
    weapon_sub_block<Indices> sub;
    weapon_pressure_values pressure;
    static void load(weapon_with_sub_block& s, param_reader& r, uint16_t version) {
        indexed_section<Tag, weapon_magazined_section>::load(s, r, version);
    }
};

// The rifles that take golden rounds beside their normal ones: the golden ammunition (its class
// key and the ballistics a golden cartridge copies), its muzzle flame and smoke, the under-barrel
// launcher's exchange and bolt-fixing motions and track, the golden shot sound (action 2) and the
// cartridge textures of both kinds.
struct weapon_5_45_section : indexed_section<1, weapon_magazined_section> {
    uint32_t gold_ammo_key = 0xFFFFFFFFu;
    ammo_params gold_bullet;
    str_shared golden_flame_particles, golden_smoke_particles;
    anim_variant anim_noob_bomb_exchange, anim_noob_bolt_fixing;
    str_shared noob_bomb_exchange_track, noob_shells_reload;
    str_shared golden_bullet_tex, golden_bullet_bump_tex, normal_bullet_tex, normal_bullet_bump_tex;
    static void load(weapon_5_45_section& s, param_reader& r, uint16_t version);
    // The firearm's keys, then these in the order load reads them (the class as its key).
    static void save(const weapon_5_45_section& s, archive_stream& w);
};
// The air tank's keys every pneumatic class reads after the firearm's: the pump's motions, its
// AI sound type and the hiss's full volume, the sounds of actions 19 to 28, then the pressure bands,
// rates and the pause after the pump is lowered.
struct weapon_pneumo_desc {
    static constexpr uint32_t first_sound = 19, sound_count = 10;
    static const char* const sound_keys[sound_count];
    static constexpr uint32_t motion_count = 4;
    static const char* const motion_keys[motion_count];
    enum motion : uint8_t { m_pump_in, m_pump_out, m_pumping, m_pump_idle };
    str_shared event_pumpout_ready;
    str_shared motions[motion_count];
    uint32_t snd_pump_ai_type = 0;
    float snd_ssss_max_volume = 0.0f;
    sound_ref sounds[sound_count];
    float pressure_minimal = 0.0f, pressure_low = 0.0f, pressure_normal = 0.0f, pressure_max = 0.0f;
    float pressure_shot_drop = 0.0f, pressure_overpump_drop = 0.0f, pressure_overpump_boost = 1.0f;
    float pressure_pump_raise = 0.0f;
    uint32_t pump_delay = 0;
    // Read whole from the class's record: without it the class has no pump of its own.
    bool loaded = false;
    // The first-person model's camera tracks of the pump's steps, by state from the pump's coming
    // out to its lowering: in, idle, stroke, out. Read after the firearm's model keys.
    static constexpr uint32_t track_count = 4;
    static const char* const track_keys[track_count];
    str_shared tracks[track_count];
    static void load(weapon_pneumo_desc& d, param_reader& r);
    static void save(const weapon_pneumo_desc& d, archive_stream& w);
    // The camera tracks, each readied as it is read.
    static void load_hud(weapon_pneumo_desc& d, param_reader& r);
    // The strength of a shot fired at pressure p: boosted over-pumped, whole down to "low", then
    // falling on a cube to minimal/low at an empty tank.
    float shot_factor(float p) const;
};
template <int Tag, uint32_t Indices> struct weapon_pneumo_section : weapon_with_sub_block<Tag, Indices> {
    weapon_pneumo_desc pneumo;
    static void load(weapon_pneumo_section& s, param_reader& r, uint16_t version) {
        weapon_with_sub_block<Tag, Indices>::load(s, r, version);
        weapon_pneumo_desc::load(s.pneumo, r);
        // Pumping stops at the tank's top.
        s.pressure.heat_max = s.pneumo.pressure_max;
    }
    static void save(const weapon_pneumo_section& s, archive_stream& w) {
        weapon_magazined_section::save(s, w);
        weapon_pneumo_desc::save(s.pneumo, w);
    }
    static void load_hud_desc(weapon_pneumo_section& s, param_reader& r, const render_model* model) {
        weapon_magazined_section::load_hud_desc(s, r, model);
        weapon_pneumo_desc::load_hud(s.pneumo, r);
    }
};
// The rotary barrels' keys after the tank's: the fire event of the band motions, the speed the
// spin-up ends at, the spin rates, the turn sound, what the holder may do while they turn, the
// holder's slowdown, the spin motion, the air the turning spends, the view's and the shake's
// weights, and the speed bands (ascending "rpm", each with its barrel motion).
struct weapon_gatling_desc {
    struct band {
        str_shared anim;
        float rpm = 0.0f;
    };
    str_shared event_fire;
    float rpm_fire = 0.0f, acceleration = 0.0f, deceleration = 0.0f;
    sound_ref snd_turn;
    bool allow_turn_change = false, allow_turn_crouch = false, allow_turn_sprint = false,
         allow_turn_jump = false;
    float speed_turn = 0.0f, snd_turn_volume = 1.0f;
    str_shared anim_turn;
    float pressure_rotation_drop = 0.0f, spin_sens = 1.0f;
    float track_barrel_spin_modifier = 0.0f, track_barrel_spin_max = 0.0f;
    str_shared bone_part_barrel;
    u_vector<band> bands;
    // The first-person model's shake while the barrels turn: the camera track's variants (named
    // "<base>_<i>"), the milliseconds its weight takes between the two spin weights, and the
    // belt's motion of a shot ("anim_lenta_attack": read and kept with the class, but no shot
    // plays it yet).
    str_shared track_barrel_spin;
    uint32_t track_barrel_spin_count = 0, track_barrel_spin_adjust_time = 0;
    str_shared anim_lenta_attack;
    static void load(weapon_gatling_desc& d, param_reader& r);
    static void save(const weapon_gatling_desc& d, archive_stream& w);
    static void load_hud(weapon_gatling_desc& d, param_reader& r);
    // The first band whose speed is not below rpm; null when every band is slower.
    const band* band_for(float rpm) const;
};
struct weapon_gatling_section : weapon_pneumo_section<8, 3> {
    weapon_gatling_desc gatling;
    static void load(weapon_gatling_section& s, param_reader& r, uint16_t version) {
        weapon_pneumo_section<8, 3>::load(s, r, version);
        weapon_gatling_desc::load(s.gatling, r);
    }
    static void save(const weapon_gatling_section& s, archive_stream& w) {
        weapon_pneumo_section<8, 3>::save(s, w);
        weapon_gatling_desc::save(s.gatling, w);
    }
    static void load_hud_desc(weapon_gatling_section& s, param_reader& r, const render_model* model) {
        weapon_pneumo_section<8, 3>::load_hud_desc(s, r, model);
        weapon_gatling_desc::load_hud(s.gatling, r);
    }
};
// The flamethrower's keys after the barrels': the fuel item its shots use up, the dial's events
// and motion, the burner's particles and loop, and the flame particles by speed.
struct weapon_flamethrower_desc {
    struct band {
        str_shared particles;
        float rpm = 0.0f;
    };
    uint32_t flame_sdata_key = 0;
    str_shared event_down, event_full_up, event_blend_down, anim_mainspring_up;
    str_shared burner_particles;
    sound_ref snd_burner;
    u_vector<band> bands;
    // The first-person model's burner bone, where the burner's and the flame's lights stand: each
    // a colour animation, a range, a brightness multiplying its colour.
    struct light_keys {
        str_shared color_anim;
        float radius = 0.0f, brightness = 1.0f;
        vec4f color{0.0f, 0.0f, 0.0f, 0.0f};
    };
    str_shared bone_burner;
    light_keys burner_light, flame_light;
    static void load(weapon_flamethrower_desc& d, param_reader& r);
    static void save(const weapon_flamethrower_desc& d, archive_stream& w);
    static void load_hud(weapon_flamethrower_desc& d, param_reader& r);
    // The flame of the first band whose speed is not below rpm; null when every band is slower.
    const str_shared* particles_for(float rpm) const;
};
struct weapon_flamethrower_section : indexed_section<9, weapon_gatling_section> {
    weapon_flamethrower_desc flame;
    static void load(weapon_flamethrower_section& s, param_reader& r, uint16_t version) {
        indexed_section<9, weapon_gatling_section>::load(s, r, version);
        weapon_flamethrower_desc::load(s.flame, r);
    }
    static void load_hud_desc(weapon_flamethrower_section& s, param_reader& r, const render_model* model) {
        weapon_gatling_section::load_hud_desc(s, r, model);
        weapon_flamethrower_desc::load_hud(s.flame, r);
    }
    static void save(const weapon_flamethrower_section& s, archive_stream& w) {
        weapon_gatling_section::save(s, w);
        weapon_flamethrower_desc::save(s.flame, w);
    }
};

using dynamite_base_section = indexed_section<220, dynamite_section>;
using weapon_params = weapon_block<no_own_section>;
// The throwing knives' own keys: their flight; the fast throw's motion; the sounds (of the stabs,
// the throw, the melee attack, and the draw, holster and second stab kept unplayed); the motion
// events of the throw, the stab, the attachment's throw and the shown knife; the dispersion and
// slot maximum kept as read; the knife's ammunition block (its game material "knife"); a stab's
// power, impulse and reach; the camera tracks of the wind-up, the throw, a stab and the fast throw;
// the flying knife's particles.
struct dagger_section : indexed_section<221, no_own_section> {
    missile_params missile;
    str_shared anim_fast_attack;
    str_shared snd_draw, snd_holster, snd_attack_0, snd_attack_1, snd_fast, snd_melee_attack;
    str_shared event_throwing_hit, event_melee_hit, event_throw_knife, show_knife;
    float dispersion = 0.0f;
    uint32_t max_in_slot = 0;
    uint32_t ammo_key = 0xFFFFFFFFu;
    ammo_params ammo;
    float melee_power = 0.0f, melee_impulse = 0.0f, melee_distance = 0.0f;
    str_shared track_throw_in, track_throw_out, track_melee, track_fast;
    str_shared fly_parts;
    // The knife in the first-person hand: the bone it stands on, found on the class's model
    // (0xFFFF without one).
    str_shared weapon_knife_bone;
    uint16_t knife_bone = 0xFFFF;
    // Older records name the ammunition class, newer ones store its key.
    static constexpr uint16_t ammo_key_version = 27;
    static void load(dagger_section& s, param_reader& r, uint16_t version);
    // After the weapon's first-person description: the knife's bone.
    static void load_hud_desc(dagger_section& s, param_reader& r, const render_model* model);
    // The same keys in the same order, the class as its key.
    static void save(const dagger_section& s, archive_stream& w);
};
using dagger_params = weapon_block<dagger_section>;
// The machete's own keys: the motion events that strike and start the lunge, the knife and melee
// sounds with their AI types, the motions of the combo, the lunge and the alternative blow, their
// camera tracks, and the three ammunition blocks its strikes fly with (the knife's, the melee
// blow's and the lunge's).
struct macheta_section : indexed_section<222, no_own_section> {
    str_shared event_hit_melee, event_hit_alt, event_hit_fast, event_fast_start;
    uint32_t snd_knife_ai_type = 0, snd_melee_ai_type = 0;
    str_shared snd_attack_knife, snd_attack_melee;
    // The rest, jump, draw and holster motions, the five blows of the combo (states 67 to 71),
    // the lunge and its two ends (72, 74, 73) and the alternative blow, in file order.
    static constexpr uint32_t motion_count = 13;
    static const char* const motion_keys[motion_count];
    enum motion : uint8_t {
        m_idle,
        m_idle_jump,
        m_draw,
        m_holster,
        m_attack_0_0,
        m_attack_0_1,
        m_attack_1_0,
        m_attack_1_1,
        m_attack_2_0,
        m_fast_attack,
        m_out_no,
        m_out_yes,
        m_attack_hand
    };
    str_shared motions[motion_count];
    static constexpr uint32_t track_count = 8;
    static const char* const track_keys[track_count];
    str_shared tracks[track_count]; // the five blows', then the alternative blow's three
    // The alternative blow's track for the variant that played, by its place among the record's
    // variants: the first three have one each, any later one none (track_count).
    static uint32_t hand_track(uint32_t variant);
    enum block : uint8_t { b_knife, b_melee, b_fast, block_count };
    static const char* const block_keys[block_count];
    uint32_t ammo_keys[block_count] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    ammo_params blocks[block_count];
    // Older records name each ammunition class, newer ones store its key.
    static constexpr uint16_t ammo_key_version = 27;
    static void load(macheta_section& s, param_reader& r, uint16_t version);
    // The same keys in the same order, the classes as keys.
    static void save(const macheta_section& s, archive_stream& w);
};
using macheta_params = weapon_block<macheta_section>;
using dynamite_params = weapon_block<indexed_section<223, dynamite_base_section>>;
using sticky_dynamite_params = weapon_block<indexed_section<224, sticky_dynamite_section>>;
using c4_dynamite_params = weapon_block<indexed_section<225, c4_dynamite_section>>;
using weapon_magazined_params = weapon_block<weapon_magazined_section>;
using weapon_5_45_params = weapon_block<weapon_5_45_section>;
// The scoped rifles on the golden rounds' keys alone (the VSV, the SAIGA and the 2012).
using weapon_scoped_params = weapon_block<indexed_section<2, weapon_5_45_section>>;
// The AK's keys after the golden rounds': the motion event that wipes the player's gas mask.
struct weapon_ak_74_section : indexed_section<3, weapon_5_45_section> {
    str_shared mask_clear;
    static void load(weapon_ak_74_section& s, param_reader& r, uint16_t version);
    static void save(const weapon_ak_74_section& s, archive_stream& w);
};
using weapon_ak_74_params = weapon_block<weapon_ak_74_section>;
// The overheating rifle's keys after the golden rounds': the heat range and its rates, the
// breakdown's motion and sounds (actions 19 to 21: the breakdown, the crack of a pull while
// overheated, the steam's hiss), the mechanism's poses, the steam's effect, the motion of a
// reload that changes the kind of rounds and the stripper clip's motions; on the first-person
// description the breakdown's and the quick reload's tracks and the steam valve's bone.
struct weapon_ubludok_desc {
    static constexpr uint32_t first_sound = 19, sound_count = 3;
    static const char* const sound_keys[sound_count];
    static constexpr uint32_t oboyma_motions = 3;
    float min_heating = 0.0f, max_heating = 0.0f, heating_speed = 0.0f, cooling_speed = 0.0f;
    anim_variant anim_oblom, anim_quick_reload;
    uint32_t snd_oblom_ai_type = 0;
    sound_ref sounds[sound_count];
    float snd_steam_max_volume = 0.0f;
    str_shared bone_part_mech, anim_mech_up, anim_mech_down, anim_empty, anim_mech_oblom;
    str_shared anim_quick_reload_motion, anim_mech_reload, steam_particles;
    anim_variant anim_reload_special;
    str_shared anim_oboyma_reload_prefix;
    str_shared oblom_camera_track, reload_quick_camera_track, bone_klapan;
    // The heat keys were read whole: without them the class neither heats nor breaks down.
    bool loaded = false;
    // The heat normalised into 0..1 over the class's range (0 for an empty range).
    float heat_of(float temperature) const;
    static void load(weapon_ubludok_desc& d, param_reader& r);
    static void save(const weapon_ubludok_desc& d, archive_stream& w);
    static void load_hud(weapon_ubludok_desc& d, param_reader& r);
    static void save_hud(const weapon_ubludok_desc& d, archive_stream& w);
};
struct weapon_ubludok_section : weapon_wide_section<3, indexed_section<4, weapon_5_45_section>> {
    weapon_ubludok_desc heat;
    static void load(weapon_ubludok_section& s, param_reader& r, uint16_t version) {
        weapon_wide_section<3, indexed_section<4, weapon_5_45_section>>::load(s, r, version);
        weapon_ubludok_desc::load(s.heat, r);
    }
    static void save(const weapon_ubludok_section& s, archive_stream& w) {
        weapon_5_45_section::save(s, w);
        weapon_ubludok_desc::save(s.heat, w);
    }
    static void load_hud_desc(weapon_ubludok_section& s, param_reader& r, const render_model* model) {
        weapon_magazined_section::load_hud_desc(s, r, model);
        weapon_ubludok_desc::load_hud(s.heat, r);
    }
};
using weapon_ubludok_params = weapon_block<weapon_ubludok_section>;
// The open-bolt rifle's keys after the golden rounds': the motion event at which the bolt returns
// or stays open and the reload from empty's motion; on the first-person description the bolt's
// bone part, its closing and returning motions, the two reload motions and the track of the
// reload from empty.
struct weapon_padonag_section : weapon_wide_section<5, weapon_5_45_section> {
    str_shared lock_return;
    anim_variant anim_reload_empty;
    str_shared bone_part_lock, anim_zatvor_in, anim_zatvor_out, hud_reload_empty, hud_reload;
    str_shared reload_empty_track;
    static void load(weapon_padonag_section& s, param_reader& r, uint16_t version);
    static void save(const weapon_padonag_section& s, archive_stream& w);
    static void load_hud_desc(weapon_padonag_section& s, param_reader& r, const render_model* model);
};
using weapon_padonag_params = weapon_block<weapon_padonag_section>;
// The bolt-lock rifle's keys after the golden rounds': the lock's motions after an unaimed and an
// aimed shot and their camera tracks, the motion event that refreshes the cartridges during the
// lock, and whether the class locks after its shots at all.
struct weapon_ventil_section : indexed_section<6, weapon_5_45_section> {
    anim_variant anim_lock_shoot, anim_lock_aim_shoot;
    str_shared lock_shoot_track, lock_aim_shoot_track, event_fire;
    bool need_lock = false;
    static void load(weapon_ventil_section& s, param_reader& r, uint16_t version);
    static void save(const weapon_ventil_section& s, archive_stream& w);
};
using weapon_ventil_params = weapon_block<weapon_ventil_section>;
// The dynamite launcher's own keys after the firearm's: the launcher block (the sticks' speed, the
// fuse when none is set, the classes of dynamite it throws by ammunition type, the contact
// delay), the event that lets a stick go, the load and close motions, and the prefixes of its
// three clip motions, muzzle bones and clip rest poses. Its clip and stick display are built for
// three sticks: a larger capacity is cut to three.
struct weapon_medved_section : indexed_section<7, indexed_section<17, weapon_magazined_section>> {
    static constexpr uint32_t sticks = 3;
    float throw_speed = 0.0f;
    uint32_t explosion_delay = 0;
    bool auto_switch_ammo = false;
    u_vector<str_shared> ammo_classes;
    uint32_t collision_exp_delay = 0;
    str_shared event_fire_dynamite, anim_reload_dynamite, anim_reload_out, anim_holster_reload;
    str_shared anim_clip_prefix, bone_dulo_prefix, anim_oboyma_idle_prefix;
    static void load(weapon_medved_section& s, param_reader& r, uint16_t version);
    // The firearm's keys, then the launcher's in the order load reads them.
    static void save(const weapon_medved_section& s, archive_stream& w);
};
using weapon_medved_params = weapon_block<weapon_medved_section>;
using weapon_gatling_params = weapon_block<weapon_gatling_section>;
using weapon_flamethrower_params = weapon_block<weapon_flamethrower_section>;
// The burst-fire rifle's own keys after the firearm's: the aimed burst's motion variants, the
// kept mode switches, the burst's length, rate and sound (action 19), its end's motion variants
// and the camera track the end plays.
struct weapon_abzac_section : indexed_section<10, weapon_magazined_section> {
    weapon_pressure_values pressure;
    firing_record loading_record; // what the ABZAC fires by while it loads
    str_shared shot_attack_meh, anim_return_to_normal, ugly_out_track;
    bool one_shot_mode = false, allow_alt_change = false, allow_alt_crouch = false;
    bool allow_alt_sprint = false, allow_alt_jump = false;
    uint8_t ugly_fire_count = 0;
    // Kept as the seconds between two shots of the burst (0: one shot a frame).
    float ugly_interval = 0.0f;
    sound_ref ugly_sound;
    static void load(weapon_abzac_section& s, param_reader& r, uint16_t version);
    // The firearm's keys, then the burst's in the order load reads them (the interval as a rate).
    static void save(const weapon_abzac_section& s, archive_stream& w);
};
using weapon_abzac_params = weapon_block<weapon_abzac_section>;
// The aimed-reload shotgun's keys after the firearm's: the striker's bone part, the motion of the
// reload while aiming and the striker's motion after every shot and dry click; on the first-person
// description the aimed reload's camera track.
struct weapon_ashot_section : indexed_section<11, weapon_magazined_section> {
    str_shared bone_part_boyek;
    anim_variant anim_aim_reload;
    str_shared ashot_attack_empty;
    str_shared reload_aim_track;
    static void load(weapon_ashot_section& s, param_reader& r, uint16_t version);
    static void save(const weapon_ashot_section& s, archive_stream& w);
    static void load_hud_desc(weapon_ashot_section& s, param_reader& r, const render_model* model);
};
using weapon_ashot_params = weapon_block<weapon_ashot_section>;
// The revolver's own keys after the firearm's: the hammer motion whose event fires the shot, the
// chambers' live and spent cartridge bones and the cylinder's rest pose per chamber. One bit per
// chamber is kept in a byte and the model has six of each bone: a larger capacity is cut to six.
struct weapon_revolver_section : indexed_section<12, weapon_magazined_section> {
    static constexpr uint32_t chamber_count = 6;
    str_shared event_fire, anim_blank_fire, bone_part_boyek, anim_idle_boyek, anim_attack_boyek;
    str_shared chamber_patron_prefix, bone_gilza_prefix, anim_oboyma_idle_prefix;
    float npc_fire_delay = 0.0f;
    // Found on the first-person model (0xFFFF: the model has no such bone or motion).
    uint16_t live_bones[chamber_count], case_bones[chamber_count], drum_poses[chamber_count];
    weapon_revolver_section() {
        for (uint32_t i = 0; i < chamber_count; ++i)
            live_bones[i] = case_bones[i] = drum_poses[i] = 0xFFFF;
    }
    static void load(weapon_revolver_section& s, param_reader& r, uint16_t version);
    static void bind_model(weapon_revolver_section& s, const render_model* model, const char* record);
    // The firearm's keys, then the revolver's in the order load reads them.
    static void save(const weapon_revolver_section& s, archive_stream& w);
};
using weapon_revolver_params = weapon_block<weapon_revolver_section>;
using weapon_tihar_params = weapon_block<weapon_pneumo_section<13, 3>>;
// The double-barrel shotgun's own keys after the firearm's: the motion events that load and fire
// its barrels, the barrel-by-barrel reload's motions, the double tap's two motions and the sounds
// of actions 21, 22, 23, 19 and 20; after the first-person description, its model's parts,
// hammer motions, camera tracks, barrel smoke and the bones of the four shell positions (left,
// right, left upper, right upper). There are four positions: a larger capacity is cut to four.
struct weapon_duplet_section : weapon_with_sub_block<14, 1> {
    static constexpr uint32_t positions = 4;
    enum event : uint8_t {
        ev_reload_shell_left,
        ev_reload_shell_right,
        ev_reload_shell_dbl,
        ev_appear_shell_right,
        ev_attack_boy_left,
        ev_attack_boy_right,
        ev_attack_boy_dbl,
        ev_boy_reload,
        event_count
    };
    static const char* const event_keys[event_count];
    str_shared events[event_count];
    // Its own motions, apart from the firearm's (which keep their names).
    enum own_motion : uint8_t {
        m_reload_left,
        m_reload_right,
        m_reload_end,
        m_reload_double,
        m_doubletap,
        m_doubletap_wick,
        own_motion_count
    };
    static const char* const own_motion_keys[own_motion_count];
    str_shared own_motions[own_motion_count];
    static constexpr uint32_t sound_key_count = 5;
    static const char* const sound_keys[sound_key_count];
    static const uint8_t sound_key_actions[sound_key_count];
    sound_ref sounds[sound_key_count];
    // The sound of an action of the class's own (19 to 23), null for any other.
    const sound_ref* own_sound(uint32_t action) const {
        for (uint32_t i = 0; i < sound_key_count; ++i)
            if (sound_key_actions[i] == action) return &sounds[i];
        return nullptr;
    }
    // The first-person model's keys.
    str_shared bone_part_patron_left, bone_part_patron_right, bone_part_boy_left, bone_part_boy_right;
    enum hud_motion : uint8_t {
        h_draw,
        h_idle,
        h_idle_patron,
        h_attack_boy_left,
        h_attack_boy_right,
        h_attack_boy_dbl,
        h_boy_idle_left,
        h_boy_idle_right,
        hud_motion_count
    };
    static const char* const hud_motion_keys[hud_motion_count];
    str_shared hud_motions[hud_motion_count];
    static constexpr uint32_t track_count = 7;
    static const char* const track_keys[track_count];
    str_shared tracks[track_count];
    str_shared particles_smoke;
    static const char* const patron_bone_keys[positions];
    static const char* const shell_bone_keys[positions];
    str_shared patron_bone_names[positions], shell_bone_names[positions];
    // Found on the first-person model (0xFFFF: the model has no such bone).
    uint16_t patron_bone_ids[positions], shell_bone_ids[positions];
    bool duplet_hud_loaded = false;
    weapon_duplet_section() {
        for (uint32_t i = 0; i < positions; ++i)
            patron_bone_ids[i] = shell_bone_ids[i] = 0xFFFF;
    }
    static void load(weapon_duplet_section& s, param_reader& r, uint16_t version);
    static void load_hud_desc(weapon_duplet_section& s, param_reader& r, const render_model* model);
    // The firearm's keys and the class's, in the order load reads them; the model's keys apart, as
    // the record holds them after the first-person description.
    static void save(const weapon_duplet_section& s, archive_stream& w);
    static void save_hud(const weapon_duplet_section& s, archive_stream& w);
};
using weapon_duplet_params = weapon_block<weapon_duplet_section>;
// The electric weapon's keys after the tank's: the fatality strike (its event, reach, cost,
// motion and sound), then how far a shot lowers the charge past its ceiling, the charge recovered
// a second, the weakest share of a shot's power and the charging sound.
struct weapon_hellbreath_desc {
    str_shared event_fatality;
    float fatality_distance = 0.0f, fatality_pressure_drop = 0.0f;
    str_shared anim_fatality;
    sound_ref snd_fatality;
    uint32_t snd_fatality_ai_type = 0;
    float shot_overdrop = 1.0f, after_shot_increase = 0.0f, min_pover_coeff = 0.0f;
    sound_ref snd_charging;
    static void load(weapon_hellbreath_desc& d, param_reader& r);
    static void save(const weapon_hellbreath_desc& d, archive_stream& w);
};
struct weapon_hellbreath_section : weapon_pneumo_section<15, 3> {
    weapon_hellbreath_desc hellbreath;
    static void load(weapon_hellbreath_section& s, param_reader& r, uint16_t version) {
        weapon_pneumo_section<15, 3>::load(s, r, version);
        weapon_hellbreath_desc::load(s.hellbreath, r);
    }
    static void save(const weapon_hellbreath_section& s, archive_stream& w) {
        weapon_pneumo_section<15, 3>::save(s, w);
        weapon_hellbreath_desc::save(s.hellbreath, w);
    }
};
using weapon_hellbreath_params = weapon_block<weapon_hellbreath_section>;
// The crossbow's keys after the tank's: the motion event that lets the arrow go, a pump factor
// kept as read, the reload's end motion and the prefixes of the clip's motions and rest poses.
// The clip's display is built for eight arrows: a larger capacity is cut to eight.
struct weapon_helsing_section : weapon_pneumo_section<16, 3> {
    static constexpr uint32_t clip_size = 8;
    str_shared event_fire_arrow;
    float over_pump_koef = 0.0f;
    str_shared anim_reload_out, anim_clip_prefix, anim_oboyma_idle_prefix;
    static void load(weapon_helsing_section& s, param_reader& r, uint16_t version);
    static void save(const weapon_helsing_section& s, archive_stream& w);
};
using weapon_helsing_params = weapon_block<weapon_helsing_section>;
// The drum-fed shotgun's own keys after the firearm's: the reload chain's motions, the shell
// motion's variants (variant i fills chamber i), the events that load a shell and turn the drum,
// the moving cartridges' bones, the drum's and mechanism's parts and motions. The chain is built
// for a six-chamber drum: a larger capacity is cut to six.
struct weapon_uboynicheg_section : weapon_with_sub_block<18, 2> {
    static constexpr uint32_t chambers = 6;
    enum motion : uint8_t {
        m_left_in,
        m_right_in,
        m_right_to_left,
        m_left_out,
        m_right_out,
        m_fast,
        m_shoot_empty,
        m_shell,
        motion_count
    };
    static const char* const motion_keys[motion_count];
    str_shared motions[motion_count];
    str_shared event_reload_shell, event_rotate_baraban;
    str_shared bone_patron_shoot, bone_patron_reload, bone_part_baraban, bone_part_patron_shoot;
    str_shared bone_part_mehanism, anim_mehanism_shoot;
    str_shared anim_baraban_shoot_prefix, anim_patron_shoot_prefix, anim_oboyma_idle_prefix;
    static void load(weapon_uboynicheg_section& s, param_reader& r, uint16_t version);
    // The firearm's keys, then the drum's in the order load reads them.
    static void save(const weapon_uboynicheg_section& s, archive_stream& w);
};
using weapon_uboynicheg_params = weapon_block<weapon_uboynicheg_section>;
