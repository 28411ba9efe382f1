/*
 * Reads and writes the class records of inventory items: weapons and their add-ons, ammunition,
 * blades, worn devices and medical items. Many field lists are stated once in a template over the
 * archive type, so a param_reader loads and an archive_stream saves through the same sequence of
 * keys. A derived section's load runs its base's load first and then takes its own keys, which
 * fixes the order within the record. Loading also repairs values that later code cannot use, looks
 * up sounds and precaches camera tracks. Bone and motion names become skeleton indices in a
 * separate step, bind_model or load_hud_desc, once a model is at hand.
 */
#include "game/items/item_params.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "game/game_ui.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "game/level/game_mtl_library.h"
#include "game/session/camera/camera_manager.h"
#include "sound/manager/sound_manager.h"
#include "game/object/param_reader.h"

// Takes a sprite only where a UI is installed. Without one nothing is assigned here, so the
// destructor and every user rely on sprite's own default and have to test it first.
item_icon::item_icon() {
    if (game_ui* ui = game_ui_installed()) sprite = ui->create_sprite();
}

// Asks for the UI again instead of keeping the pointer from construction, because the UI can be
// gone by the time an icon dies. In that case the sprite pointer is just dropped; there is nobody
// left to return it to.
item_icon::~item_icon() {
    game_ui* ui = game_ui_installed();
    if (sprite && ui) ui->destroy_sprite(sprite);
    sprite = nullptr;
}

// Steps back from the embedded entity member to the record that contains it. The caller has to
// know that p is the entity part of an inventory_item_params: nothing here can check it, and for
// any other uobject_params the result points at unrelated memory.
inventory_item_params* inventory_item_params::from_entity_section(uobject_params* p) {
    // The entity section sits at a fixed place behind the leading part.
    return reinterpret_cast<inventory_item_params*>(reinterpret_cast<char*>(p) -
                                                    offsetof(inventory_item_params, entity));
}

// Fillers for the key tables below. The number of empty strings follows the array lengths of
// item_slot_keys, so a change of those lengths has to be made here as well; both macros are
// undefined after the last table.
#define NO_CAPTIONS_6                                                                                        \
    { "", "", "", "", "", "" }
#define NO_KEYS_5                                                                                            \
    { "", "", "", "", "" }
// The tables are initialised by position: integer keys, float keys, the captions of each, then the
// extra dynamic keys. Entry i of a key array names the value that load_slots puts in element i, so
// "p3_u32" fills u32_params[2]. Inserting a name in the middle would shift every later value to
// another parameter.
const item_slot_keys default_item_slot_keys = {
    {"p1_u32", "p2_u32", "p3_u32", "p4_u32", "p5_u32", "p6_u32"},
    {"p1_fp32", "p2_fp32", "p3_fp32", "p4_fp32", "p5_fp32", "p6_fp32"},
    NO_CAPTIONS_6,
    NO_CAPTIONS_6,
    NO_KEYS_5,
    "",
    NO_KEYS_5,
};
// For weapons the first three integer slots carry names of their own: "ammo_loaded" fills
// u32_params[0], "ammo_balance" u32_params[1] and "ammunition" u32_params[2]. The captions stand
// at the same indices as their keys, and the slots without a meaning of their own keep the generic
// names and an empty caption.
const item_slot_keys weapon_item_slot_keys = {
    {"ammo_loaded", "ammo_balance", "ammunition", "p4_u32", "p5_u32", "p6_u32"},
    {"p1_fp32", "p2_fp32", "p3_fp32", "p4_fp32", "p5_fp32", "p6_fp32"},
    {"Weapon\\Ammo Loaded", "Weapon\\Ammo Balance", "Weapon\\Ammunition", "", "", ""},
    NO_CAPTIONS_6,
    NO_KEYS_5,
    "",
    NO_KEYS_5,
};
// "LAST_STATE" is the one dynamic key in capitals without the underscore; "vs_effect" has no
// caption.
const item_slot_keys gasmask_item_slot_keys = {
    {"p1_u32", "p2_u32", "p3_u32", "p4_u32", "p5_u32", "p6_u32"},
    {"current_time", "total_time", "hit_force", "vs_effect", "p5_fp32", "p6_fp32"},
    NO_CAPTIONS_6,
    {"Gas-Mask\\Current time", "Gas-Mask\\Total time", "Gas-Mask\\Hit Force", "", "", ""},
    {"LAST_STATE", "", "", "", ""},
    "_take_off_timemark",
    NO_KEYS_5,
};
// Only the first integer slot is renamed here, so the ampoule count lives in u32_params[0].
// "_used_amp" stands second in its group, not first; the empty string before it holds the place.
const item_slot_keys medkit_item_slot_keys = {
    {"ampulas_num", "p2_u32", "p3_u32", "p4_u32", "p5_u32", "p6_u32"},
    {"p1_fp32", "p2_fp32", "p3_fp32", "p4_fp32", "p5_fp32", "p6_fp32"},
    {"Medkit\\Ampulas", "", "", "", "", ""},
    NO_CAPTIONS_6,
    {"", "_used_amp", "", "", ""},
    "",
    NO_KEYS_5,
};
// The twelve slot keys are the generic ones, the same as in the default table. The charger differs
// only by "_voltage" in the last group.
const item_slot_keys charger_item_slot_keys = {
    {"p1_u32", "p2_u32", "p3_u32", "p4_u32", "p5_u32", "p6_u32"},
    {"p1_fp32", "p2_fp32", "p3_fp32", "p4_fp32", "p5_fp32", "p6_fp32"},
    NO_CAPTIONS_6,
    NO_CAPTIONS_6,
    NO_KEYS_5,
    "",
    {"_voltage", "", "", "", ""},
};
#undef NO_CAPTIONS_6
#undef NO_KEYS_5

// Fills the twelve generic parameters of an item from the keys of its class's table. The same
// storage serves every class; the table alone decides under which name a slot is looked up, so it
// has to be the table that matches the item's class.
void inventory_item_section::load_slots(inventory_item_section& s, param_reader& r,
                                        const item_slot_keys& keys) {
    // The floats are read before the integers, although the tables list the integer keys first.
    for (int i = 0; i < 6; ++i)
        r.read_fp32_at(keys.fp32_keys[i], s.fp32_params[i]);
    for (int i = 0; i < 6; ++i)
        r.read_u32_at(keys.u32_keys[i], s.u32_params[i]);
}

namespace {

// Carries the block that opens a full record, in both directions. io answers whether the key was
// handled, and the "&& !w" tests build on that: a derived value is recomputed only after a
// successful read, so a missing key leaves the earlier value, and a writer does not clamp or
// recompute the section it was given.
template <class A> void io_slot_block(A& ar, inventory_item_params& b) {
    const bool w = io_is_writer(ar);
    inventory_item_section& s = b.item;
    {
        // The braces end the life of the section object after its two keys. What follows is
        // addressed to the outer archive again.
        auto slot = io_section(ar, 0, "slot");
        // The full record holds the slot in 32 bits while the section keeps a byte, so the value
        // passes through a wide local and its low byte is stored: 3 stays 3, and 259 would become
        // 3 as well. The older form read in load_block keeps this value as a byte.
        uint32_t wide = s.slot;
        if (io(slot, "slot", wide) && !w) s.slot = uint8_t(wide);
        io(slot, "priority", s.priority);
    }
    io(ar, "control_inertion_factor", b.lead.control_inertion_factor);
    io(ar, "speed_coef", s.speed_coef);
    io(ar, "sens_coef", s.sens_coef);
    // Both transition times are cut to 10000 when read, so a record's 15000 becomes 10000. The
    // limit belongs to reading alone; the writer passes on whatever the section holds.
    if (io(ar, "sprint2run_time", s.sprint2run_time) && !w && s.sprint2run_time > 10000u)
        s.sprint2run_time = 10000u;
    if (io(ar, "run2sprint_time", s.run2sprint_time) && !w && s.run2sprint_time > 10000u)
        s.run2sprint_time = 10000u;
    // Read past: every class aims with the same two values.
    float convergence = s.convergence, aimed = s.aimed_convergence;
    io(ar, "convergence", convergence);
    io(ar, "aimed_convergence", aimed);
    s.convergence = inventory_item_section::fixed_convergence;
    s.aimed_convergence = inventory_item_section::fixed_aimed_convergence;
    io(ar, "flags", io_flags(s.flags));
    // The share of a slot one item takes, made slightly smaller than 1/n so that n items stay
    // under a whole despite float rounding. For a maximum of 4 it is 0.25 - 0.001 = 0.249: four
    // items sum to 0.996 and a fifth would pass 1. load_block repeats this formula for older
    // records, so the two must change together.
    if (io(ar, "slot_max_num", s.slot_max_num) && !w) s.slot_fraction = 1.0f / float(s.slot_max_num) - 0.001f;
    io(ar, "animation_slot", s.animation_slot);
    io(ar, "keepsakes_count", s.keepsakes_count);
    io(ar, "attach_hud_loc", io_tagged(archive_string_kind::locator_str, s.attach_hud_loc));
    io(ar, "active_holder_attp", s.active_holder_attp);
    io(ar, "holder_attp", s.holder_attp);
    io(ar, "holder_attp1", s.holder_attp1);
    io(ar, "holder_attp2", s.holder_attp2);
    io(ar, "active_item_attp", s.active_item_attp);
    io(ar, "item_attp", s.item_attp);
}

// Kept apart from io_full_record because not every item record continues with it: ammo_item_params
// calls it after the common part, through load_description and save_description.
template <class A> void io_description(A& ar, inventory_item_section& s) {
    io(ar, "id", s.id);
    io(ar, "font_pos", s.font_pos);
    io(ar, "description", io_tagged(archive_string_kind::choose, s.description));
    io(ar, "long_description", io_tagged(archive_string_kind::choose, s.long_description));
    io(ar, "base_scale", s.base_scale);
    io(ar, "base_offset", s.base_offset);
}

template <class A> void io_item_keys(A& ar, inventory_item_section& s) {
    const bool w = io_is_writer(ar);
    io(ar, "hr_class", io_tagged(archive_string_kind::choose, s.hr_class));
    io(ar, "using_action", s.using_action);
    io(ar, "using_action_replace", s.using_action_replace);
    io(ar, "take_impulse", s.take_impulse);
    // An empty name leaves the take silent.
    str_shared sound = w ? s.pickup_sound.name : str_shared();
    // The sound is replaced only when the key was read. The old reference is released before the
    // lookup, so a record with an empty name drops the sound the section had, while a failed read
    // leaves it in place.
    if (io(ar, "take_sound", io_tagged(archive_string_kind::sound, sound)) && !w) {
        s.pickup_sound.release();
        if (!sound.empty()) sound_find(s.pickup_sound, sound);
    }
    // The record stores a boolean and the section a byte. The local converts between them and
    // brings the byte to exactly 0 or 1 on reading; on writing, any nonzero byte counts as true.
    bool child = s.can_be_taken_as_child != 0;
    if (io(ar, "can_be_taken_as_child", child) && !w) s.can_be_taken_as_child = child ? 1 : 0;
}

// The order of the three parts is the layout of the full record: slot block, entity fields, item
// keys. load_block and save_block both come through here, which keeps the reader and the writer
// from drifting apart.
template <class A> void io_full_record(A& ar, inventory_item_params& b) {
    io_slot_block(ar, b);
    b.entity.io_fields(ar);
    io_item_keys(ar, b.item);
}

template <class A> void io_ammo_tail(A& ar, ammo_item_params& b) {
    const bool w = io_is_writer(ar);
    int32_t size = b.box_size;
    // Stored as a signed 32-bit number but kept in 16 bits. The mask makes the narrowing explicit:
    // 30 stays 30, 65537 becomes 1 and -1 becomes 65535.
    if (io(ar, "box_size", size) && !w) b.box_size = uint16_t(uint32_t(size) & 0xFFFFu);
    io(ar, "balanced", b.balanced);
    io(ar, "cost", b.cost);
    io(ar, "magazine", b.magazine);
    io(ar, "cost_sell", b.cost_sell);
    io(ar, "magazine_sell", b.magazine_sell);
    io(ar, "weight", b.weight);
}

} // namespace

void inventory_item_params::load_slot_block(inventory_item_params& b, param_reader& r) {
    io_slot_block(r, b);
}
void inventory_item_params::save_slot_block(const inventory_item_params& b, archive_stream& w) {
    io_slot_block(w, const_cast<inventory_item_params&>(b));
}
void inventory_item_params::load_description(inventory_item_section& s, param_reader& r) {
    io_description(r, s);
}
void inventory_item_params::save_description(const inventory_item_section& s, archive_stream& w) {
    // The cast is there because the shared template takes a mutable section for both directions.
    // io_description itself assigns nothing; it only hands the fields to io.
    io_description(w, const_cast<inventory_item_section&>(s));
}

// Writes the full form and takes no version. What it produces therefore has to be read back with a
// version of at least full_record_version, or load_block would take it for the older layout.
void inventory_item_params::save_block(const inventory_item_params& b, archive_stream& w) {
    io_full_record(w, const_cast<inventory_item_params&>(b));
}

// Reads the part common to all items, in one of two layouts chosen by the record's version. The
// keys table matters only for the older one: the full form returns before load_slots, so the
// generic parameters are left untouched there.
void inventory_item_params::load_block(inventory_item_params& b, param_reader& r, uint16_t version,
                                       const item_slot_keys& keys) {
    if (version >= inventory_item_section::full_record_version) {
        io_full_record(r, b);
        return;
    }
    // The older layout starts with the entity fields, while the full form puts the slot block
    // before them. The slot section of this layout holds the inertia factor first and then, in
    // some records, the inventory values.
    b.entity.load(r);
    param_reader slot = r.section("slot");
    slot.read_fp32("control_inertion_factor", b.lead.control_inertion_factor);
    // Where the inventory keeps the item. Keyed records name these values; a record written
    // before them keeps the defaults.
    archive_stream* a = slot.archive();
    // The optional values can be told only by peeking at the next key, so the archive must be
    // keyed and the reader of the section still good before the question is asked. If any test
    // fails, the whole group is skipped and nothing is consumed.
    if (a && slot.ok() && (a->flags() & archive_stream::flag_keyed) && a->next_key_is(0, "slot")) {
        slot.read_u8("slot", b.item.slot);
        slot.read_u8("priority", b.item.priority);
        // Derived exactly as in io_slot_block, with the same small margin, so an item takes the
        // same share of its slot whichever layout its record has.
        if (slot.read_u32("slot_max_num", b.item.slot_max_num))
            b.item.slot_fraction = 1.0f / float(b.item.slot_max_num) - 0.001f;
        slot.read_u32("keepsakes_count", b.item.keepsakes_count);
        // The class flags, where a record gives them (the shop's goods say they sell).
        if (a->next_key_is(0, "flags")) slot.read_u8("flags", b.item.flags);
        // The key of the class's record in the game's item table, which prices it in trade.
        if (a->next_key_is(0, "id")) slot.read_u32("id", b.item.id);
    }
    // Still read from the outer reader r: the section above had its own reader, and the generic
    // parameters lie beside that section, not in it.
    inventory_item_section::load_slots(b.item, r, keys);
}

// Loads a round's record on top of the common item part. Older records have just a cost after that
// part; newer ones continue with the description, the bullet block and the tail of trade values,
// in the order save_block writes them.
void ammo_item_params::load_block(ammo_item_params& b, param_reader& r, uint16_t version) {
    inventory_item_params::load_block(b, r, version);
    if (version < inventory_item_section::full_record_version) {
        // In the older layout the function ends here, so the box size, the magazine values, the
        // weight and the bullet block keep what the section held before.
        r.read_u32("cost", b.cost);
        return;
    }
    inventory_item_params::load_description(b.item, r);
    b.block.load(r, g_game_mtl_library);
    io_ammo_tail(r, b);
}

// Mirrors the newer branch of load_block step by step: common part, description, bullet block,
// tail. A key added to one side has to be added at the same place on the other, unless it goes
// into one of the shared templates.
void ammo_item_params::save_block(const ammo_item_params& b, archive_stream& w) {
    inventory_item_params::save_block(b, w);
    inventory_item_params::save_description(b.item, w);
    b.block.save(w, g_game_mtl_library);
    io_ammo_tail(w, const_cast<ammo_item_params&>(b));
}

