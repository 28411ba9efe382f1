/*
 * Carries the suit, class, spawn and weapon interface records to and from archives, with the same
 * functions for both directions, and answers lookups on the loaded tables. Reading does more than
 * copy fields: it fetches models by name, fills in absent sounds, sorts the rank lists and may
 * spawn sample entities just to take a model from them. The samples need the entity manager and
 * run with the engine's load_kind switched for their time. The class limits are sized from the
 * game's ammunition table, so that table has to be filled before the classes are read. The lookups
 * scan their tables in order and take the first match.
 */
#include "game/level/level_tables.h"

#include "animation/model/model_manager.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "game/entity/uobject/uobject.h"
#include "game/session/entities/entity_manager.h"
#include "core/archive/entity_header.h"

#include <cstdio>
#include <cstring>

#include "engine/shell/cengine.h"
#include "urender/front/crender.h"
#include "game/session/cgame.h"
#include "game/session/tables/game_table_loader.h"

namespace {

// The name, and on reading its model from the render front end.
bool io_model(archive_stream& ar, const char* name, str_shared& v, ref_ptr<render_model>& model) {
    const bool ok = io(ar, name, io_tagged(archive_string_kind::ref_model, v));
    if (ar.is_writer()) return ok;
    // The old model is dropped first, so an empty name or an absent render front end leaves null
    // and not the model of an earlier read.
    model = ref_ptr<render_model>();
    if (!v.empty() && g_render) model = g_render->model_with_modificators(v.c_str(), 1);
    return ok;
}

// The survival kinds fall back to the plain ones, the loud landing to the landing, in reading
// order, so a fallback of a fallback sees the value already resolved.
void resolve_sound_fallbacks(suit_type& r) {
    // Even places hold the plain kinds and odd ones their survival twins; 10 is the landing and 12
    // the loud landing. With 7 at place 10 and zeros at 12 and 13, place 12 takes 7 first and the
    // loop then copies it to 13. With the loop first, 13 would stay 0.
    uint32_t* k = r.sound_kinds;
    if (k[12] == 0) k[12] = k[10];
    for (uint32_t i = 0; i < suit_type::sound_kind_count; i += 2)
        if (k[i + 1] == 0) k[i + 1] = k[i];
}

} // namespace

bool io_record(archive_stream& ar, suit_type& r) {
    static const char* const plain[7] = {"sound_type_walk",        "sound_type_run",  "sound_type_crouch",
                                         "sound_type_sprint",      "sound_type_jump", "sound_type_landing",
                                         "sound_type_loud_landing"};
    bool ok = io_record(ar, static_cast<desc_header&>(r));
    // Each call stands left of "&& ok", so a field that fails does not keep the later ones from
    // being read or written.
    ok = io_model(ar, "third_model", r.third_model, r.third_ref) && ok;
    ok = io_model(ar, "survival_third_model", r.survival_third_model, r.survival_third_ref) && ok;
    ok = io_model(ar, "hud_model", r.hud_model, r.hud_ref) && ok;
    ok = io_model(ar, "hands_model", r.hands_model, r.hands_ref) && ok;
    ok = io(ar, "timer_locator", r.timer_locator) && ok;
    ok = io(ar, "luminocity", r.luminocity) && ok;
    for (uint32_t i = 0; i < 7; ++i)
        ok = io(ar, plain[i], r.sound_kinds[i * 2]) && ok;
    for (uint32_t i = 0; i < 7; ++i) {
        char key[48];
        // The survival twin of plain[i] goes to the odd place after it: survival_sound_type_run
        // lands in place 3. The longest key has 32 characters, so 48 bytes hold it.
        std::snprintf(key, sizeof(key), "survival_%s", plain[i]);
        ok = io(ar, key, r.sound_kinds[i * 2 + 1]) && ok;
    }
    if (!ar.is_writer()) {
        resolve_sound_fallbacks(r);
        // Name and model fall back together to stay a pair. The name is stored in the record, so
        // writing it again gives both keys the same model.
        if (r.survival_third_model.empty()) {
            r.survival_third_model = r.third_model;
            r.survival_third_ref = r.third_ref;
        }
    }
    return ok;
}

