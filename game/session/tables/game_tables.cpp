/*
 * Fills the game's data tables at start-up and answers questions about them by id, position or
 * name. load_all reads the tables one after another, sorts most of them by id and derives the name
 * lists, whose entries point at strings held by the records; a table and its lists must therefore
 * be released together. Lookups are linear searches that return a neutral value, such as an empty
 * text, null, 0 or -1, when nothing matches. The weapon and creature class lists come from the
 * object factory instead, and the weapon class lookups build them on demand if load_all has not
 * done so.
 */
#include "game/session/tables/game_tables.h"
#include "game/session/tables/game_table_loader.h"

#include <cmath>
#include <cstring>

#include "core/archive/archive_io.h"
#include "core/archive/static_data.h"
#include "core/containers/sort.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "engine/input/cinput.h"
#include "game/object/object_factory.h"
#include "game/session/cgame.h"

namespace {

// Lookups return text by reference, so the empty answer must outlive the call; a static local
// does, and it is made on first use.
const str_shared& empty_text() {
    static const str_shared e("");
    return e;
}

// With duplicate ids the first record in table order wins. The pointer leads into the table and
// must not be kept across a reload or a free.
template <class T> const T* first_with_id(const u_vector<T>& t, uint32_t id) {
    for (const T& r : t)
        if (r.id == id) return &r;
    return nullptr;
}

// The names are turned into class ids on every call and compared as numbers, so a caller needs
// only the id.
bool contains_class(const char* const* names, uint32_t n, uint32_t class_id) {
    for (uint32_t i = 0; i < n; ++i)
        if (make_clsid(names[i]) == class_id) return true;
    return false;
}

// These ids are refused even when another list names them: WEAPON_AK74, WEAPON_AK74_TEST,
// WEAPON_LAUNCHER and WEAPON_SHOTGUN also stand among the weapon names below, yet
// check_weapon_class rejects them.
const char* const reserved_classes[] = {"MONSTER", "DUMMY_NPC",       "SIMPLE_MONSTER", "SIMPLE_NPC",
                                        "NPC",     "HUMAN",           "WEAPON_AK74",    "WEAPON_AK74_TEST",
                                        "NOSACH",  "WEAPON_LAUNCHER", "WEAPON_SHOTGUN"};
// A class reaches the creature list only if the factory has it and its name is here, so a new
// creature class must be added to this array.
const char* const creature_class_names[] = {
    "NPC_FX",        "LIBRARIAN",       "NOSALIS",     "NOSALIS_FEMALE", "AMEBA",      "RAT",
    "KID",           "DARKCHILD",       "WOMAN",       "SIMPLE",         "DARK",       "ANOMALY",
    "HARPY",         "LURKER",          "WATCHMAN",    "BIG_MOTHER",     "PLAYER",     "ARAHIND",
    "AQUA_MALE_BIG", "AQUA_MALE_SMALL", "AQUA_FEMALE", "GRIZLY",         "WOMAN_STRIP"};
// The same rule for weapons: being registered is not enough without a name in this array.
const char* const weapon_class_names[] = {"WEAPON_MAG",
                                          "WEAPON_AK_74",
                                          "WEAPON_ASHOT",
                                          "WEAPON_VSV",
                                          "WEAPON_VENTIL",
                                          "WEAPON_PADONAG",
                                          "WEAPON_PREVED",
                                          "WEAPON_SAIGA",
                                          "WEAPON_2012",
                                          "WEAPON_GATLING",
                                          "WEAPON_UBLUDOK",
                                          "WEAPON_UBOYNICHEG",
                                          "WEAPON_BIGUN",
                                          "WEAPON_DUPLET",
                                          "WEAPON_DUPLET_2B",
                                          "WEAPON_DUPLET_3B",
                                          "WEAPON_DUPLET_4B",
                                          "WEAPON_REVOLVER",
                                          "WEAPON_ABZAC",
                                          "WEAPON_HELLBREATH",
                                          "WEAPON_HELLBREATH_SHOCK",
                                          "WEAPON_TIHAR",
                                          "WEAPON_HELSING",
                                          "WEAPON_LAUNCHER",
                                          "WEAPON_SHOTGUN",
                                          "WEAPON_MEDVED",
                                          "WEAPON_MACHETA",
                                          "WEAPON_FAKE",
                                          "WEAPON_DYNAMITE",
                                          "WEAPON_STICKY_DYNAMITE",
                                          "WEAPON_FLAME_DYNAMITE",
                                          "WEAPON_C4_DYNAMITE",
                                          "WEAPON_LAUNCHER_TIME",
                                          "WEAPON_CLAYMORE",
                                          "WEAPON_KNIVES",
                                          "WEAPON_DAGGER",
                                          "WEAPON_DSHK",
                                          "WEAPON_FLAME",
                                          "WEAPON_NOOB_LAUNCHER",
                                          "WEAPON_NOOB_SHOTGUN",
                                          "WEAPON_AK74",
                                          "WEAPON_VYHLOP",
                                          "WEAPON_AKSU",
                                          "WEAPON_RPK",
                                          "WEAPON_FLAMETHROWER",
                                          "WEAPON_AK74_TEST"};
// Weapons the factory may not register but whose entries scripts still ask for.
const char* const always_listed_weapons[] = {"WEAPON_HELLBREATH_SHOCK", "WEAPON_DSHK", "WEAPON_FLAME",
                                             "WEAPON_NOOB_LAUNCHER", "WEAPON_NOOB_SHOTGUN"};

// The array's length is deduced from its type, so adding or removing a name needs no count to be
// kept in step.
template <uint32_t N> bool in_set(const char* const (&names)[N], uint32_t class_id) {
    return contains_class(names, N, class_id);
}

// 0 is kept for the empty entry that opens both class lists, and all ones is refused as well.
bool valid_class(uint32_t class_id) {
    return class_id != 0 && class_id != 0xFFFFFFFFu && !in_set(reserved_classes, class_id);
}

void sort_class_list(u_vector<class_index_entry>& l) {
    shell_sort(l.begin(), l.end(), [](const class_index_entry& a, const class_index_entry& b) {
        return a.class_id < b.class_id;
    });
}

// The entry records the size of the list before the push, so the first gets 0 and the next 1.
// Sorting later moves whole entries, and that number then no longer tells the position.
bool append_class(u_vector<class_index_entry>& l, uint32_t class_id) {
    return l.push_back(class_index_entry{uint32_t(l.size()), class_id});
}

} // namespace