namespace {

// A class sound stored by name: found when read (an empty name gives none).
template <class A> bool io_sound_key(A& ar, const char* key, sound_ref& field) {
    // The writer stores the name the sound was found by; the reader starts from an empty name and
    // puts a reference in the field only after the key was read. The answer tells whether the key
    // was handled, not whether a sound of that name exists.
    str_shared name = io_is_writer(ar) ? field.name : str_shared();
    if (!io(ar, key, io_tagged(archive_string_kind::sound, name))) return false;
    if (io_is_writer(ar)) return true;
    // Released only now, after the read succeeded, so a missing key leaves the earlier sound
    // usable.
    field.release();
    if (!name.empty()) sound_find(field, name);
    return true;
}

// A name the reader takes tagged or plain (older records kept it plain); the writer tags it.
template <class A>
bool io_tagged_or_plain(A& ar, const char* key, archive_string_kind kind, str_shared& field) {
    // The choice is made at compile time. The branch that does not apply is not instantiated, so
    // the writer's type needs no read_tagged_or_stringz and the reader does not go through the
    // stricter io path.
    if constexpr (std::is_same_v<A, param_reader>)
        return ar.read_tagged_or_stringz(key, kind, field);
    else
        return io(ar, key, io_tagged(kind, field));
}

// A camera track, loaded ahead as it is read.
template <class A> bool io_track(A& ar, const char* key, str_shared& field, bool plain_too = true) {
    // With plain_too false the name is accepted in its tagged form alone; callers pass that for
    // tracks of records that do not have the plain form. Either way the track is precached only
    // after a successful read and only on the reading side.
    const bool got = plain_too ? io_tagged_or_plain(ar, key, archive_string_kind::camera_track, field)
                               : io(ar, key, io_tagged(archive_string_kind::camera_track, field));
    if (got && !io_is_writer(ar)) camera_manager::precache_track(field);
    return got;
}

// A motion stored by its base name; its variants are found on the model when it binds.
template <class A, class M> bool io_motion_base(A& ar, const char* key, M& motion) {
    // Only the base name goes into the record. The reader builds the motion from it with a null
    // finder, since no model is known yet; the model indices come later, for the magazine weapons
    // in bind_model. A failed read returns before build, so the earlier motion survives.
    if (io_is_writer(ar)) return io(ar, key, motion.base);
    str_shared base;
    if (!io(ar, key, base)) return false;
    motion.build(base, nullptr);
    return true;
}

// An ammunition class: its key from version 27 on (the only form written), before it the class's
// name, whose key is its CRC (`none` for an empty name).
template <class A>
bool io_ammo_key(A& ar, const char* key, uint32_t& field, uint16_t version, uint16_t key_version,
                 uint32_t none) {
    // Only the reader can meet the older form, so the branch does not exist for the writer. The
    // value for an empty name differs by caller: the magazine weapons' main class passes 0, while
    // the golden rounds, the blades and the add-on guns pass 0xFFFFFFFF. Code that tests for "no
    // ammunition" has to use the value of its own class.
    if constexpr (std::is_same_v<A, param_reader>) {
        if (version < key_version) {
            str_shared name;
            if (!ar.read_stringz(key, name)) return false;
            field = name.empty() ? none : crc32(name.c_str(), name.length());
            return true;
        }
    }
    (void)version, (void)key_version, (void)none;
    return io(ar, key, field);
}

// An ammunition block in the section of that name.
template <class A, class B> void io_ammo_block(A& ar, const char* key, B& block) {
    // The two sides are not symmetrical in form: the reader opens a sub-reader on the section,
    // while the writer puts a section header into the same stream and lets the block follow it.
    // The block does not know the class key it belongs to; callers copy that in after reading.
    if constexpr (std::is_same_v<A, param_reader>) {
        param_reader b = ar.section(key);
        block.load(b, g_game_mtl_library);
    } else {
        ar.write_section(0, key);
        block.save(ar, g_game_mtl_library);
    }
}

} // namespace

// Hands the raw archive to the shooter block's own reader, starting at "axis_disp", and precaches
// the camera tracks that block names. The answer of read_block only decides whether the rate of
// fire below is worth checking.
void weapon_section::load_shooter(weapon_section& s, param_reader& r) {
    const bool read = r.read_block("axis_disp", [&s](archive_stream& a) {
        return io_shooter_params(a, s.shooter, g_game_mtl_library,
                                 [](const char* name) { camera_manager::precache_track(str_shared(name)); });
    });
    // Written as a negated comparison so that NaN is reported along with 0 and negative values.
    // The message is all that happens: the value stays as it was read.
    if (read && !(s.shooter.shooting.fire_interval > 0.0f))
        log_printf("# %s: \"rpm\" %g fires no rounds", r.record(), double(s.shooter.shooting.fire_interval));
}

// The record's order of the action sounds. Entry i goes to the action number at the same index in
// sound_key_actions, not to slot i, so the two tables must be edited together.
const char* const weapon_magazined_section::sound_keys[sound_key_count] = {
    "snd_shoot_prefix",   "snd_shoot_echo_prefix",   "snd_shell_drop_prefix", "snd_show_prefix",
    "snd_hide_prefix",    "snd_empty_prefix",        "snd_reload_prefix",     "snd_net_reload_prefix",
    "snd_unload_prefix",  "snd_unload_money_prefix", "snd_fly_by_prefix",     "snd_aim_in_prefix",
    "snd_aim_out_prefix", "snd_deafening_prefix"};
// Action numbers for the prefixes above, by position: the first, "snd_shoot_prefix", goes to 1,
// the eighth, "snd_net_reload_prefix", to 15 and the ninth, "snd_unload_prefix", to 12. Number 2
// is left out on purpose of the layout: the golden-round rifles fill that slot with their own shot
// sound in io_5_45.
const uint8_t weapon_magazined_section::sound_key_actions[sound_key_count] = {1,  3,  4,  5,  6,  7,  8,
                                                                              15, 12, 13, 14, 16, 17, 18};

// The position in this list is the index into the section's motions, and io_magazined picks out
// the reload and the empty reload by the constants m_reload and m_reload_empty. Reordering the
// names would break that match as well as the order of the record.
const char* const weapon_magazined_section::motion_keys[motion_count] = {
    "anim_reload",       "anim_reload_empty",      "anim_shoot", "anim_gc_shoot", "anim_shoot_aim",
    "anim_reload_short", "anim_short_reload_empty"};

// Read in this order into reload_events, index for index.
const char* const weapon_magazined_section::reload_event_keys[reload_event_count] = {"start_mech_reload",
                                                                                     "start_oboyma_reload",
                                                                                     "shells_reload",
                                                                                     "finish_reload",
                                                                                     "bolt",
                                                                                     "bolt_reload",
                                                                                     "clip_in",
                                                                                     "clip_out",
                                                                                     "mech_up"};

// Has to run after the section's HUD visual is set, because the points named in the description
// are bound to that model here. desc_loaded keeps whether the block was read to its end.
void weapon_section::load_desc(weapon_section& s, param_reader& r) {
    s.desc_loaded = r.read_block("ad_scope", [&s](archive_stream& a) {
        return io_weapon_desc(a, s.desc,
                              [](const char* name) { camera_manager::precache_track(str_shared(name)); });
    });
    // A cut record keeps what it read of the points: they are found on the model all the same.
    s.desc.hud.bind(s.hud.visual.hud_visual.get());
    // A pointer into this same section. A memberwise copy of the section would still point at the
    // description of the original, so a copied section needs this line again before its HUD is
    // used.
    s.hud.weapon = &s.desc.hud;
}

namespace {

// The magazine weapons' keys once, for the class loader and the writer.
template <class A> void io_magazined(A& ar, weapon_magazined_section& s, uint16_t version) {
    using S = weapon_magazined_section;
    const bool w = io_is_writer(ar);
    io(ar, "auto_reload", s.auto_reload);
    io(ar, "need_clip_out", s.need_clip_out);
    io(ar, "auto_spawn_ammo", s.auto_spawn_ammo);
    io(ar, "delay_soft_destroy", s.delay_soft_destroy);
    // "ammo_class" occurs twice in a row in the record: first as the key of the ammunition class,
    // then as the name of the section with the bullet's own values. The order of these two calls
    // is what tells them apart.
    io_ammo_key(ar, "ammo_class", s.ammo_key, version, S::ammo_key_version, 0u);
    io_ammo_block(ar, "ammo_class", s.default_bullet);
    // The block read above does not carry its class, so the key is copied in once both are known.
    // The writer needs no copy, as it stores the key from the section itself.
    if (!w) s.default_bullet.ammo_key = s.ammo_key;
    // Must come before the motions. With a value of 0 the record has no "anim_reload_empty" key,
    // and the loop below leaves it out on both the reading and the writing side; reading this
    // count later would put the two out of step.
    io(ar, "max_bullets_in_burrel", s.max_bullets_in_burrel);
    io(ar, "snd_shoot_ai_type", s.snd_shoot_ai_type);
    io(ar, "snd_reload_ai_type", s.snd_reload_ai_type);
    for (uint32_t i = 0; i < S::sound_key_count; ++i)
        io_sound_key(ar, S::sound_keys[i], s.action_sounds[S::sound_key_actions[i]]);
    io(ar, "track_shot_weight", s.track_shot_weight);
    io(ar, "track_shot_weight_surv", s.track_shot_weight_surv);
    // The motions keep their base names here; bind_model finds their variants on the HUD model.
    for (uint32_t i = 0; i < S::motion_count; ++i)
        if (i != S::m_reload_empty || s.max_bullets_in_burrel != 0)
            io_motion_base(ar, S::motion_keys[i], s.motions[i]);
    // A weapon that chambers no extra round has no empty reload of its own. It gets a copy of the
    // plain reload, so code that picks the motion by index finds a usable one in both cases. This
    // has to follow the loop that reads the plain reload.
    if (!w && s.max_bullets_in_burrel == 0) s.motions[S::m_reload_empty] = s.motions[S::m_reload];
    io(ar, "anim_mainspring_pos", io_tagged(archive_string_kind::animation_str, s.anim_mainspring_name));
    if constexpr (std::is_same_v<A, param_reader>) {
        // Cleared first, so loading a section a second time replaces the list and does not append
        // to it.
        s.left_hand_stuff.clear();
        ar.read_array("left_hand_stuff", "rec_%04d", [&](param_reader& e, uint32_t) {
            // emplace_back gives null once the vector is full. The entry is then read into the
            // throwaway record, which keeps the archive's position right for the next element.
            anim_variants* v = s.left_hand_stuff.emplace_back();
            // Past the vector's room the rest are not kept; the record reads on.
            anim_variants skipped;
            return e.read_block("id", [&](archive_stream& a) { return (v ? *v : skipped).io(a, nullptr); });
        });
        s.weapon_items_spawner.clear();
        ar.read_array("weapon_items_spawner", "rec_%04d", [&](param_reader& e, uint32_t) {
            uint32_t key = 0;
            // Past the vector's room the rest are not kept; the record reads on.
            if (e.read_u32("att_sdata_key", key)) s.weapon_items_spawner.push_back(key);
        });
    } else {
        // The counts go through locals because the array helper is given a variable for the count,
        // not a value. On this side it holds the number of elements to be written.
        uint32_t hands = s.left_hand_stuff.size();
        io_array(ar, 0, "left_hand_stuff", "rec_%04d", hands,
                 [&](archive_stream& e, uint32_t i) { return s.left_hand_stuff[i].io(e, nullptr); });
        uint32_t items = s.weapon_items_spawner.size();
        io_array(ar, 0, "weapon_items_spawner", "rec_%04d", items, [&](archive_stream& e, uint32_t i) {
            io(e, "att_sdata_key", s.weapon_items_spawner[i]);
            return !e.failed();
        });
    }
    io(ar, "mag_size", s.mag_size);
    for (uint32_t i = 0; i < S::reload_event_count; ++i)
        io(ar, S::reload_event_keys[i], s.reload_events[i]);
    io(ar, "hturn_name", s.hturn_name);
    io(ar, "hturn_aim_name", s.hturn_aim_name);
    io(ar, "hturn_lh_name", s.hturn_lh_name);
    io(ar, "reload_special_interval", s.reload_special_interval);
    io(ar, "activate_addon_interval", s.activate_addon_interval);
    io(ar, "shot_weight", s.shot_weight);
    io(ar, "shot_weight_surv", s.shot_weight_surv);
    io(ar, "aim_shot_weight", s.aim_shot_weight);
    io(ar, "aim_shot_weight_surv", s.aim_shot_weight_surv);
    io(ar, "bone_part_clip", io_tagged(archive_string_kind::part_id, s.bone_part_clip));
    io(ar, "bone_patron_prefix", s.bone_patron_prefix);
    io(ar, "bone_optika", io_tagged(archive_string_kind::bone_id, s.bone_optika));
    io(ar, "bone_laser", io_tagged(archive_string_kind::bone_id, s.bone_laser));
    io(ar, "s_anim_format", s.s_anim_format);
    io(ar, "s_bone_format", s.s_bone_format);
}

// The golden-round rifles' own keys after the magazine's.
template <class A> void io_5_45(A& ar, weapon_5_45_section& s, uint16_t version) {
    const bool w = io_is_writer(ar);
    // Here an empty name gives 0xFFFFFFFF, unlike the main ammunition class of the same weapon,
    // for which it gives 0.
    io_ammo_key(ar, "gold_ammo_class", s.gold_ammo_key, version, weapon_magazined_section::ammo_key_version,
                0xFFFFFFFFu);
    io_ammo_block(ar, "gold_ammo_class", s.gold_bullet);
    // As with the main bullet, the block learns its class key only after both have been read.
    if (!w) s.gold_bullet.ammo_key = s.gold_ammo_key;
    io(ar, "golden_flame_particles", io_tagged(archive_string_kind::particles, s.golden_flame_particles));
    io(ar, "golden_smoke_particles", io_tagged(archive_string_kind::particles, s.golden_smoke_particles));
    io_motion_base(ar, "anim_noob_bomb_exchange", s.anim_noob_bomb_exchange);
    io_track(ar, "noob_bomb_exchange_track", s.noob_bomb_exchange_track);
    io_motion_base(ar, "anim_noob_bolt_fixing", s.anim_noob_bolt_fixing);
    io(ar, "noob_shells_reload", s.noob_shells_reload);
    // Slot 2 of the action sounds is the one that weapon_magazined_section::sound_key_actions
    // skips, so this shot sound overwrites none of those read by the base.
    io_sound_key(ar, "snd_golden_shoot_prefix", s.action_sounds[2]);
    io(ar, "golden_bullet_tex", io_tagged(archive_string_kind::texture, s.golden_bullet_tex));
    io(ar, "golden_bullet_bump_tex", io_tagged(archive_string_kind::texture, s.golden_bullet_bump_tex));
    io(ar, "normal_bullet_tex", io_tagged(archive_string_kind::texture, s.normal_bullet_tex));
    io(ar, "normal_bullet_bump_tex", io_tagged(archive_string_kind::texture, s.normal_bullet_bump_tex));
}

template <class A> void io_ashot(A& ar, weapon_ashot_section& s) {
    io(ar, "bone_part_boyek", io_tagged(archive_string_kind::part_id, s.bone_part_boyek));
    io_motion_base(ar, "anim_aim_reload", s.anim_aim_reload);
    io(ar, "ashot_attack_empty", io_tagged(archive_string_kind::animation_str, s.ashot_attack_empty));
}

template <class A> void io_padonag(A& ar, weapon_padonag_section& s) {
    io(ar, "lock_return", s.lock_return);
    // The magazine keys may already have held an "anim_reload_empty" among their motions. This is
    // a second key of that name, read after all of theirs and kept in a field of its own.
    io_motion_base(ar, "anim_reload_empty", s.anim_reload_empty);
}

template <class A> void io_ventil(A& ar, weapon_ventil_section& s) {
    io_motion_base(ar, "anim_lock_shoot", s.anim_lock_shoot);
    io_motion_base(ar, "anim_lock_aim_shoot", s.anim_lock_aim_shoot);
    io_track(ar, "lock_shoot_track", s.lock_shoot_track);
    io_track(ar, "lock_aim_shoot_track", s.lock_aim_shoot_track);
    io(ar, "event_fire", s.event_fire);
    io(ar, "need_lock", s.need_lock);
}

} // namespace

void weapon_magazined_section::load(weapon_magazined_section& s, param_reader& r, uint16_t version) {
    io_magazined(r, s, version);
}

// Separate from load because the names it reads are resolved on the first-person model, which the
// caller supplies. Sections derived from this one call it first and then read their own HUD keys,
// so its block stands at the front of the HUD record.
void weapon_magazined_section::load_hud_desc(weapon_magazined_section& s, param_reader& r,
                                             const render_model* model) {
    s.hud_desc_loaded = r.read_block("aim_idle_camera_track", [&s](archive_stream& a) {
        return s.hud_desc.io(a, [](const char* name) { camera_manager::precache_track(str_shared(name)); });
    });
    // A cut record keeps what it read of the names: they are found on the model all the same.
    s.hud_desc.bind(model);
}

// Passes ammo_key_version for form's sake: the writer stores ammunition classes by key whatever
// the version says. Such a record has to carry a version no lower than that when it is loaded
// again.
void weapon_magazined_section::save(const weapon_magazined_section& s, archive_stream& w) {
    io_magazined(w, const_cast<weapon_magazined_section&>(s), ammo_key_version);
}

// ---- the golden-round rifles' keys ---------------------------------------------------------------