bool io_record(archive_stream& ar, mp_class_type& r) {
    static const char* const restriction_keys[mp_class_type::restriction_count] = {
        "dynamite_restrictions", "sdynamite_restrictions", "fdynamite_restrictions", "ldynamite_restrictions",
        "arrow_restrictions",    "knife_restrictions",     "medkit_restrictions",    "filter_restrictions",
        "claymore_restrictions", "c4_restrictions"};
    static const char* const net_prop_keys[mp_class_type::net_prop_count] = {
        "primary_wpn", "secondary_wpn", "devices", "grenade", "perks", "unlocks", "rank", "unlock_store"};
    static const char* const rank_lists[4] = {"primary_weapon", "secondary_weapon", "devices", "perks"};
    bool ok = io_record(ar, static_cast<suit_type&>(r));
    // One limit per ammunition type the game knows, each in a section of its name.
    const u_vector<desc_header>* ammo = g_game ? &g_game->tables.ammo_types : nullptr;
    const uint32_t ammo_count = ammo ? ammo->size() : 0;
    // The limits run parallel to the ammunition types, entry i for type i. Without a game the
    // count is 0 and no limits are read.
    if (!ar.is_writer() && !r.max_amounts.resize(ammo_count)) return false;
    for (uint32_t i = 0; i < ammo_count && i < r.max_amounts.size(); ++i) {
        const str_shared& name = (*ammo)[i].name;
        archive_io_section s = io_section(ar, 0, name.empty() ? "" : name.c_str());
        ok = io(s, "max_amount", r.max_amounts[i]) && ok;
    }
    ok = io(ar, "base_speed", r.base_speed) && ok;
    ok = io(ar, "base_jump", r.base_jump) && ok;
    for (uint32_t i = 0; i < mp_class_type::restriction_count; ++i)
        ok = io(ar, restriction_keys[i], r.restrictions[i]) && ok;
    ok = io(ar, "vorlan_mode", r.vorlan_mode) && ok;
    // Only the hit types the file names change their factor.
    uint32_t count = 0;
    // Only factors other than 1.0 are written, and the count must be known before the array
    // starts. Factors of 1, 0.5, 1 and 2 give two entries, with ids 1 and 3.
    if (ar.is_writer())
        for (float f : r.immunities)
            count += f != 1.0f;
    uint32_t written = 0;
    bool bad_id = false;
    ok = io_array(ar, 0, "immunities", "rec_%04d", count,
                  [&](archive_stream& e, uint32_t) {
                      uint8_t id = 0;
                      float value = 1.0f;
                      if (e.is_writer()) {
                          // The cursor lives outside the callback, so each entry goes on where the
                          // last one stopped; the count taken above keeps the number of calls
                          // equal to the factors left to find.
                          while (written < mp_class_type::immunity_count && r.immunities[written] == 1.0f)
                              ++written;
                          id = uint8_t(written);
                          value = r.immunities[written++];
                      }
                      bool got = io(e, "id", id);
                      got = io(e, "value", value) && got;
                      if (!e.is_writer()) {
                          // The id comes from the file and is checked before it is used as an
                          // index.
                          if (id < mp_class_type::immunity_count)
                              r.immunities[id] = value;
                          else
                              bad_id = true;
                      }
                      // An entry with a field that did not read is tolerated as long as the stream
                      // itself has not failed.
                      return got || !e.failed();
                  }) &&
         ok;
    // A hit type the game has no factor for is ignored; one line per record is enough to find it.
    if (bad_id) log_printf("! mp_class_type [%s]: immunity of hit type 14 or above ignored", r.name.c_str());
    {
        archive_io_section s = io_section(ar, 0, "net_props");
        for (uint32_t i = 0; i < mp_class_type::net_prop_count; ++i)
            ok = io(s, net_prop_keys[i], r.net_props[i]) && ok;
    }
    archive_io_section s = io_section(ar, 0, "wpn_rank_data");
    // Without this section the record fails, though the fields above are already taken over; the
    // rank lists then keep what they held.
    if (!s) return false;
    for (uint32_t l = 0; l < 4; ++l) {
        u_vector<class_rank_entry>& list = r.ranks[l];
        uint32_t n = list.size();
        if (!s->is_writer()) list.clear();
        ok = io_array(*s, 0, rank_lists[l], "rec_%04d", n,
                      [&list](archive_stream& e, uint32_t i) {
                          // Reading grows the list by one per entry, so the back is the entry at
                          // hand; writing takes it by index. A failed growth ends the array.
                          if (!e.is_writer() && !list.push_back(class_rank_entry{})) return false;
                          class_rank_entry& k = e.is_writer() ? list[i] : list.back();
                          bool got = io(e, "rank_id", k.rank_id);
                          got = io(e, "wpn_id", k.wpn_id) && got;
                          return io(e, "bits_check", k.bits_check) && got;
                      }) &&
             ok;
        // class_rank_weapon() takes the last entry as the highest rank, which holds only after
        // this sort. Entries of equal rank may change places.
        if (!s->is_writer())
            shell_sort(list.begin(), list.end(), [](const class_rank_entry& a, const class_rank_entry& b) {
                return a.rank_id < b.rank_id;
            });
    }
    return ok;
}