// The order is the one in which load_all opens these files. An entry missing at the end would
// compile and leave a null name, so the array and game_table_count must change together.
const char* const game_table_files[game_table_count] = {
    "sound_type",      "ehit_type",          "interest_type",      "inner_shape_type",      "shape_type",
    "behaviour_type",  "net_props",          "player_props",       "damage_handle_presets", "ammo_type",
    "zone_type",       "hud_particles_type", "achievements_icons", "class_icons",           "weapon_icons",
    "weapon_attaches", "maploader_datas",    "trade_presets",      "achievement_types",     "location_types",
    "action_types",    "diary_ulmar",        "diary_tessik"};

// One instance per record kind: the loader, the writer and the sort.
#define GAME_TABLE_KIND(T)                                                                                   \
    template bool read_table_array<T>(archive_stream&, const char*, u_vector<T>&);                           \
    template bool write_table_array<T>(archive_stream&, const char*, u_vector<T>&);                          \
    template void sort_table_by_id<T>(u_vector<T>&);                                                         \
    template bool build_value_names<T>(const u_vector<T>&, value_name_list&, bool);                          \
    template bool load_table_file<T>(u_vector<T>&, const char*, const char*);                                \
    template bool load_game_table<T>(u_vector<T>&, value_name_list*, const char*, bool, const char*,         \
                                     const char*);