void weapon_5_45_section::load(weapon_5_45_section& s, param_reader& r, uint16_t version) {
    // The base has to go first: its keys precede the golden-round keys in the record. The version
    // is handed on to both, since each of them has an ammunition class whose stored form depends
    // on it.
    weapon_magazined_section::load(s, r, version);
    io_5_45(r, s, version);
}

void weapon_5_45_section::save(const weapon_5_45_section& s, archive_stream& w) {
    weapon_magazined_section::save(s, w);
    io_5_45(w, const_cast<weapon_5_45_section&>(s), ammo_key_version);
}

void weapon_ak_74_section::load(weapon_ak_74_section& s, param_reader& r, uint16_t version) {
    weapon_5_45_section::load(s, r, version);
    // The one key this class adds, after everything of the golden-round rifles; save appends it at
    // the same place.
    r.read_stringz("mask_clear", s.mask_clear);
}

void weapon_ak_74_section::save(const weapon_ak_74_section& s, archive_stream& w) {
    weapon_5_45_section::save(s, w);
    io(w, "mask_clear", const_cast<str_shared&>(s.mask_clear));
}

// ---- the aimed-reload shotgun's keys -------------------------------------------------------------

void weapon_ashot_section::load(weapon_ashot_section& s, param_reader& r, uint16_t version) {
    weapon_magazined_section::load(s, r, version);
    io_ashot(r, s);
}

void weapon_ashot_section::save(const weapon_ashot_section& s, archive_stream& w) {
    weapon_magazined_section::save(s, w);
    io_ashot(w, const_cast<weapon_ashot_section&>(s));
}

// Reads the common HUD description and then the track of the aimed reload. The name is accepted
// tagged or plain, and it is precached only if it was read and is not empty.
void weapon_ashot_section::load_hud_desc(weapon_ashot_section& s, param_reader& r,
                                         const render_model* model) {
    weapon_magazined_section::load_hud_desc(s, r, model);
    if (r.read_tagged_or_stringz("reload_aim_track", archive_string_kind::camera_track, s.reload_aim_track) &&
        !s.reload_aim_track.empty())
        camera_manager::precache_track(s.reload_aim_track);
}

// ---- the open-bolt and bolt-lock rifles' keys -----------------------------------------------------

void weapon_padonag_section::load(weapon_padonag_section& s, param_reader& r, uint16_t version) {
    weapon_5_45_section::load(s, r, version);
    io_padonag(r, s);
}

void weapon_padonag_section::save(const weapon_padonag_section& s, archive_stream& w) {
    weapon_5_45_section::save(s, w);
    io_padonag(w, const_cast<weapon_padonag_section&>(s));
}

// Takes the common HUD description from the magazine weapons and adds the keys of the bolt. They
// have to be read in exactly this sequence after the base's block.
void weapon_padonag_section::load_hud_desc(weapon_padonag_section& s, param_reader& r,
                                           const render_model* model) {
    weapon_magazined_section::load_hud_desc(s, r, model);
    r.read_tagged_string("bone_part_lock", archive_string_kind::part_id, s.bone_part_lock);
    r.read_tagged_string("anim_zatvor_in", archive_string_kind::animation_str, s.anim_zatvor_in);
    r.read_tagged_string("anim_zatvor_out", archive_string_kind::animation_str, s.anim_zatvor_out);
    // These two keys have the names of class motions, but they belong to the HUD record and land
    // in hud_reload_empty and hud_reload. The motions of the class record are not touched.
    r.read_tagged_string("anim_reload_empty", archive_string_kind::animation_str, s.hud_reload_empty);
    r.read_tagged_string("anim_reload", archive_string_kind::animation_str, s.hud_reload);
    if (r.read_tagged_or_stringz("reload_empty_track", archive_string_kind::camera_track,
                                 s.reload_empty_track) &&
        !s.reload_empty_track.empty())
        camera_manager::precache_track(s.reload_empty_track);
}

void weapon_ventil_section::load(weapon_ventil_section& s, param_reader& r, uint16_t version) {
    weapon_5_45_section::load(s, r, version);
    io_ventil(r, s);
}

void weapon_ventil_section::save(const weapon_ventil_section& s, archive_stream& w) {
    weapon_5_45_section::save(s, w);
    io_ventil(w, const_cast<weapon_ventil_section&>(s));
}

// ---- the overheating rifle's keys ----------------------------------------------------------------

const char* const weapon_ubludok_desc::sound_keys[sound_count] = {
    "snd_oblom_prefix", "snd_oblom_crack_prefix", "snd_steam_prefix"};

// Maps a temperature to a heat of 0 to 1, linear between the two limits and clamped outside them.
// With limits of 100 and 300, 150 gives 50 / 200 = 0.25, 50 gives 0 and 400 gives 1.
float weapon_ubludok_desc::heat_of(float temperature) const {
    const float span = max_heating - min_heating;
    // An empty, reversed or NaN range gives no heat at all and avoids a division by zero. load
    // marks such a description as not loaded for the same reason.
    if (!(span > 0.0f)) return 0.0f;
    const float h = (temperature - min_heating) / span;
    return h < 0.0f ? 0.0f : h > 1.0f ? 1.0f : h;
}

namespace {

template <class A> bool io_ubludok(A& ar, weapon_ubludok_desc& d) {
    // Only the first and the last key of the list decide the answer; the results of those between
    // are not looked at. load uses the answer as the description's loaded flag.
    const bool ok = io(ar, "min_heating", d.min_heating);
    io(ar, "max_heating", d.max_heating);
    io(ar, "heating_speed", d.heating_speed);
    io(ar, "cooling_speed", d.cooling_speed);
    io_motion_base(ar, "anim_oblom", d.anim_oblom);
    io_motion_base(ar, "anim_quick_reload", d.anim_quick_reload);
    io(ar, "snd_oblom_ai_type", d.snd_oblom_ai_type);
    for (uint32_t i = 0; i < weapon_ubludok_desc::sound_count; ++i)
        io_sound_key(ar, weapon_ubludok_desc::sound_keys[i], d.sounds[i]);
    io(ar, "snd_steam_max_volume", d.snd_steam_max_volume);
    io(ar, "bone_part_mech", io_tagged(archive_string_kind::part_id, d.bone_part_mech));
    io(ar, "anim_mech_up", io_tagged(archive_string_kind::animation_str, d.anim_mech_up));
    io(ar, "anim_mech_down", io_tagged(archive_string_kind::animation_str, d.anim_mech_down));
    io(ar, "anim_empty", io_tagged(archive_string_kind::animation_str, d.anim_empty));
    io(ar, "anim_mech_oblom", io_tagged(archive_string_kind::animation_str, d.anim_mech_oblom));
    // The same key once more, as a motion of the model.
    io(ar, "anim_quick_reload", io_tagged(archive_string_kind::animation_str, d.anim_quick_reload_motion));
    io(ar, "anim_mech_reload", io_tagged(archive_string_kind::animation_str, d.anim_mech_reload));
    io(ar, "steam_particles", io_tagged(archive_string_kind::particles, d.steam_particles));
    io_motion_base(ar, "anim_reload_special", d.anim_reload_special);
    return io(ar, "anim_oboyma_reload_prefix", d.anim_oboyma_reload_prefix) && ok;
}

template <class A> void io_ubludok_hud(A& ar, weapon_ubludok_desc& d) {
    io_track(ar, "oblom_camera_track", d.oblom_camera_track);
    io_track(ar, "reload_quick_camera_track", d.reload_quick_camera_track);
    io(ar, "bone_klapan", io_tagged(archive_string_kind::bone_id, d.bone_klapan));
}

} // namespace

void weapon_ubludok_desc::load(weapon_ubludok_desc& d, param_reader& r) {
    d.loaded = io_ubludok(r, d);
    // Asked only of a description that was read, so a record without these keys causes no message.
    // The negated comparison catches equal limits, reversed ones and NaN.
    if (d.loaded && !(d.max_heating > d.min_heating)) {
        log_printf("# %s: \"max_heating\" %.3g is not above \"min_heating\" %.3g: the rifle never heats",
                   r.record() ? r.record() : "", d.max_heating, d.min_heating);
        // The values stay in the section; only the flag is withdrawn. Users of the description
        // have to look at the flag, not at the fields.
        d.loaded = false;
    }
}

void weapon_ubludok_desc::save(const weapon_ubludok_desc& d, archive_stream& w) {
    io_ubludok(w, const_cast<weapon_ubludok_desc&>(d));
}

// The HUD keys live in another record than the class keys, so they have their own pair of
// functions and do not touch the loaded flag.
void weapon_ubludok_desc::load_hud(weapon_ubludok_desc& d, param_reader& r) {
    io_ubludok_hud(r, d);
}

void weapon_ubludok_desc::save_hud(const weapon_ubludok_desc& d, archive_stream& w) {
    io_ubludok_hud(w, const_cast<weapon_ubludok_desc&>(d));
}