namespace {

bool keep_sample(const weak_ref& made, ref_ptr<render_model>& model) {
    uobject* e = made.get<uobject>();
    if (!e) return false;
    // The reference is taken before the entity is destroyed, so the model outlives it. The queue
    // is run at once so that the sample does not stay in the world. If the entity is already gone,
    // model is left unchanged.
    model = e->model;
    g_entity_manager->destroy(e);
    g_entity_manager->process_destroy_queue();
    return true;
}

// The bytes as an archive of their own; null for empty bytes or without an entity manager.
ref_ptr<archive_stream> sample_reader(const u_vector32<uint8_t>& bytes) {
    if (bytes.empty() || !g_entity_manager) return {};
    return archive_reader_create({}, bytes.begin(), bytes.size());
}

} // namespace

bool preload_sample(const u_vector32<uint8_t>& bytes, ref_ptr<render_model>& model) {
    ref_ptr<archive_stream> ar = sample_reader(bytes);
    // Empty bytes count as success, since there is nothing to make; bytes that got no reader count
    // as failure.
    if (!ar) return bytes.empty();
    return keep_sample(g_entity_manager->spawn_record(*ar, entity_list_version, true, entity_id_none), model);
}

bool preload_samples(const u_vector32<uint8_t>& bytes, ref_ptr<render_model>& model) {
    ref_ptr<archive_stream> ar = sample_reader(bytes);
    if (!ar) return bytes.empty();
    u_vector<weak_ref> made;
    const bool listed = g_entity_manager->load_entities_params(*ar, &made);
    // The first entity gives the model and is destroyed here, which is why the loop below starts
    // at 1. That loop runs even if this step fails.
    const bool kept = !made.empty() && keep_sample(made[0], model);
    // The samples are only their models: every entity of the batch goes, not the first alone.
    bool others = false;
    for (uint32_t i = 1; i < made.size(); ++i) {
        // An entity that has gone in the meantime resolves to null and is passed over.
        if (uobject* e = made[i].get<uobject>()) {
            g_entity_manager->destroy(e);
            others = true;
        }
    }
    // One run of the queue serves the whole batch, and none is made when nothing was added to it.
    if (others) g_entity_manager->process_destroy_queue();
    return kept && listed;
}

bool io_record(archive_stream& ar, spawn_record& r) {
    bool ok = io(ar, "id", r.id);
    ok = io(ar, "spawn_cnt", r.spawn_cnt) && ok;
    // The entity bytes travel only in a network game's sessions that spawn (not in mode 3).
    if (g_engine.network == 0 || g_engine.network == 3) return ok;
    if (ar.is_writer()) {
        ar.write_blob(0, "spawn_smpl", r.spawn_smpl.begin(), r.spawn_smpl.size());
        ar.write_blob(0, "spawn_cmlx", r.spawn_cmlx.begin(), r.spawn_cmlx.size());
        // A record whose bytes are there asks for its samples.
        if (!r.spawn_smpl.empty()) ar.write_section(0, "spawn_info");
        if (!r.spawn_cmlx.empty()) ar.write_section(0, "spawn_info_ex");
        return !ar.failed();
    }
    ok = ar.read_u8_array(0, "spawn_smpl", r.spawn_smpl) && ok;
    ok = ar.read_u8_array(0, "spawn_cmlx", r.spawn_cmlx) && ok;
    // The samples are entity data being read.
    const uint8_t kind = g_engine.load_kind;
    // The former kind is put back after both samples. Nothing between returns early, and an added
    // return would leave the engine in this kind.
    g_engine.load_kind = 2;
    // A sample that cannot be made is only logged: the record keeps its bytes and its result, just
    // without that model.
    if (ar.next_key_is(0, "spawn_info") && ar.open_section(0, "spawn_info") &&
        !preload_sample(r.spawn_smpl, r.simple_model))
        log_printf("! spawn list %u: its sample entity could not be made", unsigned(r.id));
    if (ar.next_key_is(0, "spawn_info_ex") && ar.open_section(0, "spawn_info_ex") &&
        !preload_samples(r.spawn_cmlx, r.complex_model))
        log_printf("! spawn list %u: its sample entities could not be made", unsigned(r.id));
    g_engine.load_kind = kind;
    return ok;
}