// Instantiating every step here lets other files call them through the declarations alone, without
// the loader header. A kind in this list needs `id` and `name`, which the sort and the name list
// use.
GAME_TABLE_KIND(desc_header)
GAME_TABLE_KIND(sound_type)
GAME_TABLE_KIND(ehit_type)
GAME_TABLE_KIND(inner_shape_type)
GAME_TABLE_KIND(shape_type)
GAME_TABLE_KIND(hud_particles_type)
GAME_TABLE_KIND(achievement_type_record)
GAME_TABLE_KIND(behaviour_type)
GAME_TABLE_KIND(damage_handle_presets)
GAME_TABLE_KIND(net_props)
GAME_TABLE_KIND(player_props)
GAME_TABLE_KIND(achievements_icon)
GAME_TABLE_KIND(class_icon)
GAME_TABLE_KIND(weapon_icon)
GAME_TABLE_KIND(weapon_attaches)
GAME_TABLE_KIND(trade_preset)
GAME_TABLE_KIND(diary_level)
#undef GAME_TABLE_KIND
template bool read_table_array<map_info>(archive_stream&, const char*, u_vector<map_info>&);
// map_info has no `id`, so the sort and the steps built on it cannot be instantiated for it; it
// gets only the reading and writing steps.
template bool write_table_array<map_info>(archive_stream&, const char*, u_vector<map_info>&);
template bool load_table_file<map_info>(u_vector<map_info>&, const char*, const char*);

// ---- start-up -------------------------------------------------------------------------------------

void game_tables::load_all() {
    // The results are ignored on purpose of the flow: a table that fails has logged its message
    // and stays empty or partial, and the tables after it are still loaded.
    load_game_table(sound_types, &sound_type_names_, "sound_type", false);
    load_game_table(hit_types, &hit_type_names_, "ehit_type", false);
    // The hit types with "any" just before the terminator.
    hit_type_names_any_.free();
    // The source size already counts its terminator, so one more place is enough: 3 hit types make
    // 4 entries there and 5 here. If the reservation fails, this list stays empty.
    if (hit_type_names_any_.reserve_exact(uint64_t(hit_type_names_.size()) + 1)) {
        // The loop stops before the terminator. Writing `i + 1 < size` rather than `i < size - 1`
        // matters for an empty list, where the unsigned subtraction would wrap to a huge number.
        for (uint32_t i = 0; i + 1 < hit_type_names_.size(); ++i)
            hit_type_names_any_.push_back(hit_type_names_[i]);
        hit_type_names_any_.push_back(value_name{"any", 255});
        hit_type_names_any_.push_back(value_name{nullptr, 0});
    }
    load_game_table(interest_types, &interest_type_names_, "interest_type", false);
    load_game_table(inner_shape_types, nullptr, "inner_shape_type", false);
    load_game_table(shape_types, &shape_type_names_, "shape_type", false);
    load_game_table(behaviour_types, &behaviour_type_names_, "behaviour_type", false);
    // Only the name list is sorted by name here; the table itself is in id order, so a position in
    // one is not a position in the other.
    load_game_table(net_prop_table, &net_prop_names_, "net_props", true);
    load_game_table(player_prop_table, nullptr, "player_props", false);
    load_game_table(damage_presets, &damage_preset_names_, "damage_handle_presets", false);
    load_game_table(ammo_types, &ammo_type_names_, "ammo_type", false);
    load_game_table(zone_types, &zone_type_names_, "zone_type", false);
    load_game_table(hud_particles, &hud_particles_names_, "hud_particles_type", false);
    // ("All", 255) and ("Controlled", 254), then the whole list with its terminator.
    hud_particles_names_all_.free();
    // Two places are added for the fixed entries: 3 effects make 4 entries with the terminator and
    // 6 here.
    if (hud_particles_names_all_.reserve_exact(uint64_t(hud_particles_names_.size()) + 2)) {
        hud_particles_names_all_.push_back(value_name{"All", 255});
        hud_particles_names_all_.push_back(value_name{"Controlled", 254});
        // The copy includes the source's terminator, so none is added afterwards.
        for (const value_name& v : hud_particles_names_)
            hud_particles_names_all_.push_back(v);
    }
    load_game_table(achievement_icons, &achievement_icon_names_, "achievements_icons", false);
    load_game_table(class_icons, &class_icon_names_, "class_icons", false);
    load_game_table(weapon_icons, &weapon_icon_names_, "weapon_icons", false);
    // The file gives these records no id; an unstable sort of equal ids would shuffle them, and
    // the trader's pairs come out in table order, so they keep the file's order.
    load_table_file(weapon_attach_table, "weapon_attaches", "weapon_attaches");
    // File and array have different names here: the maps stand under "loader" inside
    // "maploader_datas".
    load_table_file(maps, "maploader_datas", "loader");
    sort_map_list(maps);
    // Neither an id nor a name is read for these records, so they get no sort and no name list.
    load_table_file(trade_presets, "trade_presets", "trade_presets");
    // The object factory must have its classes registered by now. Once the lists are filled, later
    // calls return at once and classes registered afterwards do not join.
    build_class_lists();
    load_game_table(achievement_type_table, &achievement_type_names_, "achievement_types", true);
    load_game_table(location_types, &location_type_names_, "location_types", true);
    load_game_table(action_types, &action_type_names_, "action_types", true);
    // Both campaigns keep their records under the same array key, "levels", so the file is named
    // separately; without that argument the table name would be used as the file name.
    load_game_table(diary_ulmar, nullptr, "levels", false, "diary_ulmar");
    load_game_table(diary_tessik, nullptr, "levels", false, "diary_tessik");
    // Clearing first keeps a level name from an earlier load from surviving when the file is
    // absent.
    ulmar_final_level = str_shared();
    if (ref_ptr<archive_stream> data = typed_data_open("campaign_final_levels")) {
        if (!io(*data, "ulmar", ulmar_final_level)) log_printf("! campaign_final_levels: damaged");
    } else {
        log_printf("~ campaign_final_levels: no record; the first campaign has no final level");
    }
}