// Builds the name of a cartridge's bone or motion from a format found in the record: "%s_%d" with
// the prefix "round" and index 3 gives "round_3". On every failure past the first check out holds
// an empty string and the answer is false, so the caller may reuse one buffer for many names.
bool weapon_magazined_section::cartridge_name(char* out, size_t size, const str_shared& format,
                                              const str_shared& prefix, uint32_t index) {
    if (!out || size == 0) return false;
    out[0] = 0;
    const char* f = format.c_str();
    if (!f) return false;
    // The file's format goes to snprintf only when its conversions are exactly "%s" then "%d".
    const char* s = std::strstr(f, "%s");
    // The search for "%d" starts behind "%s", which enforces their order. A width makes the format
    // unusable too: in "%s%02d" there is no literal "%d", so the answer is false.
    const char* d = s ? std::strstr(s + 2, "%d") : nullptr;
    if (!d) return false;
    // Any further percent sign rejects the format, even a doubled one. snprintf gets exactly two
    // arguments below, and a third conversion would read one that was not passed.
    for (const char* c = f; *c; ++c)
        if (*c == '%' && c != s && c != d) return false;
    const int n = std::snprintf(out, size, f, prefix.c_str() ? prefix.c_str() : "", int(index));
    // snprintf returns the length it would have needed, so a value of size or more means the name
    // was cut. A cut name could match some other bone, so it is thrown away instead of being
    // returned.
    if (n < 0 || size_t(n) >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

// Turns the names in the section into indices on the given model. It runs after load and can be
// repeated for another model; a null model clears the cartridge bones and the spring and still
// checks the formats. record is used only in the messages and may be null.
void weapon_magazined_section::bind_model(weapon_magazined_section& s, const render_model* model,
                                          const char* record) {
    // 0xFFFF stands for "no bone". All entries are reset before anything else, so the early
    // returns below cannot leave indices from a model bound earlier.
    for (uint16_t& b : s.patron_bones)
        b = 0xFFFF;
    // The model gives the instance and the instance gives the shared skeleton with the names.
    // Either may be missing, and bones is then null, which every later lookup tests.
    const skeleton_instance* k = model ? model->get_skeleton() : nullptr;
    const skeleton* bones = k ? k->get_skeleton() : nullptr;
    // The motions and the spring on the model that plays them (without one, names only).
    const auto find_motion = [bones](const str_shared& n) { return bones->find_motion(n); };
    // A copy of the base name is passed, since m.base itself is a member of the very object that
    // is being rebuilt.
    for (anim_variant& m : s.motions)
        if (bones) m.build_with(str_shared(m.base), find_motion);
    for (anim_variants& set : s.left_hand_stuff)
        for (anim_variant& m : set.records)
            if (bones) m.build_with(str_shared(m.base), find_motion);
    s.anim_mainspring_pos = bones && !s.anim_mainspring_name.empty()
                                ? bones->find_motion(s.anim_mainspring_name)
                                : uint16_t(0xFFFF);
    char name[64];
    const auto names_none = [&](const str_shared& format) {
        // Tries the format with index 0 to see whether it yields a name at all. An empty format
        // means the weapon does not use the feature and is no reason for a message.
        return !format.empty() && !cartridge_name(name, sizeof name, format, s.bone_patron_prefix, 0);
    };
    if (names_none(s.s_anim_format))
        log_printf("# %s: \"s_anim_format\" \"%s\" names no cartridge motions (one %%s, then one %%d)",
                   record ? record : "", s.s_anim_format.c_str());
    if (names_none(s.s_bone_format)) {
        log_printf("# %s: \"s_bone_format\" \"%s\" names no cartridge bones (one %%s, then one %%d)",
                   record ? record : "", s.s_bone_format.c_str());
        return;
    }
    // The check of the formats stands before this test, so a bad format is reported even when
    // there is no model to bind.
    if (s.s_bone_format.empty() || !bones) return;
    for (uint32_t i = 0; i < patron_bone_count; ++i)
        if (cartridge_name(name, sizeof name, s.s_bone_format, s.bone_patron_prefix, i))
            s.patron_bones[i] = bones->find_bone(str_shared(name));
}

// ---- the machete's keys --------------------------------------------------------------------------

const char* const macheta_section::motion_keys[motion_count] = {
    "anim_idle",       "anim_idle_jump",  "anim_draw",       "anim_holster",    "anim_attack_0_0",
    "anim_attack_0_1", "anim_attack_1_0", "anim_attack_1_1", "anim_attack_2_0", "anim_fast_attack",
    "anim_out_no",     "anim_out_yes",    "anim_attack_hand"};
// The first five entries belong to the attacks by number, the last three to the hand attack.
// hand_track counts on that split.
const char* const macheta_section::track_keys[track_count] = {
    "camera_track_attack_0_0",    "camera_track_attack_0_1",   "camera_track_attack_1_0",
    "camera_track_attack_1_1",    "camera_track_attack_2_0",   "camera_track_attack_hand_0",
    "camera_track_attack_hand_1", "camera_track_attack_hand_2"};
const char* const macheta_section::block_keys[block_count] = {"knife_ammo_class", "melee_ammo_class",
                                                              "fast_ammo_class"};

// Gives the index of a hand attack's camera track: variant 0 gives 5 and variant 2 gives 7. A
// larger variant gives track_count, one past the end, so the caller has to compare with it before
// using the result as an index.
uint32_t macheta_section::hand_track(uint32_t variant) {
    return variant < 3 ? 5 + variant : track_count;
}

namespace {

// The melee weapon's keys once; each strike's block read flies through the hit as a blade does: at
// once, with the blade's (the knife's) or the fist's material.
template <class A> void io_macheta(A& ar, macheta_section& s, uint16_t version) {
    using S = macheta_section;
    const bool w = io_is_writer(ar);
    io(ar, "event_hit_melee", s.event_hit_melee);
    io(ar, "event_hit_alt", s.event_hit_alt);
    io(ar, "event_hit_fast", s.event_hit_fast);
    io(ar, "event_fast_start", s.event_fast_start);
    io(ar, "snd_knife_ai_type", s.snd_knife_ai_type);
    io(ar, "snd_melee_ai_type", s.snd_melee_ai_type);
    io(ar, "snd_attack_knife", io_tagged(archive_string_kind::sound, s.snd_attack_knife));
    io(ar, "snd_attack_melee", io_tagged(archive_string_kind::sound, s.snd_attack_melee));
    for (uint32_t i = 0; i < S::motion_count; ++i)
        io(ar, S::motion_keys[i], s.motions[i]);
    for (uint32_t i = 0; i < S::track_count; ++i)
        io_track(ar, S::track_keys[i], s.tracks[i], false);
    // Looked up once before the loop, and only for reading. The materials are not part of the
    // record: they follow from the kind of strike.
    const uint16_t blade = w ? 0 : g_game_mtl_library.find(str_shared("macheta"));
    const uint16_t melee = w ? 0 : g_game_mtl_library.find(str_shared("melee"));
    for (uint32_t i = 0; i < S::block_count; ++i) {
        io_ammo_key(ar, S::block_keys[i], s.ammo_keys[i], version, S::ammo_key_version, 0xFFFFFFFFu);
        io_ammo_block(ar, S::block_keys[i], s.blocks[i]);
        if (w) continue;
        // These three are set after the block has been read, so that nothing the block holds can
        // replace them. The writer has left the loop body by now and stores the block as it is.
        s.blocks[i].ammo_key = s.ammo_keys[i];
        s.blocks[i].material = i == S::b_knife ? blade : melee;
        s.blocks[i].k_speed = 1000000.0f;
    }
}

} // namespace

void macheta_section::load(macheta_section& s, param_reader& r, uint16_t version) {
    io_macheta(r, s, version);
}

void macheta_section::save(const macheta_section& s, archive_stream& w) {
    io_macheta(w, const_cast<macheta_section&>(s), ammo_key_version);
}

// ---- the thrown objects' flight keys -------------------------------------------------------------

namespace {

// Carries the flight parameters shared by thrown blades and arrows. The material library and the
// record's name come in as arguments; the name is used only in the message about the impulse
// factor, which only the reader can give.
template <class A>
void io_missile(A& ar, missile_params& p, const game_mtl_library& lib, const char* record) {
    const bool w = io_is_writer(ar);
    io(ar, "using_action", p.using_action);
    io(ar, "can_attach", p.can_attach);
    io(ar, "msl_power", p.msl_power);
    io(ar, "msl_impulse", p.msl_impulse);
    io(ar, "msl_fire_distance", p.msl_fire_distance);
    io(ar, "msl_speed", p.msl_speed);
    io(ar, "fire_dispersion", p.fire_dispersion);
    io(ar, "fly_damp", p.fly_damp);
    io(ar, "ang_damp", p.ang_damp);
    io(ar, "not_fly_speed", p.not_fly_speed);
    io(ar, "throw_ang_vel", p.throw_ang_vel);
    io(ar, "throw_parent_vel_coef", p.throw_parent_vel_coef);
    io(ar, "throw_parent_attached_vel_coef", p.throw_parent_attached_vel_coef);
    io(ar, "penetrate_depth", p.penetrate_depth);
    io(ar, "wallmark_size", p.wallmark_size);
    io(ar, "fade_impulse_coef", p.fade_impulse_coef);
    // Of no impulse factor at all a pinning hit would carry an endless impulse.
    if (!w && !(p.fade_impulse_coef > 0.0f)) {
        log_printf("# %s: \"fade_impulse_coef\" %g is not above 0: 1 is used", record ? record : "",
                   double(p.fade_impulse_coef));
        p.fade_impulse_coef = 1.0f;
    }
    // In memory the material is an index into the library, in the record it is a name, so a record
    // survives a change in the library's order. A writer with no material, or with an index the
    // library does not know, stores an empty name.
    const game_mtl* m = w && p.material != game_mtl_none ? lib.material_at(p.material) : nullptr;
    str_shared material = m ? m->name : str_shared();
    // The name is looked up only if the key was read; otherwise the material the parameters
    // already had stays.
    if (io(ar, "material", material) && !w) p.material = lib.find(material);
    // No key of the record holds this value; it is set here for every missile.
    p.pin_reach = 1.0f;
}

} // namespace

void missile_params::load(param_reader& r, const game_mtl_library& materials) {
    io_missile(r, *this, materials, r.record());
}

void missile_params::save(archive_stream& w, const game_mtl_library& materials) const {
    io_missile(w, const_cast<missile_params&>(*this), materials, nullptr);
}

namespace {

template <class A> void io_dagger(A& ar, dagger_section& s, uint16_t version) {
    using S = dagger_section;
    const bool w = io_is_writer(ar);
    // The flight keys open the dagger's record. The two sides need a compile-time choice because
    // the missile has separate load and save functions, not one template that this one could call.
    if constexpr (std::is_same_v<A, param_reader>)
        s.missile.load(ar, g_game_mtl_library);
    else
        s.missile.save(ar, g_game_mtl_library);
    io(ar, "anim_fast_attack", s.anim_fast_attack);
    io(ar, "snd_draw", io_tagged(archive_string_kind::sound, s.snd_draw));
    io(ar, "snd_holster", io_tagged(archive_string_kind::sound, s.snd_holster));
    io(ar, "snd_attack_0", io_tagged(archive_string_kind::sound, s.snd_attack_0));
    io(ar, "snd_attack_1", io_tagged(archive_string_kind::sound, s.snd_attack_1));
    io(ar, "snd_fast", io_tagged(archive_string_kind::sound, s.snd_fast));
    io(ar, "snd_melee_attack", io_tagged(archive_string_kind::sound, s.snd_melee_attack));
    io(ar, "event_throwing_hit", s.event_throwing_hit);
    io(ar, "event_melee_hit", s.event_melee_hit);
    io(ar, "event_throw_knife", s.event_throw_knife);
    io(ar, "show_knife", s.show_knife);
    io(ar, "dispersion", s.dispersion);
    io(ar, "max_in_slot", s.max_in_slot);
    io_ammo_key(ar, "ammo_class", s.ammo_key, version, S::ammo_key_version, 0xFFFFFFFFu);
    io_ammo_block(ar, "ammo_class", s.ammo);
    if (!w) {
        // Set after the block is read, for the same reason as with the machete: the block knows
        // neither its class key nor the material of the blade.
        s.ammo.ammo_key = s.ammo_key;
        s.ammo.material = g_game_mtl_library.find(str_shared("knife"));
    }
    io(ar, "melee_power", s.melee_power);
    io(ar, "melee_impulse", s.melee_impulse);
    io(ar, "melee_distance", s.melee_distance);
    io_track(ar, "track_throw_in", s.track_throw_in, false);
    io_track(ar, "track_throw_out", s.track_throw_out, false);
    io_track(ar, "track_melee", s.track_melee, false);
    io_track(ar, "track_fast", s.track_fast, false);
    io(ar, "fly_parts", io_tagged(archive_string_kind::particles, s.fly_parts));
}

} // namespace

void dagger_section::load(dagger_section& s, param_reader& r, uint16_t version) {
    io_dagger(r, s, version);
}

void dagger_section::save(const dagger_section& s, archive_stream& w) {
    io_dagger(w, const_cast<dagger_section&>(s), ammo_key_version);
}

// Resolves the bone that carries the knife on the first-person model. knife_bone ends as 0xFFFF in
// three cases: no model, no name, or a name the skeleton does not have. Only the last one is
// reported, as the others are ordinary.
void dagger_section::load_hud_desc(dagger_section& s, param_reader& r, const render_model* model) {
    r.read_tagged_string("weapon_knife_bone", archive_string_kind::bone_id, s.weapon_knife_bone);
    const skeleton_instance* k = model ? model->get_skeleton() : nullptr;
    const skeleton* bones = k ? k->get_skeleton() : nullptr;
    s.knife_bone =
        bones && !s.weapon_knife_bone.empty() ? bones->find_bone(s.weapon_knife_bone) : uint16_t(0xFFFF);
    if (bones && !s.weapon_knife_bone.empty() && s.knife_bone == 0xFFFF)
        log_printf("# %s: the first-person model has no knife bone \"%s\"", r.record() ? r.record() : "",
                   s.weapon_knife_bone.c_str());
}

// ---- the revolver's keys ------------------------------------------------------------------------

namespace {

template <class A> void io_revolver(A& ar, weapon_revolver_section& s) {
    io(ar, "event_fire", s.event_fire);
    io(ar, "anim_blank_fire", s.anim_blank_fire);
    io(ar, "bone_part_boyek", io_tagged(archive_string_kind::part_id, s.bone_part_boyek));
    io(ar, "anim_idle_boyek", io_tagged(archive_string_kind::animation_str, s.anim_idle_boyek));
    io(ar, "anim_attack_boyek", io_tagged(archive_string_kind::animation_str, s.anim_attack_boyek));
    // The same key name as one of the magazine weapons' keys, read again here into a field of its
    // own. bind_model uses this prefix for the chambers, while the base uses the other one for its
    // cartridge bones.
    io(ar, "bone_patron_prefix", s.chamber_patron_prefix);
    io(ar, "bone_gilza_prefix", s.bone_gilza_prefix);
    io(ar, "npc_fire_delay", s.npc_fire_delay);
    io(ar, "anim_oboyma_idle_prefix", s.anim_oboyma_idle_prefix);
}

} // namespace

void weapon_revolver_section::load(weapon_revolver_section& s, param_reader& r, uint16_t version) {
    weapon_magazined_section::load(s, r, version);
    io_revolver(r, s);
    // bind_model fills tables of chamber_count entries, and a magazine count beyond them would
    // index past their end later. The excess is cut here, at load time, with a message that names
    // both numbers.
    if (s.mag_size > chamber_count) {
        log_printf("# %s: \"mag_size\" %u is more than the revolver's %u chambers: %u are used",
                   r.record() ? r.record() : "", s.mag_size, chamber_count, chamber_count);
        s.mag_size = chamber_count;
    }
}

// Binds what all magazine weapons have and then, for each chamber, three things: the bone of the
// live round, the bone of the spent case and the drum's rest motion with that many as index.
void weapon_revolver_section::bind_model(weapon_revolver_section& s, const render_model* model,
                                         const char* record) {
    weapon_magazined_section::bind_model(s, model, record);
    const skeleton_instance* k = model ? model->get_skeleton() : nullptr;
    const skeleton* bones = k ? k->get_skeleton() : nullptr;
    char name[64];
    for (uint32_t i = 0; i < chamber_count; ++i) {
        // Reset inside the loop and before the test for a skeleton, so without a model all
        // chambers end up with 0xFFFF and not with indices of the previous one.
        s.live_bones[i] = s.case_bones[i] = s.drum_poses[i] = 0xFFFF;
        if (!bones) continue;
        if (!s.chamber_patron_prefix.empty()) {
            // Here the name is simply the prefix with the chamber number behind it: a prefix
            // "case" gives "case0", "case1" and so on. The record's format is not involved, unlike
            // for the drum poses below.
            std::snprintf(name, sizeof name, "%s%01u", s.chamber_patron_prefix.c_str(), i);
            s.live_bones[i] = bones->find_bone(str_shared(name));
        }
        if (!s.bone_gilza_prefix.empty()) {
            std::snprintf(name, sizeof name, "%s%01u", s.bone_gilza_prefix.c_str(), i);
            s.case_bones[i] = bones->find_bone(str_shared(name));
        }
        // The drum pose goes through the record's motion format with the drum's own prefix. If
        // cartridge_name refuses the format, the pose keeps 0xFFFF; the base has already reported
        // the bad format.
        if (!s.anim_oboyma_idle_prefix.empty() &&
            cartridge_name(name, sizeof name, s.s_anim_format, s.anim_oboyma_idle_prefix, i))
            s.drum_poses[i] = bones->find_motion(str_shared(name));
    }
}

void weapon_revolver_section::save(const weapon_revolver_section& s, archive_stream& w) {
    weapon_magazined_section::save(s, w);
    io_revolver(w, const_cast<weapon_revolver_section&>(s));
}

// ---- the burst-fire rifle's keys -------------------------------------------------------------------

namespace {

// The burst's rate is stored as rounds a minute and kept as the interval between them.
template <class A> void io_abzac(A& ar, weapon_abzac_section& s) {
    const bool w = io_is_writer(ar);
    io(ar, "shot_attack_meh", s.shot_attack_meh);
    io(ar, "one_shot_mode", s.one_shot_mode);
    io(ar, "allow_alt_change", s.allow_alt_change);
    io(ar, "allow_alt_crouch", s.allow_alt_crouch);
    io(ar, "allow_alt_sprint", s.allow_alt_sprint);
    io(ar, "allow_alt_jump", s.allow_alt_jump);
    io(ar, "ugly_fire_count", s.ugly_fire_count);
    // For writing, the interval is turned back into a rate: 0.1 gives 600, and an interval of 0 is
    // written as the rate 0. For reading, the local starts at 0, so a missing key ends in the
    // interval 0 and not in the earlier one.
    float rpm = w && s.ugly_interval > 0.0f ? 60.0f / s.ugly_interval : 0.0f;
    io(ar, "ugly_rpm", rpm);
    // A rate of 0 or below has no interval: the burst fires a shot a frame.
    if (!w) s.ugly_interval = rpm > 0.0f ? 60.0f / rpm : 0.0f;
    io_sound_key(ar, "ugly_fire_sound_prefix", s.ugly_sound);
    io(ar, "anim_return_to_normal", s.anim_return_to_normal);
    io_track(ar, "ugly_out_track", s.ugly_out_track);
}

} // namespace

void weapon_abzac_section::load(weapon_abzac_section& s, param_reader& r, uint16_t version) {
    indexed_section<10, weapon_magazined_section>::load(s, r, version);
    // The class's own keys stand behind everything the magazine weapons store. save writes the two
    // parts in the same order.
    io_abzac(r, s);
}

void weapon_abzac_section::save(const weapon_abzac_section& s, archive_stream& w) {
    weapon_magazined_section::save(s, w);
    io_abzac(w, const_cast<weapon_abzac_section&>(s));
}

// ---- the drum-fed shotgun's keys ----------------------------------------------------------------

const char* const weapon_uboynicheg_section::motion_keys[motion_count] = {
    "anim_reload_left_in",   "anim_reload_right_in", "anim_reload_right_to_left", "anim_reload_left_out",
    "anim_reload_right_out", "anim_reload_fast",     "anim_shoot_empty",          "anim_reload_shell"};

namespace {

template <class A> void io_uboynicheg(A& ar, weapon_uboynicheg_section& s) {
    // The position in motion_keys is the index in motions, for reading as for writing.
    for (uint32_t i = 0; i < weapon_uboynicheg_section::motion_count; ++i)
        io(ar, weapon_uboynicheg_section::motion_keys[i], s.motions[i]);
    io(ar, "event_reload_shell", s.event_reload_shell);
    io(ar, "event_rotate_baraban", s.event_rotate_baraban);
    io(ar, "bone_patron_shoot", s.bone_patron_shoot);
    io(ar, "bone_patron_reload", s.bone_patron_reload);
    io(ar, "bone_part_baraban", io_tagged(archive_string_kind::part_id, s.bone_part_baraban));
    io(ar, "bone_part_patron_shoot", io_tagged(archive_string_kind::part_id, s.bone_part_patron_shoot));
    io(ar, "bone_part_mehanism", io_tagged(archive_string_kind::part_id, s.bone_part_mehanism));
    io(ar, "anim_mehanism_shoot", io_tagged(archive_string_kind::animation_str, s.anim_mehanism_shoot));
    io(ar, "anim_baraban_shoot_prefix", s.anim_baraban_shoot_prefix);
    io(ar, "anim_patron_shoot_prefix", s.anim_patron_shoot_prefix);
    io(ar, "anim_oboyma_idle_prefix", s.anim_oboyma_idle_prefix);
}

} // namespace

void weapon_uboynicheg_section::load(weapon_uboynicheg_section& s, param_reader& r, uint16_t version) {
    weapon_with_sub_block<18, 2>::load(s, r, version);
    io_uboynicheg(r, s);
    // The shells mask is a byte of six chambers and the chain's tables have six entries.
    if (s.mag_size > chambers) {
        log_printf("# %s: \"mag_size\" %u is more than the drum's %u chambers: %u are used",
                   r.record() ? r.record() : "", s.mag_size, chambers, chambers);
        // The record's value is lowered, not rejected: the weapon stays usable with as many rounds
        // as the tables can show.
        s.mag_size = chambers;
    }
}

void weapon_uboynicheg_section::save(const weapon_uboynicheg_section& s, archive_stream& w) {
    weapon_magazined_section::save(s, w);
    io_uboynicheg(w, const_cast<weapon_uboynicheg_section&>(s));
}

// ---- the dynamite launcher's keys ---------------------------------------------------------------

namespace {

template <class A> void io_medved(A& ar, weapon_medved_section& s) {
    {
        // The launcher's values lie in a section of their own. Leaving the braces ends the section
        // object, and the keys after it belong to the weapon's record.
        auto l = io_section(ar, 0, "launcher");
        io(l, "throw_speed", s.throw_speed);
        io(l, "explosion_delay", s.explosion_delay);
        io(l, "auto_switch_ammo", s.auto_switch_ammo);
        // The ammunition types of this launcher are kept by name. The add-on launcher's
        // io_launcher_block uses the same key but keeps the types as numeric keys.
        io(l, "noobe_ammo_sdata_arr", io_str_array16(s.ammo_classes));
        io(l, "collision_exp_delay", s.collision_exp_delay);
    }
    io(ar, "event_fire_dynamite", s.event_fire_dynamite);
    io(ar, "anim_reload_dynamite", s.anim_reload_dynamite);
    io(ar, "anim_reload_out", s.anim_reload_out);
    io(ar, "anim_holster_reload", s.anim_holster_reload);
    io(ar, "anim_clip_prefix", s.anim_clip_prefix);
    io(ar, "bone_dulo_prefix", s.bone_dulo_prefix);
    io(ar, "anim_oboyma_idle_prefix", s.anim_oboyma_idle_prefix);
}

} // namespace

void weapon_medved_section::load(weapon_medved_section& s, param_reader& r, uint16_t version) {
    indexed_section<7, indexed_section<17, weapon_magazined_section>>::load(s, r, version);
    io_medved(r, s);
    // Three clip motions, rest poses and stick bits: the display has no room for a fourth stick.
    if (s.mag_size > sticks) {
        log_printf("# %s: \"mag_size\" %u is more than the launcher's %u sticks: %u are used",
                   r.record() ? r.record() : "", s.mag_size, sticks, sticks);
        s.mag_size = sticks;
    }
}

void weapon_medved_section::save(const weapon_medved_section& s, archive_stream& w) {
    weapon_magazined_section::save(s, w);
    io_medved(w, const_cast<weapon_medved_section&>(s));
}

// ---- the double-barrel shotgun's keys ------------------------------------------------------------

const char* const weapon_duplet_section::event_keys[event_count] = {
    "event_reload_shell_left",  "event_reload_shell_right", "event_reload_shell_dbl",
    "event_appear_shell_right", "event_attack_boy_left",    "event_attack_boy_right",
    "event_attack_boy_dbl",     "event_boy_reload"};
const char* const weapon_duplet_section::own_motion_keys[own_motion_count] = {
    "anim_reload_left",   "anim_reload_right", "anim_reload_end",
    "anim_reload_double", "anim_doubletap",    "anim_doubletap_wick"};
const char* const weapon_pneumo_desc::sound_keys[sound_count] = {
    "snd_pump_in_prefix",   "snd_pump_out_prefix",      "snd_pump_low_prefix",      "snd_pump_normal_prefix",
    "snd_pump_high_prefix", "snd_overpump_drop_prefix", "snd_overpump_shot_prefix", "snd_empty_shot_prefix",
    "snd_empty_prefix",     "snd_nopressure_prefix"};
const char* const weapon_pneumo_desc::motion_keys[motion_count] = {"anim_pump_in", "anim_pump_out",
                                                                   "anim_pumping", "anim_pump_idle"};
const char* const weapon_pneumo_desc::track_keys[track_count] = {"pump_in_track", "pump_idle_track",
                                                                 "pumping_track", "pump_out_track"};

namespace {
// The pressure keys in file order with their fields.
struct pneumo_value_key {
    const char* key;
    // A pointer to member and not an address, so that the one constant table can be applied to
    // whichever description is being read or written, as d.*k.field.
    float weapon_pneumo_desc::*field;
};
// A new pressure value needs a row here at its place in the record; io_pneumo then reads and
// writes it without further change. A row in the wrong place would shift the order for both
// directions alike.
constexpr pneumo_value_key pneumo_value_keys[] = {
    {"pressure_minimal", &weapon_pneumo_desc::pressure_minimal},
    {"pressure_low", &weapon_pneumo_desc::pressure_low},
    {"pressure_normal", &weapon_pneumo_desc::pressure_normal},
    {"pressure_max", &weapon_pneumo_desc::pressure_max},
    {"pressure_shot_drop", &weapon_pneumo_desc::pressure_shot_drop},
    {"pressure_overpump_drop", &weapon_pneumo_desc::pressure_overpump_drop},
    {"pressure_overpump_boost", &weapon_pneumo_desc::pressure_overpump_boost},
    {"pressure_pump_raise", &weapon_pneumo_desc::pressure_pump_raise}};
} // namespace

namespace {

// A counted array of records, each element's fields stated once by `fields` (reader or writer).
template <class T, class F> void io_records(param_reader& r, const char* key, u_vector<T>& list, F&& fields) {
    // This overload is picked for the reader and the next one for the writer, by the type of the
    // first argument, so callers state a list once. The list is emptied first, so a second load
    // does not append.
    list.clear();
    r.read_array(key, "rec_%04d", [&](param_reader& e, uint32_t) {
        // A fresh element for each round: fields missing in one element keep their defaults and do
        // not take over values from the element before.
        T item;
        fields(e, item);
        list.push_back(item);
    });
}

// The writing counterpart. The callback has to accept either archive type, which is why callers
// pass lambdas with an auto parameter.
template <class T, class F>
void io_records(archive_stream& w, const char* key, u_vector<T>& list, F&& fields) {
    uint32_t n = list.size();
    io_array(w, 0, key, "rec_%04d", n, [&](archive_stream& e, uint32_t i) {
        fields(e, list[i]);
        return !e.failed();
    });
}

// The air weapons' descriptions, each field once for the class loader and the writer.
template <class A> void io_pneumo(A& ar, weapon_pneumo_desc& d) {
    io(ar, "event_pumpout_ready", d.event_pumpout_ready);
    for (uint32_t i = 0; i < weapon_pneumo_desc::motion_count; ++i)
        io(ar, weapon_pneumo_desc::motion_keys[i], d.motions[i]);
    io(ar, "snd_pump_ai_type", d.snd_pump_ai_type);
    io(ar, "snd_ssss_max_volume", d.snd_ssss_max_volume);
    for (uint32_t i = 0; i < weapon_pneumo_desc::sound_count; ++i)
        io_sound_key(ar, weapon_pneumo_desc::sound_keys[i], d.sounds[i]);
    for (const pneumo_value_key& k : pneumo_value_keys)
        io(ar, k.key, d.*k.field);
    // The last key of the group serves as the sign that the group was there: loaded becomes true
    // only when it was read. The writer leaves the flag alone, since saving says nothing about how
    // the description was loaded.
    const bool delay = io(ar, "pump_delay", d.pump_delay);
    if (!io_is_writer(ar)) d.loaded = delay;
}

template <class A> void io_gatling(A& ar, weapon_gatling_desc& d) {
    io(ar, "event_fire", d.event_fire);
    // The spin-up ends at a speed the barrels can reach: 0 to 1000 (NaN, no speed at all, is 0).
    if (io(ar, "rpm_fire", d.rpm_fire) && !io_is_writer(ar))
        d.rpm_fire = d.rpm_fire >= 0.0f ? (d.rpm_fire <= 1000.0f ? d.rpm_fire : 1000.0f) : 0.0f;
    io(ar, "acceleration", d.acceleration);
    io(ar, "deceleration", d.deceleration);
    io_sound_key(ar, "snd_turn", d.snd_turn);
    io(ar, "allow_turn_change", d.allow_turn_change);
    io(ar, "allow_turn_crouch", d.allow_turn_crouch);
    io(ar, "allow_turn_sprint", d.allow_turn_sprint);
    io(ar, "allow_turn_jump", d.allow_turn_jump);
    io(ar, "speed_turn", d.speed_turn);
    io(ar, "snd_turn_volume", d.snd_turn_volume);
    io(ar, "anim_turn", d.anim_turn);
    io(ar, "pressure_rotation_drop", d.pressure_rotation_drop);
    io(ar, "spin_sens", d.spin_sens);
    io(ar, "track_barrel_spin_modifier", d.track_barrel_spin_modifier);
    io(ar, "track_barrel_spin_max", d.track_barrel_spin_max);
    io(ar, "bone_part_barrel", io_tagged(archive_string_kind::part_id, d.bone_part_barrel));
    // The bands are kept in the order of the record and nothing here sorts them. band_for searches
    // them by halves, so the record has to list them with rising rpm.
    io_records(ar, "anim_turn_barrel_arr", d.bands, [](auto& e, weapon_gatling_desc::band& b) {
        io(e, "anim", b.anim);
        io(e, "rpm", b.rpm);
    });
}

template <class A> void io_flamethrower(A& ar, weapon_flamethrower_desc& d) {
    io(ar, "flame_sdata_key", d.flame_sdata_key);
    io(ar, "event_down", d.event_down);
    io(ar, "event_full_up", d.event_full_up);
    io(ar, "event_blend_down", d.event_blend_down);
    io(ar, "anim_mainspring_up", d.anim_mainspring_up);
    io(ar, "burner_particles", io_tagged(archive_string_kind::particles, d.burner_particles));
    io_sound_key(ar, "snd_burner_prefix", d.snd_burner);
    // As with the barrel motions, the record has to list these bands with rising rpm, because
    // particles_for searches by halves.
    io_records(ar, "burn_particles_arr", d.bands, [](auto& e, weapon_flamethrower_desc::band& b) {
        io(e, "particles", io_tagged(archive_string_kind::particles, b.particles));
        io(e, "rpm", b.rpm);
    });
}

template <class A> void io_hellbreath(A& ar, weapon_hellbreath_desc& d) {
    io(ar, "event_fatality", d.event_fatality);
    io(ar, "fatality_distance", d.fatality_distance);
    io(ar, "fatality_pressure_drop", d.fatality_pressure_drop);
    io(ar, "anim_fatality", d.anim_fatality);
    io_sound_key(ar, "snd_fatality", d.snd_fatality);
    io(ar, "snd_fatality_ai_type", d.snd_fatality_ai_type);
    io(ar, "shot_overdrop", d.shot_overdrop);
    io(ar, "after_shot_increase", d.after_shot_increase);
    io(ar, "min_pover_coeff", d.min_pover_coeff);
    io_sound_key(ar, "snd_charging", d.snd_charging);
}

} // namespace

void weapon_pneumo_desc::load(weapon_pneumo_desc& d, param_reader& r) {
    io_pneumo(r, d);
}

void weapon_pneumo_desc::save(const weapon_pneumo_desc& d, archive_stream& w) {
    io_pneumo(w, const_cast<weapon_pneumo_desc&>(d));
}

// Reads the burner's bone and the settings of two lights, burner first, then flame. The keys of
// both groups have to follow each other in this order in the HUD record.
void weapon_flamethrower_desc::load_hud(weapon_flamethrower_desc& d, param_reader& r) {
    r.read_tagged_string("bone_burner", archive_string_kind::bone_id, d.bone_burner);
    r.read_tagged_string("burner_color_anim", archive_string_kind::ref_coloranim, d.burner_light.color_anim);
    r.read_fp32("burner_light_radius", d.burner_light.radius);
    r.read_fp32("burner_light_brightness", d.burner_light.brightness);
    r.read_color_vec4f("burner_light_color", d.burner_light.color);
    r.read_tagged_string("flame_color_anim", archive_string_kind::ref_coloranim, d.flame_light.color_anim);
    r.read_fp32("flame_light_radius", d.flame_light.radius);
    r.read_fp32("flame_light_brightness", d.flame_light.brightness);
    r.read_color_vec4f("flame_light_color", d.flame_light.color);
}

void weapon_gatling_desc::load_hud(weapon_gatling_desc& d, param_reader& r) {
    r.read_stringz("track_barrel_spin", d.track_barrel_spin);
    r.read_u32("track_barrel_spin_count", d.track_barrel_spin_count);
    r.read_u32("track_barrel_spin_adjust_time", d.track_barrel_spin_adjust_time);
    r.read_tagged_or_stringz("anim_lenta_attack", archive_string_kind::animation_str, d.anim_lenta_attack);
}

// The four tracks are accepted in tagged form only and are precached as they are read. track_keys
// gives both their order in the record and their index.
void weapon_pneumo_desc::load_hud(weapon_pneumo_desc& d, param_reader& r) {
    for (uint32_t i = 0; i < track_count; ++i)
        io_track(r, track_keys[i], d.tracks[i], false);
}

// The factor a shot gets from the pressure p. Above pressure_normal it is the overpump boost, from
// there down to just above pressure_low it is 1, and below that it falls along a cubic curve
// towards pressure_minimal / pressure_low. A pressure exactly at pressure_normal does not get the
// boost.
float weapon_pneumo_desc::shot_factor(float p) const {
    if (p > pressure_normal) return pressure_overpump_boost;
    if (p > pressure_low) return 1.0f;
    // A class without a low band never weakens its shots.
    if (!(pressure_low > 0.0f)) return 1.0f;
    // Traced with pressure_minimal 2 and pressure_low 4: d is 0.5. At p = 4, x is 1 and the result
    // 1, so the curve joins the flat part without a step. At p = 2 it is 0.5 + 0.5 * 0.125 =
    // 0.5625, and at p = 0 it is 0.5.
    const float d = pressure_minimal / pressure_low;
    // A negative pressure counts as 0; without that the cube would take the factor below d.
    const float x = p < 0.0f ? 0.0f : p / pressure_low;
    return d + (1.0f - d) * x * x * x;
}

void weapon_gatling_desc::load(weapon_gatling_desc& d, param_reader& r) {
    io_gatling(r, d);
}

void weapon_gatling_desc::save(const weapon_gatling_desc& d, archive_stream& w) {
    io_gatling(w, const_cast<weapon_gatling_desc&>(d));
}

// Finds the first band whose rpm is not below the given one. With bands at 100, 300 and 600, a
// speed of 100 gives the first, 101 the second, and 700 gives null because no band reaches it. The
// pointer leads into bands and is good only as long as that list is not changed.
const weapon_gatling_desc::band* weapon_gatling_desc::band_for(float rpm) const {
    uint32_t lo = 0, hi = bands.size();
    while (lo < hi) {
        // Bands before lo are too slow and those from hi on are fast enough; each step keeps that
        // true and shrinks the gap, so the loop ends with lo at the answer. An empty list leaves
        // lo at 0 and yields null.
        const uint32_t mid = (lo + hi) / 2;
        if (bands[mid].rpm < rpm)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < bands.size() ? &bands[lo] : nullptr;
}

void weapon_flamethrower_desc::load(weapon_flamethrower_desc& d, param_reader& r) {
    io_flamethrower(r, d);
}

void weapon_flamethrower_desc::save(const weapon_flamethrower_desc& d, archive_stream& w) {
    io_flamethrower(w, const_cast<weapon_flamethrower_desc&>(d));
}

// The same search as band_for, over the burner's bands: the first band at or above the rpm, null
// when the list is empty or the speed is above its last band. A caller has to handle null apart
// from a band whose particle name is empty.
const str_shared* weapon_flamethrower_desc::particles_for(float rpm) const {
    uint32_t lo = 0, hi = bands.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (bands[mid].rpm < rpm)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < bands.size() ? &bands[lo].particles : nullptr;
}

void weapon_hellbreath_desc::load(weapon_hellbreath_desc& d, param_reader& r) {
    io_hellbreath(r, d);
}

void weapon_hellbreath_desc::save(const weapon_hellbreath_desc& d, archive_stream& w) {
    io_hellbreath(w, const_cast<weapon_hellbreath_desc&>(d));
}

namespace {

template <class A> void io_helsing(A& ar, weapon_helsing_section& s) {
    io(ar, "event_fire_arrow", s.event_fire_arrow);
    // Behind the pneumatic weapons' part come only these few keys, and save appends them at the
    // same place.
    io(ar, "over_pump_koef", s.over_pump_koef);
    io(ar, "anim_reload_out", s.anim_reload_out);
    io(ar, "anim_clip_prefix", s.anim_clip_prefix);
    io(ar, "anim_oboyma_idle_prefix", s.anim_oboyma_idle_prefix);
}

} // namespace

void weapon_helsing_section::load(weapon_helsing_section& s, param_reader& r, uint16_t version) {
    weapon_pneumo_section<16, 3>::load(s, r, version);
    io_helsing(r, s);
    // One clip motion a count of arrows, eight of them.
    if (s.mag_size > clip_size) {
        log_printf("# %s: \"mag_size\" %u is more than the crossbow's %u clip places: %u are used",
                   r.record() ? r.record() : "", s.mag_size, clip_size, clip_size);
        // Lowering the count at load keeps every later index into the clip motions within the
        // eight that exist.
        s.mag_size = clip_size;
    }
}

void weapon_helsing_section::save(const weapon_helsing_section& s, archive_stream& w) {
    weapon_pneumo_section<16, 3>::save(s, w);
    io_helsing(w, const_cast<weapon_helsing_section&>(s));
}

const char* const weapon_duplet_section::sound_keys[sound_key_count] = {
    "snd_reload_left_prefix", "snd_reload_right_prefix", "snd_reload_end_prefix", "snd_doubletap_prefix",
    "snd_dbl_shoot_echo_prefix"};
// The action number of each sound above, by position: the left reload is 21, the doubletap 19.
// io_duplet does not use them for storing; unlike the magazine sounds, these five are kept in
// sounds by their place in the list.
const uint8_t weapon_duplet_section::sound_key_actions[sound_key_count] = {21, 22, 23, 19, 20};
const char* const weapon_duplet_section::hud_motion_keys[hud_motion_count] = {"anim_draw",
                                                                              "anim_idle",
                                                                              "anim_idle_patron",
                                                                              "anim_attack_boy_left",
                                                                              "anim_attack_boy_right",
                                                                              "anim_attack_boy_dbl",
                                                                              "anim_boy_idle_left",
                                                                              "anim_boy_idle_right"};
// The index here is the index in tracks. io_duplet_hud reads them with the plain form allowed, so
// names without a tag are accepted too.
const char* const weapon_duplet_section::track_keys[track_count] = {
    "camera_track_attack_0", "camera_track_attack_1", "camera_track_attack_dbl", "camera_track_reload_0",
    "camera_track_reload_1", "camera_track_reload_2", "camera_track_reload_3"};
// Position i means the same place in this table and in the shell table below: left before right,
// the names ending in "_d" at 0 and 1, those ending in "_u" at 2 and 3. The resolved bone ids keep
// that order.
const char* const weapon_duplet_section::patron_bone_keys[positions] = {
    "patron_left_bone_d", "patron_right_bone_d", "patron_left_bone_u", "patron_right_bone_u"};
const char* const weapon_duplet_section::shell_bone_keys[positions] = {
    "shell_left_bone_d", "shell_right_bone_d", "shell_left_bone_u", "shell_right_bone_u"};

namespace {

template <class A> void io_duplet(A& ar, weapon_duplet_section& s) {
    using S = weapon_duplet_section;
    for (uint32_t i = 0; i < S::event_count; ++i)
        io(ar, S::event_keys[i], s.events[i]);
    for (uint32_t i = 0; i < S::own_motion_count; ++i)
        io(ar, S::own_motion_keys[i], s.own_motions[i]);
    for (uint32_t i = 0; i < S::sound_key_count; ++i)
        io_sound_key(ar, S::sound_keys[i], s.sounds[i]);
}

template <class A> bool io_duplet_hud(A& ar, weapon_duplet_section& s) {
    using S = weapon_duplet_section;
    // Only the first key's result is returned. load_hud_desc joins it with the reader's state
    // after the last key, and the two together tell whether the group was present and read
    // through.
    const bool ok =
        io(ar, "bone_part_patron_left", io_tagged(archive_string_kind::part_id, s.bone_part_patron_left));
    io(ar, "bone_part_patron_right", io_tagged(archive_string_kind::part_id, s.bone_part_patron_right));
    io(ar, "bone_part_boy_left", io_tagged(archive_string_kind::part_id, s.bone_part_boy_left));
    io(ar, "bone_part_boy_right", io_tagged(archive_string_kind::part_id, s.bone_part_boy_right));
    for (uint32_t i = 0; i < S::hud_motion_count; ++i)
        io(ar, S::hud_motion_keys[i], s.hud_motions[i]);
    for (uint32_t i = 0; i < S::track_count; ++i)
        io_track(ar, S::track_keys[i], s.tracks[i]);
    io(ar, "particles_smoke", io_tagged(archive_string_kind::particles, s.particles_smoke));
    for (uint32_t i = 0; i < S::positions; ++i)
        io(ar, S::patron_bone_keys[i], s.patron_bone_names[i]);
    for (uint32_t i = 0; i < S::positions; ++i)
        io(ar, S::shell_bone_keys[i], s.shell_bone_names[i]);
    return ok;
}

} // namespace

void weapon_duplet_section::load(weapon_duplet_section& s, param_reader& r, uint16_t version) {
    weapon_with_sub_block<14, 1>::load(s, r, version);
    io_duplet(r, s);
    // One flag a position: the gun has two barrels, each with an upper shell at a capacity of 4.
    if (s.mag_size > positions) {
        log_printf("# %s: \"mag_size\" %u is more than the shotgun's %u shell positions: %u are used",
                   r.record() ? r.record() : "", s.mag_size, positions, positions);
        // positions is also the length of the bone tables, so a larger count would have shells
        // without a place on the model.
        s.mag_size = positions;
    }
}

// Reads the common HUD description, then the shotgun's own HUD keys, and only then resolves the
// bones, since the names have to be there first.
void weapon_duplet_section::load_hud_desc(weapon_duplet_section& s, param_reader& r,
                                          const render_model* model) {
    weapon_magazined_section::load_hud_desc(s, r, model);
    const bool ok = io_duplet_hud(r, s);
    // Both halves are needed: ok alone would miss a record cut off in the middle, and r.ok() alone
    // says nothing about whether the first key of the group was found.
    s.duplet_hud_loaded = ok && r.ok();
    const skeleton_instance* k = model ? model->get_skeleton() : nullptr;
    const skeleton* bones = k ? k->get_skeleton() : nullptr;
    for (uint32_t i = 0; i < positions; ++i) {
        // A position without a model or without a bone name gets 0xFFFF. The ids are written for
        // every position on each call, so no index of an earlier model remains.
        s.patron_bone_ids[i] = bones && !s.patron_bone_names[i].empty()
                                   ? bones->find_bone(s.patron_bone_names[i])
                                   : uint16_t(0xFFFF);
        s.shell_bone_ids[i] = bones && !s.shell_bone_names[i].empty()
                                  ? bones->find_bone(s.shell_bone_names[i])
                                  : uint16_t(0xFFFF);
    }
}

// Writes the class keys only. The HUD keys belong to another record and are written by save_hud,
// which in turn leaves out the common HUD description.
void weapon_duplet_section::save(const weapon_duplet_section& s, archive_stream& w) {
    weapon_magazined_section::save(s, w);
    io_duplet(w, const_cast<weapon_duplet_section&>(s));
}

void weapon_duplet_section::save_hud(const weapon_duplet_section& s, archive_stream& w) {
    io_duplet_hud(w, const_cast<weapon_duplet_section&>(s));
}

// ---- the device keys ----------------------------------------------------------------------------

namespace {

template <class A> void io_device(A& ar, device_section& s) {
    // The sounds and tracks of a device are accepted tagged or plain on reading; the writer puts
    // them out tagged.
    io_tagged_or_plain(ar, "snd_dress", archive_string_kind::sound, s.snd_dress);
    io_tagged_or_plain(ar, "snd_remove", archive_string_kind::sound, s.snd_remove);
    io(ar, "device_time_anim", s.time_anim);
    io(ar, "device_dress_anim", s.dress_anim);
    io(ar, "device_remove_anim", s.remove_anim);
    io(ar, "device_idle_anim", s.idle_anim);
    io_tagged_or_plain(ar, "snd_idle", archive_string_kind::sound, s.snd_idle);
    io(ar, "hud_device_id", s.hud_device_id);
    io(ar, "dress_by_event", s.dress_by_event);
    io(ar, "event_dress", s.event_dress);
    io_track(ar, "camera_track_idle", s.camera_track_idle);
    io_track(ar, "camera_track_dress", s.camera_track_dress);
    io_track(ar, "camera_track_remove", s.camera_track_remove);
}

} // namespace

void device_section::load(device_section& s, param_reader& r, uint16_t) {
    // Older records have none of the device keys: they keep the empty motions and sounds rather
    // than stopping the record at its class's own first key.
    archive_stream* a = r.archive();
    // Peeks at the first device key without consuming it. When it is not there, the reader stands
    // exactly where the derived class's own keys begin, and has_device_keys keeps its earlier
    // value.
    if (!r.ok() || !a || !a->next_key_is(0, "snd_dress")) return;
    io_device(r, s);
    // True only if the reader was still good after the last device key, so a group cut short does
    // not count as present, although the fields read up to then keep their new values.
    s.has_device_keys = r.ok();
}

void claymore_section::load(claymore_section& s, param_reader& r, uint16_t version) {
    device_section::load(s, r, version);
    r.read_u32("delay_destroy", s.delay_destroy);
    r.read_u32("delay_exp", s.delay_exp);
    r.read_fp32("claymore_offset", s.claymore_offset);
    r.read_fp32("claymore_v_offset", s.claymore_v_offset);
    // Here the bullet's section comes before the class key of the same name; the magazine weapons
    // have them the other way round. The shared helper io_ammo_key would fit the key, but the
    // order has to stay as written.
    param_reader block = r.section("ammo_class");
    s.ammo.load(block, g_game_mtl_library);
    // The record names the ammunition class by key from ammo_key_version on and by name before
    // that, where the key is the name's CRC. A failed read leaves the earlier key, in both forms.
    if (version >= ammo_key_version) {
        r.read_u32("ammo_class", s.ammo_key);
    } else {
        str_shared name;
        if (r.read_stringz("ammo_class", name))
            s.ammo_key = name.empty() ? 0xFFFFFFFFu : crc32(name.c_str(), name.length());
    }
    // Copied after the block and the key are both in, as the block does not store its own class.
    s.ammo.ammo_key = s.ammo_key;
    r.read_u32("sound_explode_ai_type", s.sound_explode_ai_type);
    r.read_tagged_or_stringz("snd_exp", archive_string_kind::sound, s.snd_exp);
    r.read_tagged_or_stringz("snd_exp_echo", archive_string_kind::sound, s.snd_exp_echo);
    r.read_tagged_or_stringz("snd_water_exp", archive_string_kind::sound, s.snd_water_exp);
    r.read_tagged_or_stringz("snd_trigger", archive_string_kind::sound, s.snd_trigger);
    r.read_tagged_or_stringz("water_flame_particles", archive_string_kind::particles,
                             s.water_flame_particles);
    r.read_tagged_or_stringz("water_smoke_particles", archive_string_kind::particles,
                             s.water_smoke_particles);
    r.read_tagged_or_stringz("water_surface_particles", archive_string_kind::particles,
                             s.water_surface_particles);
    if (r.read_tagged_or_stringz("track_explosion", archive_string_kind::camera_track, s.track_explosion))
        camera_manager::precache_track(s.track_explosion);
    r.read_fp32("track_explosion_dist", s.track_explosion_dist);
    r.read_fp32("track_explosion_target", s.track_explosion_target);
    r.read_fp32("recoil_power", s.recoil_power);
    r.read_fp32("ff_power", s.ff_power);
    r.read_fp32("ff_velocity", s.ff_velocity);
    r.read_u32("ff_lifetime", s.ff_lifetime);
}

void device_section::save(const device_section& s, archive_stream& w) {
    io_device(w, const_cast<device_section&>(s));
}

// ---- the gas mask's keys ------------------------------------------------------------------------

void charger_section::load(charger_section& s, param_reader& r, uint16_t version) {
    indexed_section<214, charger_base_section>::load(s, r, version);
    archive_stream* a = r.archive();
    // A record without the charger's own group ends the load here. Nothing was consumed, and all
    // fields below keep their defaults.
    if (!r.ok() || !a || !a->next_key_is(0, "seq_idle")) return;
    r.read_stringz("seq_idle", s.seq_idle);
    r.read_stringz("anim_walk", s.anim_walk);
    r.read_stringz("anim_run", s.anim_run);
    r.read_stringz("anim_sprint", s.anim_sprint);
    r.read_stringz("anim_pumping", s.anim_pumping);
    r.read_stringz("event_pumping", s.event_pumping);
    r.read_fp32("charge_step_ex", s.charge_step);
    r.read_fp32("voltage", s.voltage);
    r.read_stringz("anim_idle_long_prefix", s.anim_idle_long_prefix);
    r.read_fp32("time_before_long_idle", s.time_before_long_idle);
    r.read_fp32("low_battery_border", s.low_battery_border);
    // Values that are no amounts fall back to none; the voltage stays within empty and full.
    const auto amount = [](float& v, float lo, float hi, float fallback) {
        v = v >= lo && v <= hi ? v : fallback;
    };
    amount(s.charge_step, 0.0f, 10.0f, 0.0f);
    // The fallback depends on the side on which the voltage is out: 1.4 becomes 1, while -0.2 and
    // NaN become 0. The other amounts fall to 0 whichever side they are out on, so a charge step
    // of 12 becomes 0 and not 10.
    amount(s.voltage, 0.0f, 1.0f, s.voltage > 1.0f ? 1.0f : 0.0f);
    amount(s.time_before_long_idle, 0.0f, 1e6f, 0.0f);
    amount(s.low_battery_border, 0.0f, 1.0f, 0.0f);
    // A record written before the charger had a first-person model ends here.
    if (!r.ok() || !a->next_key_is(0, "camera_track_pump_fast")) return;
    // The order of the pairs is the order of the keys in the record. Each track is precached only
    // if its own key was read.
    for (auto [key, track] : {std::pair{"camera_track_pump_fast", &s.camera_track_pump_fast},
                              std::pair{"camera_track_time_in", &s.camera_track_time_in},
                              std::pair{"camera_track_time_out", &s.camera_track_time_out},
                              std::pair{"camera_track_time_idle", &s.camera_track_time_idle}}) {
        if (r.read_tagged_or_stringz(key, archive_string_kind::camera_track, *track))
            camera_manager::precache_track(*track);
    }
    r.read_stringz("anim_pump_fast", s.anim_pump_fast);
    r.read_stringz("anim_time_in", s.anim_time_in);
    r.read_stringz("anim_time_out", s.anim_time_out);
    r.read_stringz("anim_time_idle", s.anim_time_idle);
}

void nightvision_section::load(nightvision_section& s, param_reader& r, uint16_t version) {
    indexed_section<202, device_section>::load(s, r, version);
    archive_stream* a = r.archive();
    // Older records stop before this group. The return also skips the range checks at the end,
    // which is harmless to the defaults since nothing was read over them.
    if (!r.ok() || !a || !a->next_key_is(0, "threshold_warning")) return;
    r.read_fp32("threshold_warning", s.threshold_warning);
    r.read_fp32("threshold_off", s.threshold_off);
    r.read_tagged_or_stringz("snd_lowbat", archive_string_kind::sound, s.snd_lowbat);
    r.read_fp32("power_consumption", s.power_consumption);
    r.read_fp32("light_brightness", s.light_brightness);
    r.read_angle("light_cone", s.light_cone);
    r.read_fp32("light_range", s.light_range);
    r.read_vec3f("light_offset", s.light_offset);
    a = r.archive();
    // An inner optional group: records with goggles but without these motions, tracks and events
    // go straight to the range checks.
    if (r.ok() && a && a->next_key_is(0, "device_dress_lh")) {
        r.read_stringz("device_dress_lh", s.device_dress_lh);
        r.read_stringz("device_remove_lh", s.device_remove_lh);
        r.read_stringz("switch_to_on", s.switch_to_on);
        r.read_stringz("switch_to_off", s.switch_to_off);
        for (auto [key, track] : {std::pair{"camera_track_idle", &s.camera_track_idle},
                                  std::pair{"camera_track_fade_in", &s.camera_track_fade_in},
                                  std::pair{"camera_track_fade_out", &s.camera_track_fade_out},
                                  std::pair{"camera_track_fade_out_quick", &s.camera_track_fade_out_quick}}) {
            if (r.read_tagged_or_stringz(key, archive_string_kind::camera_track, *track))
                camera_manager::precache_track(*track);
        }
        r.read_tagged_or_stringz("particle_idle", archive_string_kind::particles, s.particle_idle);
        r.read_stringz("event_activate", s.event_activate);
        r.read_stringz("event_deactivate", s.event_deactivate);
        r.read_stringz("event_hud_drop", s.event_hud_drop);
    }
    // Values that are no amounts: no drain, no light, a cone a light can have.
    if (!(s.power_consumption >= 0.0f)) s.power_consumption = 0.0f;
    // The negated comparison turns NaN and negative values to 0, and the second test does the same
    // for infinity.
    if (!(s.light_brightness >= 0.0f) || !std::isfinite(s.light_brightness)) s.light_brightness = 0.0f;
    // The cone has to be above 0 and below 3.1, just short of pi; anything else, NaN included,
    // becomes 1.0471976, a third of pi. The range below is treated alike, with 10 for whatever is
    // not above 0 or is beyond 1000.
    if (!(s.light_cone > 0.0f && s.light_cone < 3.1f)) s.light_cone = 1.0471976f;
    if (!(s.light_range > 0.0f && s.light_range <= 1000.0f)) s.light_range = 10.0f;
    if (!std::isfinite(s.light_offset.x) || !std::isfinite(s.light_offset.y) ||
        !std::isfinite(s.light_offset.z))
        s.light_offset = {0.0f, 0.0f, 0.0f};
}

void lighter_section::load(lighter_section& s, param_reader& r, uint16_t version) {
    indexed_section<216, lighter_base_section>::load(s, r, version);
    archive_stream* a = r.archive();
    if (!r.ok() || !a || !a->next_key_is(0, "device_no_hud")) return;
    r.read_stringz("device_no_hud", s.device_no_hud);
    r.read_stringz("start_wick", s.start_wick);
    r.read_stringz("stop_wick", s.stop_wick);
    r.read_stringz("no_hud_idle", s.no_hud_idle);
    r.read_tagged_or_stringz("snd_on", archive_string_kind::sound, s.snd_on);
    r.read_tagged_or_stringz("snd_off", archive_string_kind::sound, s.snd_off);
    wick_params::load(s.wick, r);
    // present is set last and from the reader's state, so a lighter whose wick part was cut short
    // does not count as present.
    s.present = r.ok();
}

void player_map_section::load(player_map_section& s, param_reader& r, uint16_t version) {
    indexed_section<208, no_own_section>::load(s, r, version);
    archive_stream* a = r.archive();
    if (!r.ok() || !a || !a->next_key_is(0, "anim_map_0_draw")) return;
    const auto anim = [&r](const char* key, str_shared& field) { r.read_stringz(key, field); };
    // state_anim is indexed by the map's state number, and the record names motions by pose. The
    // rest of this function is mostly the translation from one to the other.
    anim("anim_map_0_draw", s.state_anim[7]);
    // The holster motions take four states in a row, one for each pose: pose 0 runs in state 8,
    // pose 2 in state 10. The keys are built from the pose number.
    for (int pose = 0; pose < 4; ++pose) {
        char key[32];
        std::snprintf(key, sizeof key, "anim_map_%d_holster", pose);
        anim(key, s.state_anim[8 + pose]);
    }
    // Each pose's loops, then its transitions (by the state each one runs in), in the record's
    // order; pose 0 keeps its sprint after its transitions.
    static constexpr struct {
        // Entry k of to is the key of a transition and entry k of state is the state it runs in.
        // For pose 1, "anim_map_1_to_0" goes to state 13 and "anim_map_1_to_3" to state 16.
        const char* to[2];
        uint8_t state[2];
    } poses[4] = {{{"anim_map_0_to_1", "anim_map_0_to_2"}, {12, 14}},
                  {{"anim_map_1_to_0", "anim_map_1_to_3"}, {13, 16}},
                  {{"anim_map_2_to_0", "anim_map_2_to_3"}, {15, 18}},
                  {{"anim_map_3_to_1", "anim_map_3_to_2"}, {17, 19}}};
    // One round a pose: idle, walk, run, then its two transitions. The keys lie in the record in
    // just this interleaved order, so the loop cannot be split into one loop a kind.
    for (int pose = 0; pose < 4; ++pose) {
        char key[32];
        std::snprintf(key, sizeof key, "anim_map_%d_idle", pose);
        anim(key, s.idle[pose]);
        std::snprintf(key, sizeof key, "anim_map_%d_walk", pose);
        anim(key, s.walk[pose]);
        std::snprintf(key, sizeof key, "anim_map_%d_run", pose);
        anim(key, s.run[pose]);
        for (int i = 0; i < 2; ++i)
            anim(poses[pose].to[i], s.state_anim[poses[pose].state[i]]);
        if (pose == 0) anim("anim_map_0_sprint", s.sprint);
    }
    anim("anim_flame_in", s.state_anim[20]);
    // State 21 has no key of its own and uses the motion of 20. In the same way 23 takes over the
    // motion of 22 below. Each copy has to follow the read of its source.
    s.state_anim[21] = s.state_anim[20];
    anim("anim_flame_idle", s.flame_idle);
    anim("anim_flame_out", s.state_anim[22]);
    s.state_anim[23] = s.state_anim[22];
    const auto sound = [&r](const char* key, str_shared& field) {
        r.read_tagged_or_stringz(key, archive_string_kind::sound, field);
    };
    sound("snd_map_0_draw", s.state_sound[7]);
    sound("snd_map_0_holster", s.state_sound[8]);
    // The record has one holster sound, for pose 0. States 9 to 11, the holsters of the other
    // poses, share it.
    for (int i = 9; i < 12; ++i)
        s.state_sound[i] = s.state_sound[8];
    // The transition sounds with the states they belong to. The numbers repeat those in the table
    // of poses above, so a change of a state has to be made in both.
    static constexpr std::pair<const char*, uint8_t> moves[] = {
        {"snd_map_0_to_1", 12}, {"snd_map_0_to_2", 14}, {"snd_map_1_to_0", 13}, {"snd_map_1_to_3", 16},
        {"snd_map_2_to_0", 15}, {"snd_map_2_to_3", 18}, {"snd_map_3_to_1", 17}, {"snd_map_3_to_2", 19}};
    for (const auto& [key, state] : moves)
        sound(key, s.state_sound[state]);
    sound("map_change_sound", s.map_change_sound);
    sound("mission_change_sound", s.mission_change_sound);
    r.read_stringz("start_wick", s.start_wick);
    r.read_stringz("stop_wick", s.stop_wick);
    if (r.read_tagged_or_stringz("milestone_change_trk", archive_string_kind::camera_track,
                                 s.milestone_change_trk))
        camera_manager::precache_track(s.milestone_change_trk);
    r.read_tagged_or_stringz("map_texture", archive_string_kind::texture, s.map_texture);
    a = r.archive();
    // The wick is optional, and so is the group of text sizes after it. Each is found by its own
    // first key, so a record may have either one without the other.
    if (r.ok() && a && a->next_key_is(0, "wick_bone")) {
        wick_params::load(s.wick, r);
        s.has_wick = r.ok();
    }
    a = r.archive();
    if (r.ok() && a && a->next_key_is(0, "header_font_size")) {
        r.read_u8("header_font_size", s.header_font_size);
        r.read_u8("header_offset", s.header_offset);
        r.read_u8("task_font_size", s.task_font_size);
        r.read_u8("task_offset", s.task_offset);
        r.read_u8("line_spacing", s.line_spacing);
    }
    // Taken from the reader's state after the last group: any failed read on the way leaves the
    // map marked as not present, though the fields filled before it stay filled.
    s.present = r.ok();
}

void medkit_section::load(medkit_section& s, param_reader& r, uint16_t version) {
    device_section::load(s, r, version);
    archive_stream* a = r.archive();
    if (r.ok() && a && a->next_key_is(0, "regeneration_boost_time")) {
        r.read_fp32("regeneration_boost_time", s.boost_time);
        r.read_fp32("regeneration_boost_factor", s.boost_factor);
        // A boost that is no length or strength gives none.
        if (!(s.boost_time >= 0.0f && s.boost_time < 1e6f)) s.boost_time = 0.0f;
        // The form of the test also rejects NaN. With either value at 0 the boost has no length or
        // no strength.
        if (!(s.boost_factor >= 0.0f && s.boost_factor < 1e6f)) s.boost_factor = 0.0f;
    }
    // Stands between two optional groups and is itself read in every record, so it must stay
    // outside both tests.
    r.read_u32("cost", s.cost);
    a = r.archive();
    if (r.ok() && a && a->next_key_is(0, "event_heal")) {
        r.read_stringz("event_heal", s.event_heal);
        r.read_stringz("anim", s.anim);
    }
}

void gasmask_section::load(gasmask_section& s, param_reader& r, uint16_t version) {
    indexed_section<215, gasmask_base_section>::load(s, r, version);
    archive_stream* a = r.archive();
    // A mask whose record has only the device keys ends here, with no damage stages and default
    // times.
    if (!r.ok() || !a || !a->next_key_is(0, "gasmask_take_off_anim")) return;
    r.read_stringz("gasmask_take_off_anim", s.take_off_anim);
    r.read_stringz("gasmask_change_filter_anim", s.change_filter_anim);
    r.read_fp32("after_take_off_time", s.after_take_off_time);
    r.read_stringz("gasmask_filter_id", s.filter_id);
    r.read_u32("gasmask_replace_interval", s.replace_interval);
    r.read_tagged_or_stringz("indoor_hud_gasmask", archive_string_kind::texture, s.indoor_glass);
    r.read_tagged_or_stringz("indoor_hud_gasmask_dist", archive_string_kind::texture, s.indoor_glass_dist);
    r.read_tagged_or_stringz("outdoor_hud_gasmask", archive_string_kind::texture, s.outdoor_glass);
    r.read_tagged_or_stringz("outdoor_hud_gasmask_dist", archive_string_kind::texture, s.outdoor_glass_dist);
    r.read_stringz("event_enable_crash", s.event_enable_crash);
    r.read_stringz("event_disable_crash", s.event_disable_crash);
    r.read_fp32("mid_usage_time", s.mid_usage_time);
    r.read_fp32("mid_usage_value", s.mid_usage_value);
    r.read_fp32("critical_usage_time", s.critical_usage_time);
    r.read_fp32("critical_usage_value", s.critical_usage_value);
    r.read_fp32("mp_hit", s.mp_hit);
    r.read_fp32("mp_hit_apply_speed", s.mp_hit_apply_speed);
    r.read_fp32("single_hit_apply_speed", s.single_hit_apply_speed);
    r.read_stringz("particles_bone", s.particles_bone);
    r.read_u16("max_filter_time", s.max_filter_time);
    r.read_tagged_or_stringz("snd_lowfilter", archive_string_kind::sound, s.snd_lowfilter);
    r.read_tagged_or_stringz("snd_lowfilter_surv", archive_string_kind::sound, s.snd_lowfilter_surv);
    // Emptied before the read, so that loading again does not mix the old stages with the new
    // ones.
    s.health_sets.clear();
    r.read_array("gasmask_health_sets", "rec_%04d", [&s](param_reader& e, uint32_t) {
        // A 16-bit count of stages: more are not kept.
        if (s.health_sets.size() >= 0xFFFFu) return;
        gasmask_health_set h;
        e.read_fp32("threshold", h.threshold);
        e.read_tagged_or_stringz("texture_dif", archive_string_kind::texture, h.texture_dif);
        e.read_tagged_or_stringz("texture_dis", archive_string_kind::texture, h.texture_dis);
        e.read_tagged_or_stringz("crash_bone", archive_string_kind::locator_str, h.crash_bone);
        e.read_tagged_or_stringz("gh_hud_particles", archive_string_kind::particles, h.hud_particles);
        e.read_tagged_or_stringz("gh_particles", archive_string_kind::particles, h.particles);
        e.read_tagged_or_stringz("gh_sound", archive_string_kind::sound, h.sound);
        // A threshold that is no number would make the order meaningless.
        if (!std::isfinite(h.threshold)) h.threshold = 0.0f;
        // The cast is a move: the stage's strings are handed to the list instead of being copied.
        s.health_sets.push_back(static_cast<gasmask_health_set&&>(h));
    });
    // find_health_set takes neighbouring entries as the two ends of a range and so needs the
    // highest threshold first. The record may list the stages in any order; sorting once here
    // spares every later lookup the work.
    sort_health_sets(s.health_sets);
    if (!r.ok() || !a->next_key_is(0, "camera_track_take_off")) return;
    if (r.read_tagged_or_stringz("camera_track_take_off", archive_string_kind::camera_track,
                                 s.take_off_track))
        camera_manager::precache_track(s.take_off_track);
    r.read_tagged_or_stringz("snd_take_off", archive_string_kind::sound, s.snd_take_off);
    if (r.read_tagged_or_stringz("camera_gasmask_blink", archive_string_kind::camera_track, s.blink_track))
        camera_manager::precache_track(s.blink_track);
}

// Sorts in place and without further memory apart from one stage. A list of fewer than nine stages
// uses the gap 1 alone, which is a plain insertion sort; empty and single-element lists pass
// through unchanged.
void gasmask_section::sort_health_sets(u_vector<gasmask_health_set>& sets) {
    // Shell sort with gaps 1, 4, 13, ... (h = 3h + 1 up to n / 9), highest threshold first.
    const size_t n = sets.size();
    // For 40 stages the limit is 40 / 9 = 4, so h grows from 1 to 4 to 13 and stops. The passes
    // then run with gaps 13, 4 and 1, since dividing 13 by 3 gives 4 again and 4 gives 1. The last
    // pass with gap 1 is what guarantees the order.
    size_t h = 1;
    while (h <= n / 9)
        h = 3 * h + 1;
    for (; h > 0; h /= 3) {
        for (size_t i = h; i < n; ++i) {
            // The stage is lifted out and larger gaps close towards it: each smaller predecessor
            // moves h places back until the right place is free. The test j >= h comes first
            // because j - h is unsigned and would wrap below zero.
            gasmask_health_set v = static_cast<gasmask_health_set&&>(sets[i]);
            size_t j = i;
            while (j >= h && sets[j - h].threshold < v.threshold) {
                sets[j] = static_cast<gasmask_health_set&&>(sets[j - h]);
                j -= h;
            }
            sets[j] = static_cast<gasmask_health_set&&>(v);
        }
    }
}

// A damage stage that covers the given health wins over the choice between indoor and outdoor
// glass. Only when no stage applies, because there are none or the health is above the highest
// threshold, does the place decide.
gasmask_section::glass gasmask_section::select_glass(const gasmask_section& s, bool indoor, float health) {
    if (const gasmask_health_set* stage = find_health_set(s.health_sets, health))
        return {stage->texture_dis, stage->texture_dif};
    return indoor ? glass{s.indoor_glass, s.indoor_glass_dist} : glass{s.outdoor_glass, s.outdoor_glass_dist};
}

// A stage covers the health from its own threshold, included, down to the next lower threshold,
// excluded. With thresholds 80, 50 and 20, a health of 90 gives null, 80 and 60 give the first
// stage, 50 the second and 10 the last. The list must be sorted by sort_health_sets first.
const gasmask_health_set* gasmask_section::find_health_set(const u_vector<gasmask_health_set>& sets,
                                                           float health) {
    const size_t n = sets.size();
    if (n == 0) return nullptr; // no stages: no crack to show
    // Of two stages with the same threshold the first has an empty range and is not chosen here;
    // the later one answers.
    for (size_t j = 1; j < n; ++j)
        if (health > sets[j].threshold && health <= sets[j - 1].threshold) return &sets[j - 1];
    // The last stage has no lower neighbour and covers everything from its threshold down. This
    // line is also the whole lookup for a list with one stage, for which the loop does not run.
    return health <= sets[n - 1].threshold ? &sets[n - 1] : nullptr;
}

// ---- the weapon items' records ---------------------------------------------------------------------

const char* const weapon_sdata::number_keys[number_count] = {"aim_track_accrue",
                                                             "aim_track_falloff",
                                                             "pressure_shot_drop",
                                                             "pressure_overpump_drop",
                                                             "pressure_rotation_drop",
                                                             "track_barrel_spin_modifier",
                                                             "track_barrel_spin_max",
                                                             "spin_sens",
                                                             "speed_turn",
                                                             "heating_speed",
                                                             "after_shot_increase"};

const char* const weapon_sdata::sound_keys[sound_count] = {
    "snd_shot",      "snd_shot_golden", "snd_draw",     "snd_holster",   "snd_reload",
    "snd_deafening", "snd_echo",        "snd_dbl_echo", "snd_doubletap", "snd_charging"};
// The position is the index in variants. load picks out the entry long_idle by that index to
// precache its tracks, so the constant and this list belong together.
const char* const weapon_sdata::variant_keys[variant_count] = {
    "jump_idle", "long_idle", "friend_idle", "friend_idle_run", "lock_shoot", "lock_aim_shoot"};

namespace {

// Peeks at the next key without consuming it; this is how optional groups are found. A reader that
// has failed answers false for every key, so the remaining optional groups are then skipped too.
bool next_is(param_reader& r, const char* key) {
    archive_stream* a = r.archive();
    return r.ok() && a && a->next_key_is(0, key);
}

// The order matches the array of fields in doubletap_field, entry for entry.
const char* const doubletap_keys[5] = {"flame_particles_hud", "flame_particles", "smoke_particles_hud",
                                       "smoke_particles", "shot_particles"};
// Gives the field that belongs to doubletap_keys[i], so reader and writer can share one loop. i
// must be below 5; it is not checked.
str_shared* doubletap_field(shot_particles_params& p, uint32_t i) {
    str_shared* f[5] = {&p.flame_hud, &p.flame, &p.smoke_hud, &p.smoke, &p.shot};
    return f[i];
}

template <class A> void io_state_anim(A& ar, weapon_motion_anim& m) {
    io_motion_base(ar, "animation", m.animation);
    io_track(ar, "track", m.track);
    // The record holds the id in 32 bits and the section in 16; the lookups mask the id they are
    // asked for in the same way.
    uint32_t id = m.id;
    if (io(ar, "id", id) && !io_is_writer(ar)) m.id = uint16_t(id);
}

template <class A> void io_default_anim(A& ar, weapon_default_anim& d) {
    io(ar, "hturn_name", d.hturn_name);
    io(ar, "hturn_aim_name", d.hturn_aim_name);
    io(ar, "hturn_lh_name", d.hturn_lh_name);
    // This id stays in a 32-bit field but is cut to its low 16 bits, so that it compares equal to
    // the masked id in default_anim.
    if (io(ar, "id", d.id) && !io_is_writer(ar)) d.id &= 0xFFFFu;
}

} // namespace

// Every group past the name is optional: older records hold the numbers and switches alone.
void weapon_sdata::load(weapon_sdata& s, param_reader& r) {
    // A name that reads as null (no entry of the string table) names no host at all.
    if (r.read_stringz("weapon_sdata_key", s.name))
        s.key = !s.name.c_str()  ? 0xFFFFFFFFu
                : s.name.empty() ? 0u
                                 : crc32(s.name.c_str(), std::strlen(s.name.c_str()));
    if (next_is(r, "hud_visual"))
        r.read_tagged_string("hud_visual", archive_string_kind::ref_model, s.hud_visual);
    if (next_is(r, "weapon_motions"))
        r.read_array("weapon_motions", "rec_%04d", [&s](param_reader& e, uint32_t) {
            // Null when the list is full. The entry and its nested array are then read into the
            // throwaway record, so the reader ends at the same place either way.
            weapon_state_motions* m = s.motions.emplace_back();
            weapon_state_motions skipped;
            weapon_state_motions& into = m ? *m : skipped;
            e.read_stringz("weapon_state", into.state);
            e.read_array("anim", "rec_%04d", [&into](param_reader& a, uint32_t) {
                weapon_motion_anim* w = into.anims.emplace_back();
                weapon_motion_anim lost;
                io_state_anim(a, w ? *w : lost);
            });
        });
    if (next_is(r, "default_anim"))
        r.read_array("default_anim", "rec_%04d", [&s](param_reader& e, uint32_t) {
            weapon_default_anim* d = s.default_anims.emplace_back();
            weapon_default_anim lost;
            io_default_anim(e, d ? *d : lost);
        });
    // Each sound is optional by itself, but they have to appear in the order of sound_keys: one
    // that comes too early in the record is not found by its turn.
    for (uint32_t i = 0; i < sound_count; ++i)
        if (next_is(r, sound_keys[i])) io_sound_key(r, sound_keys[i], s.sounds[i]);
    // This one key stands for the whole group: where it is present, all the numbers in number_keys
    // follow it without a test of their own.
    if (next_is(r, "snd_shoot_ai_type")) {
        r.read_u32("snd_shoot_ai_type", s.snd_shoot_ai_type);
        for (uint32_t i = 0; i < number_count; ++i)
            r.read_fp32(number_keys[i], s.numbers[i]);
    }
    if (next_is(r, "steam_particles"))
        r.read_tagged_string("steam_particles", archive_string_kind::particles, s.steam_particles);
    if (next_is(r, "doubletap_particles")) {
        param_reader d = r.section("doubletap_particles");
        for (uint32_t i = 0; i < 5; ++i)
            d.read_tagged_string(doubletap_keys[i], archive_string_kind::particles,
                                 *doubletap_field(s.doubletap_particles, i));
    }
    if (next_is(r, "need_doubletap_particles")) {
        r.read_bool("need_doubletap_particles", s.need_doubletap_particles);
        // The pose is optional inside a group that is otherwise complete, so records without it
        // still yield the switches after it.
        if (next_is(r, "hud")) r.read_pose("hud", s.hud);
        r.read_bool("need_offset", s.need_offset);
        r.read_bool("need_echo", s.need_echo);
        r.read_bool("can_long_idle", s.can_long_idle);
    }
    for (uint32_t i = 0; i < variant_count; ++i)
        if (next_is(r, variant_keys[i])) {
            io_motion_base(r, variant_keys[i], s.variants[i]);
            // The long idles have camera tracks that no key names; they follow from the motion's
            // base name. A base "rest" with three variants precaches "weapons\rest0" to
            // "weapons\rest2". This has to follow the read of the motion, which is what sets
            // name_count.
            if (i == long_idle && !s.variants[i].base.empty())
                for (uint32_t k = 0; k < s.variants[i].name_count; ++k) {
                    char track[256];
                    std::snprintf(track, sizeof track, "weapons\\%s%u", s.variants[i].base.c_str(), k);
                    camera_manager::precache_track(str_shared(track));
                }
        }
    if (next_is(r, "lock_shoot_track")) io_track(r, "lock_shoot_track", s.lock_shoot_track);
    if (next_is(r, "lock_aim_shoot_track")) io_track(r, "lock_aim_shoot_track", s.lock_aim_shoot_track);
    if (next_is(r, "left_hand_stuff"))
        r.read_array("left_hand_stuff", "rec_%04d", [&s](param_reader& e, uint32_t) {
            anim_variants* v = s.left_hand.emplace_back();
            anim_variants skipped;
            e.read_block("id", [&](archive_stream& a) { return (v ? *v : skipped).io(a, nullptr); });
        });
}

// Writes all groups without a condition, even empty ones, in the order load looks for them.
// Leaving one out would be possible, as load tests for most of them; changing their order would
// not.
void weapon_sdata::save(const weapon_sdata& s, archive_stream& w) {
    weapon_sdata& m = const_cast<weapon_sdata&>(s);
    // Only the name is written. load computes the key from it again, so a key changed without its
    // name would be lost.
    io(w, "weapon_sdata_key", m.name);
    io(w, "hud_visual", io_tagged(archive_string_kind::ref_model, m.hud_visual));
    uint32_t states = m.motions.size();
    io_array(w, 0, "weapon_motions", "rec_%04d", states, [&m](archive_stream& e, uint32_t i) {
        weapon_state_motions& st = m.motions[i];
        io(e, "weapon_state", st.state);
        uint32_t anims = st.anims.size();
        io_array(e, 0, "anim", "rec_%04d", anims, [&st](archive_stream& a, uint32_t j) {
            io_state_anim(a, st.anims[j]);
            return !a.failed();
        });
        return !e.failed();
    });
    uint32_t defaults = m.default_anims.size();
    io_array(w, 0, "default_anim", "rec_%04d", defaults, [&m](archive_stream& e, uint32_t i) {
        io_default_anim(e, m.default_anims[i]);
        return !e.failed();
    });
    for (uint32_t i = 0; i < sound_count; ++i)
        io_sound_key(w, sound_keys[i], m.sounds[i]);
    io(w, "snd_shoot_ai_type", m.snd_shoot_ai_type);
    for (uint32_t i = 0; i < number_count; ++i)
        io(w, number_keys[i], m.numbers[i]);
    io(w, "steam_particles", io_tagged(archive_string_kind::particles, m.steam_particles));
    {
        auto d = io_section(w, 0, "doubletap_particles");
        for (uint32_t i = 0; i < 5; ++i)
            io(d, doubletap_keys[i],
               io_tagged(archive_string_kind::particles, *doubletap_field(m.doubletap_particles, i)));
    }
    io(w, "need_doubletap_particles", m.need_doubletap_particles);
    w.write_pose(0, "hud", m.hud);
    io(w, "need_offset", m.need_offset);
    io(w, "need_echo", m.need_echo);
    io(w, "can_long_idle", m.can_long_idle);
    for (uint32_t i = 0; i < variant_count; ++i)
        io_motion_base(w, variant_keys[i], m.variants[i]);
    io_track(w, "lock_shoot_track", m.lock_shoot_track);
    io_track(w, "lock_aim_shoot_track", m.lock_aim_shoot_track);
    uint32_t hands = m.left_hand.size();
    io_array(w, 0, "left_hand_stuff", "rec_%04d", hands,
             [&m](archive_stream& e, uint32_t i) { return m.left_hand[i].io(e, nullptr); });
}

// Finds the motion for an id, comparing the low 16 bits only. The first entry with the id decides:
// if its motion has no name the answer is null, even if a later entry with the same id has one.
const weapon_motion_anim* weapon_state_motions::find_anim(uint32_t id) const {
    const uint16_t want = uint16_t(id & 0xFFFFu);
    for (const weapon_motion_anim& a : anims)
        if (a.id == want) return a.animation.base.empty() ? nullptr : &a;
    return nullptr;
}

// Unlike find_anim, this answers for an entry without a motion as well, so an item can change the
// camera track alone. When the id is unknown a static empty string is returned, which lets callers
// hold the reference without a check.
const str_shared& weapon_state_motions::track(uint32_t id) const {
    static const str_shared none;
    const uint16_t want = uint16_t(id & 0xFFFFu);
    for (const weapon_motion_anim& a : anims)
        if (a.id == want) return a.track;
    return none;
}

namespace {

// A linear search by the state's name. If a state is listed twice, the first entry hides the
// second.
const weapon_state_motions* state_entry(const u_vector<weapon_state_motions>& motions,
                                        const str_shared& state) {
    for (const weapon_state_motions& m : motions)
        if (m.state == state) return &m;
    return nullptr;
}

} // namespace

// Null has two causes that the caller cannot tell apart: the item does not mention the state, or
// it mentions it without a usable motion for this id.
const weapon_motion_anim* weapon_sdata::find_motion(const str_shared& state, uint32_t id) const {
    const weapon_state_motions* m = state_entry(motions, state);
    return m ? m->find_anim(id) : nullptr;
}

const str_shared& weapon_sdata::motion_track(const str_shared& state, uint32_t id) const {
    static const str_shared none;
    const weapon_state_motions* m = state_entry(motions, state);
    return m ? m->track(id) : none;
}

// Null means the item leaves the default animation of this id alone.
const weapon_default_anim* weapon_sdata::default_anim(uint32_t id) const {
    for (const weapon_default_anim& d : default_anims)
        if (d.id == (id & 0xFFFFu)) return &d;
    return nullptr;
}

// Only the low byte of the ids is compared, not the low 16 bits as for the motions: an id of 0x105
// finds the table with the id 0x05.
const anim_variants* weapon_sdata::left_hand_table(uint32_t id) const {
    for (const anim_variants& v : left_hand)
        if ((v.id & 0xFFu) == (id & 0xFFu)) return &v;
    return nullptr;
}

// True only for two or more motions; a state with a single motion, or one the item does not know,
// has nothing to choose from.
bool weapon_sdata::has_motion_variants(const str_shared& state) const {
    const weapon_state_motions* m = state_entry(motions, state);
    return m && m->anims.size() > 1;
}

void weapon_item_section::load(weapon_item_section& s, param_reader& r, uint16_t version) {
    (void)version;
    archive_stream* a = r.archive();
    // A plain item (a record of the item keys alone) changes nothing of its host.
    if (!r.ok() || !a || !a->next_key_is(0, "weapon_item_id")) return;
    {
        // The item's id section holds its priority and then the list of ids, which an archive
        // routine reads as a whole.
        param_reader id = r.section("weapon_item_id");
        id.read_u8("priority", s.priority);
        id.read_block("id", [&s](archive_stream& ar) {
            io(ar, "id", s.ids);
            // Ids are counted by a byte.
            if (s.ids.size() > 255) s.ids.resize(255);
            return true;
        });
    }
    // The particles and the light come as groups; an item that changes neither leaves them out.
    if (next_is(r, "flame_particles_hud")) {
        shot_particles_params& p = s.particles;
        r.read_tagged_string("flame_particles_hud", archive_string_kind::particles, p.flame_hud);
        r.read_tagged_string("flame_particles", archive_string_kind::particles, p.flame);
        r.read_tagged_string("smoke_particles_hud", archive_string_kind::particles, p.smoke_hud);
        r.read_tagged_string("smoke_particles", archive_string_kind::particles, p.smoke);
        r.read_tagged_string("shot_particles", archive_string_kind::particles, p.shot);
    }
    // As with the particles, the first key stands for the whole light; the others follow it
    // untested and must all be in the record.
    if (next_is(r, "light_type")) {
        shot_light_params& l = s.light;
        r.read_u16("light_type", l.type);
        r.read_fp32("light_cone", l.cone);
        r.read_stringz("light_proj", l.projection);
        r.read_color_vec4f("light_color", l.color);
        r.read_fp32("light_range", l.range);
        r.read_fp32("light_var_color", l.var_color);
        r.read_fp32("light_var_range", l.var_range);
        r.read_fp32("light_time", l.time);
        r.read_stringz("light_coloranim", l.color_anim);
    }
    a = r.archive();
    if (r.ok() && a && a->next_key_is(0, "dispersion_base")) {
        // Set only when the group is there, so an item without shooting values leaves the flag as
        // it was.
        s.has_shooting = r.read_block("dispersion_base", [&s](archive_stream& ar) {
            return io_shooting_params(ar, s.shooting, g_game_mtl_library, [](const char* name) {
                camera_manager::precache_track(str_shared(name));
            });
        });
    }
    r.read_array("modifiers", "rec_%04d", [&s](param_reader& e, uint32_t) {
        // The modifier is put into the list first and loaded in place, which spares a copy of a
        // large record. When the list cannot take it push_back gives null, and the element's
        // fields are not read.
        if (weapon_sdata* d = s.modifiers.push_back(weapon_sdata{})) weapon_sdata::load(*d, e);
    });
    // From here on nothing is optional: any record that has the item's id section is expected to
    // hold all of these, in this order.
    r.read_fp32("track_shot_weight", s.track_shot_weight);
    r.read_fp32("track_shot_weight_surv", s.track_shot_weight_surv);
    r.read_fp32("shot_weight", s.shot_weight);
    r.read_fp32("shot_weight_surv", s.shot_weight_surv);
    r.read_fp32("aim_shot_weight", s.aim_shot_weight);
    r.read_fp32("aim_shot_weight_surv", s.aim_shot_weight_surv);
    r.read_u32("magazine_size", s.magazine_size);
    r.read_u8("max_bullets_in_burrel", s.max_bullets_in_burrel);
    r.read_bool("update_bones", s.update_bones);
    r.read_bool("not_for_sale", s.not_for_sale);
    r.read_bool("default_color", s.default_color);
    r.read_bool("engine_mode", s.engine_mode);
    r.read_bool("need_update_ssss", s.need_update_ssss);
    r.read_bool("need_lock_shoot", s.need_lock_shoot);
    r.read_tagged_string("anim_mainspring_pos", archive_string_kind::animation_str, s.anim_mainspring_pos);
    r.read_fp32("aim_track_accrue", s.aim_track_accrue);
    r.read_fp32("aim_track_falloff", s.aim_track_falloff);
}

namespace {

template <class A> void io_launcher_block(A& ar, noobe_launcher_params& s, uint16_t version) {
    io(ar, "throw_speed", s.throw_speed);
    io(ar, "explosion_delay", s.explosion_delay);
    io(ar, "auto_switch_ammo", s.auto_switch_ammo);
    if constexpr (std::is_same_v<A, param_reader>) {
        // The types are collected anew. Records before ammo_key_version list names, later ones the
        // keys themselves, and both end up as keys in ammo_ids.
        s.ammo_ids.clear();
        if (version < noobe_launcher_params::ammo_key_version) {
            // Older records name their types; an empty name is no type.
            u_vector<str_shared> names;
            io(ar, "noobe_ammo_sdata_arr", io_str_array16(names));
            // An empty name still adds an entry, 0xFFFFFFFF, so the types after it keep their
            // positions in the list.
            for (const str_shared& n : names)
                s.ammo_ids.push_back(n.empty() ? 0xFFFFFFFFu : crc32(n.c_str(), n.length()));
        } else {
            ar.read_block("noobe_ammo_sdata_arr",
                          [&s](archive_stream& a) { return io(a, "noobe_ammo_sdata_arr", s.ammo_ids); });
        }
    } else {
        (void)version;
        io(ar, "noobe_ammo_sdata_arr", s.ammo_ids);
    }
    io_ammo_block(ar, "noobe_ammo_sdata", s.ammo);
    // The one bullet block belongs to the first type in the list, so its key can be set only after
    // the list has been read.
    if constexpr (std::is_same_v<A, param_reader>) s.ammo.ammo_key = s.ammo_key_of(0);
    io(ar, "collision_exp_delay", s.collision_exp_delay);
}

template <class A> void io_gun_block(A& ar, noobe_gun_params& s, uint16_t version) {
    // The key and the section share the name "noobe_ammo_sdata": the number comes first and the
    // block with the bullet's values after it.
    io_ammo_key(ar, "noobe_ammo_sdata", s.ammo_id, version, noobe_gun_params::ammo_key_version, 0xFFFFFFFFu);
    io_ammo_block(ar, "noobe_ammo_sdata", s.ammo);
    if constexpr (std::is_same_v<A, param_reader>) s.ammo.ammo_key = s.ammo_id;
}

} // namespace

void noobe_launcher_params::load(noobe_launcher_params& s, param_reader& r, uint16_t version) {
    io_launcher_block(r, s, version);
}

void noobe_launcher_params::save(const noobe_launcher_params& s, archive_stream& w) {
    // The version passed here has no effect on writing, where the types are stored as keys in any
    // case.
    io_launcher_block(w, const_cast<noobe_launcher_params&>(s), noobe_launcher_params::ammo_key_version);
}

void noobe_gun_params::load(noobe_gun_params& s, param_reader& r, uint16_t version) {
    io_gun_block(r, s, version);
}

void noobe_gun_params::save(const noobe_gun_params& s, archive_stream& w) {
    io_gun_block(w, const_cast<noobe_gun_params&>(s), noobe_gun_params::ammo_key_version);
}

void noobetube_section::load(noobetube_section& s, param_reader& r, uint16_t version) {
    // The common part of an add-on comes first; the launcher's block lies directly behind it in
    // the record.
    weapon_item_section::load(s, r, version);
    noobe_launcher_params::load(s.launcher, r, version);
}

void noobegun_section::load(noobegun_section& s, param_reader& r, uint16_t version) {
    // The same arrangement as for the launcher, with the gun's ammunition key and block as the
    // second part.
    weapon_item_section::load(s, r, version);
    noobe_gun_params::load(s.gun, r, version);
}

// Gives what this item changes on the weapon with the given key, or null if it changes nothing
// there. The key is the one weapon_sdata::load derives from the host's name, its CRC, and the
// first modifier with that key is used. The pointer is good until modifiers changes.
const weapon_sdata* weapon_item_section::find_sdata(uint32_t host_key) const {
    for (uint32_t i = 0; i < modifiers.size(); ++i)
        if (modifiers[i].key == host_key) return &modifiers[i];
    return nullptr;
}

// An arrow is an inventory item that may also fly. The flight part is recognised by
// "using_action", the first key missile_params reads; a record without it keeps the missile's
// defaults. The full item record has a key of that name as well, but load_block has consumed it by
// the time of this test.
void arrow_params::load_block(arrow_params& b, param_reader& r, uint16_t version) {
    inventory_item_params::load_block(b, r, version);
    archive_stream* a = r.archive();
    if (r.ok() && a && a->next_key_is(0, "using_action")) b.missile.load(r, g_game_mtl_library);
}