bool io_record(archive_stream& ar, ui_weapon_record& r) {
    bool ok = io(ar, "id", r.id);
    ok = io(ar, "data_id", r.data_id) && ok;
    ok = io(ar, "group", r.group) && ok;
    // The count is saved before the reset, because the writer needs it; on reading, class_count
    // starts at 0 and grows with each stored class.
    uint32_t count = r.class_count;
    if (!ar.is_writer()) r.class_count = 0;
    bool dropped = false;
    ok = io_array(ar, 0, "classes", "rec_%04d", count,
                  [&r, &dropped](archive_stream& e, uint32_t i) {
                      uint32_t id = e.is_writer() ? r.classes[i] : 0;
                      const bool got = io(e, "id", id);
                      // Room for eight: further classes are read past, not stored.
                      if (!e.is_writer()) {
                          // The limit guards the fixed array. Ten classes in the file leave the
                          // first eight stored, two read past, and one log line for the record.
                          if (r.class_count < ui_weapon_record::max_classes)
                              r.classes[r.class_count++] = id;
                          else
                              dropped = true;
                      }
                      return got || !e.failed();
                  }) &&
         ok;
    if (dropped) log_printf("! ui_weapons_data [%u]: classes beyond 8 dropped", r.id);
    return ok;
}

// The place in this list is the category that find_entity_list_entry() takes: 0 for primary
// weapons up to 3 for perks.
const char* const level_tables::spawn_files[spawn_list_count] = {"_G.entities.primary_weapons",
                                                                 "_G.entities.secondary_weapons",
                                                                 "_G.entities.devices", "_G.entities.perks"};

bool level_tables::load_suits() {
    return load_game_table(suit_type_table, &suit_names_, "suit_type", false);
}

bool level_tables::load_classes(uint32_t network_type) {
    const bool ok = load_game_table(class_type_table, &class_names_, "mp_class_type", false,
                                    network_type != 0 ? "mp_class_type_mp" : "mp_class_type_sgl");
    // The choice of no class comes first, also before an empty list's closing entry.
    if (class_names_.empty() ? !class_names_.push_back(value_name{nullptr, 0}) : false) return false;
    // Done even when the table load failed, so the list still offers "none"; the load's own result
    // is returned afterwards.
    if (!class_names_.insert(0, value_name{"none", 255})) return false;
    return ok;
}

void level_tables::load_spawn_tables(uint32_t network_type) {
    // The flag is up only while the files below load. Keep any new load between the two
    // assignments, and any early exit out of them.
    spawn_tables_loading = 1;
    // The same two modes in which a spawn record carries no entity bytes; the spawn lists are then
    // left as they are, while the weapon interface table loads in every mode.
    if (network_type != 0 && network_type != 3)
        for (uint32_t i = 0; i < spawn_list_count; ++i) {
            load_table_file(spawn_lists[i], spawn_files[i], spawn_files[i]);
            sort_table_by_id(spawn_lists[i]);
        }
    load_table_file(ui_weapon_table, "_G.entities.ui_weapons_data", "_G.entities.ui_weapons_data");
    sort_table_by_id(ui_weapon_table);
    spawn_tables_loading = 0;
}

// Sums what the model manager returns for each suit: the hud models against visual, the hands
// models against second. Without visual the result is 0 even if second is given; without second
// only the hands are skipped.
uint32_t level_tables::bind_suit_models(model_manager& models, render_model* visual,
                                        render_model* second) const {
    uint32_t handed = 0;
    if (!visual) return 0;
    for (const suit_type& s : suit_type_table) {
        if (s.hud_ref) handed += models.prepare_for_visual(s.hud_ref.get(), visual);
        if (second && s.hands_ref) handed += models.prepare_for_visual(s.hands_ref.get(), second);
    }
    return handed;
}

// Covers the suits, the classes and their name lists; the spawn lists and the weapon interface
// table are not touched.
void level_tables::release() {
    suit_type_table.free();
    suit_names_.free();
    class_type_table.free();
    class_names_.free();
}