// Names are compared byte by byte, so upper and lower case sort apart, and maps without a name
// come first. Maps of equal name may come out in either order.
void sort_map_list(u_vector<map_info>& maps) {
    shell_sort(maps.begin(), maps.end(), [](const map_info& a, const map_info& b) {
        return std::strcmp(a.name.empty() ? "" : a.name.c_str(), b.name.empty() ? "" : b.name.c_str()) < 0;
    });
}

// The three name lists go with the two tables because their entries point into the records'
// strings. Afterwards the hit type lookups answer as for an unknown id.
void game_tables::release_sound_and_hit_types() {
    sound_types.free();
    hit_types.free();
    sound_type_names_.free();
    hit_type_names_.free();
    hit_type_names_any_.free();
}

// The terminator is not counted, and a null list gives 0. The list must end with a null name, as
// nothing else stops the loop.
uint32_t game_tables::value_name_count(const value_name* list) const {
    uint32_t n = 0;
    while (list && list[n].name)
        ++n;
    return n;
}

// ---- lookups --------------------------------------------------------------------------------------

const str_shared& game_tables::hit_type_name(uint32_t id) const {
    const ehit_type* t = first_with_id(hit_types, id);
    return t ? t->name : empty_text();
}

const str_shared& game_tables::sound_type_name(uint32_t index) const {
    const sound_type* t = sound_type_at(index);
    return t ? t->name : empty_text();
}

bool game_tables::hit_type_blood(uint32_t id) const {
    // An unknown id answers false, the same as a known type without blood.
    const ehit_type* t = first_with_id(hit_types, id);
    return t && t->blood;
}

const str_shared& game_tables::inner_shape_name(uint32_t index) const {
    const inner_shape_type* t = inner_shape_at(index);
    return t ? t->name : empty_text();
}

const class_index_entry& game_tables::weapon_class_of(uint32_t index) {
    static const class_index_entry none{};
    // Building here lets this be called before load_all has run. The reference leads either into
    // the list or to the static empty entry, never to a temporary.
    build_class_lists();
    return index < weapon_classes_.size() ? weapon_classes_[index] : none;
}

const player_props* game_tables::player_props_by_name(const char* name) const {
    if (!name) return nullptr;
    // The match is exact, including case, and records without a name are passed over, so an empty
    // string finds nothing.
    for (const player_props& p : player_prop_table)
        if (!p.name.empty() && std::strcmp(p.name.c_str(), name) == 0) return &p;
    return nullptr;
}

uint32_t game_tables::achievement_trophy_id(uint32_t index) const {
    // The argument is a position in the table, which is in id order after loading, and not the
    // achievement's id.
    const achievement_type_record* r = at(achievement_type_table, index);
    return r ? r->trophy_id : 0;
}