// The group has to match as well as the id, so the same id may stand in several groups.
// ui_id_by_data() goes the other way and reports the group it found.
int32_t level_tables::ui_data_by_id(uint32_t id, uint8_t group) const {
    for (const ui_weapon_record& r : ui_weapon_table)
        if (r.id == id && r.group == group) return int32_t(r.data_id);
    return -1;
}

// The result points into the class table and holds only until that table is loaded again or
// released.
const mp_class_type* level_tables::class_record_by_name(const char* name) const {
    if (!name) return nullptr;
    for (const mp_class_type& r : class_type_table)
        if (!r.name.empty() && std::strcmp(r.name.c_str(), name) == 0) return &r;
    return nullptr;
}

bool level_tables::collect_class_names(u_vector<str_shared>& out) const {
    for (const mp_class_type& r : class_type_table)
        if (!out.push_back(r.name)) return false;
    return true;
}

// An index or property out of range gives 0xFFFFFFFF, so callers have to tell that value from a
// real property.
uint32_t level_tables::class_net_prop(uint32_t class_index, uint32_t property) const {
    if (class_index >= class_type_table.size() || property >= mp_class_type::net_prop_count)
        return 0xFFFFFFFFu;
    return class_type_table[class_index].net_props[property];
}

int32_t level_tables::class_rank_weapon(uint32_t class_index, uint32_t list, uint32_t rank,
                                        uint8_t& flag) const {
    const u_vector<class_rank_entry>& l = class_type_table[class_index].ranks[list];
    // A rank past the list's size plus one gets the last weapon: with ranks 1, 2 and 3 listed,
    // rank 4 gives the weapon of rank 3. The sum is done in 64 bits so that it cannot wrap. This
    // path leaves flag alone; the search below sets it to 1 even if it finds nothing. The class
    // and list indices are not checked here, so the caller must pass valid ones.
    if (uint64_t(rank) >= uint64_t(l.size()) + 1) return l.empty() ? -1 : int32_t(l.back().wpn_id);
    flag = 1;
    for (const class_rank_entry& e : l)
        if (e.rank_id == rank) return int32_t(e.wpn_id);
    return -1;
}

uint32_t level_tables::class_rank_count(uint32_t class_index, uint32_t list) const {
    return class_type_table[class_index].ranks[list].size();
}

// Gives the place in the sorted list, not the rank: with ranks 2 and 5 listed, the weapon of rank
// 5 has index 1.
int32_t level_tables::class_rank_index(uint32_t class_index, uint32_t list, uint32_t weapon) const {
    const u_vector<class_rank_entry>& l = class_type_table[class_index].ranks[list];
    for (uint32_t i = 0; i < l.size(); ++i)
        if (l[i].wpn_id == weapon) return int32_t(i);
    return -1;
}

uint32_t level_tables::class_rank_bits(uint32_t class_index, uint32_t list, uint32_t rank) const {
    for (const class_rank_entry& e : class_type_table[class_index].ranks[list])
        if (e.rank_id == rank) return e.bits_check;
    // A rank that is not listed looks the same as one whose stored bits are 0.
    return 0;
}

// Each output may be null if the caller does not want it. The byte pointers refer to the table's
// own record, so they last only as long as the list stays unchanged; on false the outputs keep
// their values.
bool level_tables::find_entity_list_entry(uint32_t category, uint32_t id, const u_vector32<uint8_t>** simple,
                                          const u_vector32<uint8_t>** complex, uint32_t* count) const {
    if (category >= spawn_list_count) return false;
    for (const spawn_record& r : spawn_lists[category]) {
        if (r.id != id) continue;
        if (simple) *simple = &r.spawn_smpl;
        if (complex) *complex = &r.spawn_cmlx;
        if (count) *count = r.spawn_cnt;
        return true;
    }
    return false;
}

int32_t level_tables::ui_id_by_data(uint32_t data_id, uint8_t& group) const {
    for (const ui_weapon_record& r : ui_weapon_table)
        if (r.data_id == data_id) {
            group = r.group;
            return int32_t(r.id);
        }
    return -1;
}

bool level_tables::ui_data_has_class(uint32_t data_id, uint32_t class_id) const {
    for (const ui_weapon_record& r : ui_weapon_table) {
        // Several records may share a data id, so the search goes on after one without the class;
        // a later record can still give true.
        if (r.data_id != data_id) continue;
        for (uint32_t i = 0; i < r.class_count && i < ui_weapon_record::max_classes; ++i)
            if (r.classes[i] == class_id) return true;
    }
    return false;
}