const hud_particles_type* game_tables::find_hud_particles_type(uint32_t id) const {
    return first_with_id(hud_particles, id);
}

uint8_t game_tables::hud_particles_id_by_effect(const str_shared& effect) const {
    // The string pointers are compared, not the characters, so two strings match only if they
    // share one storage. The id is cut to its low byte, 260 becoming 4, and 255 is the answer when
    // nothing matches.
    for (const hud_particles_type& t : hud_particles)
        if (t.wipe_particles.c_str() == effect.c_str()) return uint8_t(t.id & 0xFF);
    return 255;
}

// The sprite still belongs to the table's record; a caller may draw it but must not destroy it or
// keep it past a reload.
ui_sprite* game_tables::achievement_icon(uint32_t id) const {
    const achievements_icon* r = first_with_id(achievement_icons, id);
    return r ? r->icon.get() : nullptr;
}

ui_sprite* game_tables::class_icon(uint32_t id) const {
    // `struct` is needed here: inside a member function the plain name class_icon finds the
    // method, which hides the record type. The weapon_icon lookups below do the same.
    const struct class_icon* r = first_with_id(class_icons, id);
    return r ? r->icon.get() : nullptr;
}

const str_shared& game_tables::class_screen_name(uint32_t id) const {
    const struct class_icon* r = first_with_id(class_icons, id);
    return r ? r->screen_name : empty_text();
}

// The answer is a position in the table, valid until the table is loaded or sorted again.
int32_t game_tables::weapon_icon_index(uint32_t weapon_id) const {
    for (uint32_t i = 0; i < weapon_icons.size(); ++i)
        if (weapon_icons[i].id == weapon_id) return int32_t(i);
    return -1;
}

const struct weapon_icon* game_tables::weapon_icon_record(uint32_t weapon_id) const {
    return first_with_id(weapon_icons, weapon_id);
}

ui_sprite* game_tables::weapon_icon(uint32_t weapon_id, bool black_and_white) const {
    const struct weapon_icon* r = weapon_icon_record(weapon_id);
    if (!r) return nullptr;
    // Null can mean two things to the caller: no record for the weapon, or a record whose chosen
    // sprite is missing.
    return black_and_white ? r->bw_icon.get() : r->icon.get();
}

// This is a test of presence: the same id comes back if a record exists, and all ones if not.
uint32_t game_tables::weapon_icon_id(uint32_t weapon_id) const {
    return weapon_icon_record(weapon_id) ? weapon_id : 0xFFFFFFFFu;
}

uint32_t game_tables::weapon_attach_prop(uint32_t weapon_id) const {
    const struct weapon_icon* r = weapon_icon_record(weapon_id);
    return r ? r->attach_prop : 0;
}

const str_shared& game_tables::weapon_description(uint32_t weapon_id) const {
    const struct weapon_icon* r = weapon_icon_record(weapon_id);
    return r ? r->description : empty_text();
}

const str_shared& game_tables::weapon_long_description(uint32_t weapon_id) const {
    const struct weapon_icon* r = weapon_icon_record(weapon_id);
    return r ? r->long_description : empty_text();
}

bool game_tables::weapon_attach_mask(uint32_t weapon_id, uint32_t attach_id, uint32_t* mask) const {
    // The output is cleared before the search, so it is 0 on every path that finds nothing.
    if (mask) *mask = 0;
    for (const weapon_attaches& w : weapon_attach_table) {
        if (w.wpn_id != weapon_id) continue;
        for (const weapon_attach_entry& a : w.attaches) {
            if (a.att_id != attach_id) continue;
            // A mask of 0 can be a real entry, so the return value, not the mask, says whether the
            // attachment was found.
            if (mask) *mask = a.mask;
            return true;
        }
        // Only the first record for the weapon counts; a second one with the same weapon id is not
        // searched.
        return false;
    }
    return false;
}

bool game_tables::trade_preset_weapons(u_vector<uint8_t>& pairs, uint32_t n) const {
    // A preset number past the table would read past each record's values.
    if (n >= trade_preset::preset_count) return true;
    for (const trade_preset& p : trade_presets) {
        if (p.presets[n] == 0) continue;
        // Group and id are appended flat, without clearing the vector: weapons (1, 7) and (2, 9)
        // add 1, 7, 2, 9. A failure may leave the pairs added so far.
        if (!pairs.push_back(p.weapon_group) || !pairs.push_back(p.weapon_id)) return false;
    }
    return true;
}

uint32_t game_tables::weapon_price_of(uint32_t weapon_id, float factor, bool network) const {
    const struct weapon_icon* r = weapon_icon_record(weapon_id);
    if (!r) return 0;
    const float product = float(network ? r->mp_cost : r->cost) * factor;
    // The negated test turns away zero, negative products and NaN before the conversion to
    // unsigned, which is undefined for such negative and NaN values.
    if (!(product > 0.0f)) return 0;
    // Fractions round up, so a positive price never becomes 0: a cost of 15 with factor 0.5 gives
    // 7.5 and then 8.
    return uint32_t(std::ceil(product));
}

// ---- class lists ----------------------------------------------------------------------------------

bool game_tables::check_weapon_class(uint32_t class_id, uint32_t* out) {
    // `out` is written only on success; a caller that ignores the result keeps its old value. The
    // creature check works the same way.
    if (!valid_class(class_id) || !in_set(weapon_class_names, class_id)) return false;
    if (out) *out = class_id;
    return true;
}

bool game_tables::check_creature_class(uint32_t class_id, uint32_t* out) {
    if (!valid_class(class_id) || !in_set(creature_class_names, class_id)) return false;
    if (out) *out = class_id;
    return true;
}

void game_tables::build_class_lists() {
    // The weapon list alone tells whether the work is done. After a failed reservation nothing has
    // been appended, so it is still empty and the next call tries again.
    if (!weapon_classes_.empty()) return;
    if (!weapon_classes_.reserve_exact(64) || !creature_classes_.reserve_exact(10)) {
        log_printf("! class lists: out of memory");
        return;
    }
    // Both lists open with class id 0 as the "no class" entry. Being the lowest id, it is still
    // first after the sort.
    append_class(weapon_classes_, 0);
    append_class(creature_classes_, 0);
    for (const auto& e : object_factory()) {
        const uint32_t f = e.key;
        if (check_weapon_class(f, nullptr)) append_class(weapon_classes_, f);
        if (check_creature_class(f, nullptr)) append_class(creature_classes_, f);
    }
    for (const char* name : always_listed_weapons)
        append_class(weapon_classes_, make_clsid(name));
    // Sorting by id makes the positions independent of the order in which the factory hands out
    // its classes.
    sort_class_list(weapon_classes_);
    sort_class_list(creature_classes_);
}

// The position in the sorted list is returned, so passing it to weapon_class_at gives the class id
// back. Id 0 gives 0, and -1 means the class is not listed.
int32_t game_tables::weapon_class_index(uint32_t class_id) {
    build_class_lists();
    for (uint32_t i = 0; i < weapon_classes_.size(); ++i)
        if (weapon_classes_[i].class_id == class_id) return int32_t(i);
    return -1;
}

uint32_t game_tables::weapon_class_at(uint32_t index) {
    build_class_lists();
    // An index past the end answers 0, the same as the empty entry at the front.
    return index < weapon_classes_.size() ? weapon_classes_[index].class_id : 0;
}

const u_vector<diary_level>& game_tables::diary_levels(const char* campaign) const {
    // Only the exact text "tessik" selects that campaign; null and every other name fall back to
    // the first one.
    return campaign && std::strcmp(campaign, "tessik") == 0 ? diary_tessik : diary_ulmar;
}

// ---- name tables ----------------------------------------------------------------------------------

namespace {
const char* name_of(const input_name* table, uint32_t code) {
    // The walk ends at the entry with a null name, so both tables must have one. An unknown code
    // gives an empty string rather than null, and callers can print it unchecked.
    for (const input_name* e = table; e->name; ++e)
        if (e->id == code) return e->name;
    return "";
}
} // namespace

const char* key_name(uint32_t key) {
    return name_of(input_key_names, key);
}

const char* action_name(uint32_t action) {
    return name_of(game_action_table, action);
}
