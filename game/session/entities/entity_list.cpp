// The entity manager's entity lists: writing an entity tree as records and spawning records back.
#include <cstdio>

#include "core/archive/archive_stream.h"
#include "core/archive/entity_header.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/entities/entity_id_remap.h"

namespace {

const char entity_record_format[] = "rec_%04d";

// The (old id, new id) pairs of one load, sorted by old id, as remap_entity_ids takes them.
// The record ids one load has met, to tell an id repeated inside the list from one held outside it.
class listed_ids {
  public:
    // True when the id was met before; 0xFFFF (no id) never counts as met.
    bool repeated(uint16_t id) {
        if (id == entity_id_none) return false;
        uint32_t& w = words_[id / 32];
        const uint32_t bit = 1u << (id % 32);
        const bool met = (w & bit) != 0;
        w |= bit;
        return met;
    }

  private:
    uint32_t words_[65536 / 32] = {};
};

void remap_spawned(const u_vector<weak_ref>& spawned, const entity_id_remap& map) {
    if (!map.size()) return;
    for (uint32_t i = 0; i < spawned.size(); ++i)
        if (ref_ptr<uobject> e = spawned[i].lock<uobject>()) e->remap_entity_ids(map.pairs(), map.size());
}

// What a loader does after a record it could not spawn: go on when the record was a section of its
// own, stop when the unread record hides the ones after it.
bool can_go_on(const char* what, const archive_array& entities, uint32_t index) {
    if (!entities.elements_in_place()) return true;
    log_printf("!G %s: the records after record %u cannot be found; the load stops there", what, index);
    return false;
}

// What choose answers for a record it refuses (it logged why); no pool hands out this id.
constexpr uint16_t record_refused = 0xFFFE;

// The loop of both loaders: each record's header, its id and parent by choose (which claims the id
// for this record alone; 0xFFFF: no free id, record_refused: the record is not loaded), the spawn. False when
// a record was cut short or damaged, a skipped one stopped the load, or fewer records came than the list
// counts.
template <class Choose>
bool load_records(entity_manager& m, const char* what, uint16_t version, archive_array& entities,
                  u_vector<weak_ref>& spawned, u_vector<weak_ref>* out, Choose choose) {
    uint32_t met = 0;
    for (archive_stream* rec = entities.next(false); rec; rec = entities.next(false)) {
        ++met;
        const uint32_t index = entities.index() - 1;
        entity_header_t h;
        if (!entity_manager::read_record_header(version, *rec, h)) {
            log_printf("!G %s: record %u is cut short", what, index);
            return false;
        }
        uint16_t parent = h.parent_id;
        const uint16_t id = choose(h, index, parent);
        if (id == record_refused) {
            if (!can_go_on(what, entities, index)) return false;
            continue;
        }
        if (id == entity_id_none) {
            log_printf("!G %s: no free id for record %u (id %u)", what, index, unsigned(h.id));
            if (!can_go_on(what, entities, index)) return false;
            continue;
        }
        weak_ref r = m.spawn_entity(h.class_id, h.static_data_key, id, parent, str_shared(""), h.locator,
                                    h.offset, rec, version, true, false, nullptr);
        uobject* e = r.get<uobject>();
        if (!e) {
            // choose claimed the id for this record alone, so it goes back.
            m.free_id(id);
            log_printf("!G %s: record %u (class %08X, id %u) cannot be spawned; it is skipped", what, index,
                       h.class_id, unsigned(id));
            if (!can_go_on(what, entities, index)) return false;
            continue;
        }
        spawned.push_back(r);
        if (out) out->push_back(r);
        if (rec->failed()) {
            log_printf("!G %s: record %u is damaged; the load stops there", what, index);
            return false;
        }
    }
    // Records read in place end where the bytes end: only the count tells a list cut at a record's
    // end from a whole one.
    if (met < entities.count() && entities.count() != 0xFFFFFFFFu) {
        log_printf("!G %s: the list ends after %u of its %u records", what, met, entities.count());
        return false;
    }
    return true;
}

// Appends the descendants depth first, each child before its own children.
void collect_children(uobject* e, u_vector<weak_ref>& list, bool low_ids) {
    for (uint32_t i = 0; i < e->children.size(); ++i) {
        ref_ptr<uobject> c = e->children[i].lock<uobject>();
        if (!c) continue;
        if (!c->is_local() && (c->id < entity_id_high_first) == low_ids) {
            weak_ref r;
            r.set_object(c.get());
            list.push_back(r);
        }
        collect_children(c.get(), list, low_ids);
    }
}

} // namespace

// ---- writing ------------------------------------------------------------------------------------

void entity_manager::write_list_version(archive_stream& ar) {
    ar.write_u16(0, "version", entity_list_version);
}

void entity_manager::write_entity_record(uobject* e, archive_stream& record) {
    if (!e) return;
    entity_header_t h;
    if (e->params) {
        h.class_id = e->params->class_id;
        h.static_data_key = e->params->key;
    }
    ref_ptr<uobject> parent = e->live_parent();
    h.locator = parent ? e->get_parent_bone_name() : str_shared("");
    h.id = e->id;
    h.parent_id = parent ? parent->id : entity_id_none;
    h.offset = e->attach_offset;
    write_entity_header(record, h);
    e->save_config(record);
}

void entity_manager::collect_tree(uobject* e, u_vector<weak_ref>& list, bool low_ids) {
    if (e) collect_children(e, list, low_ids);
}

void entity_manager::write_entities_params(archive_stream& ar, const u_vector<weak_ref>& list,
                                           bool open_ended) {
    u_vector<ref_ptr<uobject>> live;
    for (uint32_t i = 0; i < list.size(); ++i)
        if (ref_ptr<uobject> e = list[i].lock<uobject>()) live.push_back(e);
    ar.write_section(0, "entities_params");
    write_list_version(ar);
    ref_ptr<archive_array> records = ar.open_inline_array(
        0, "entities", entity_record_format, open_ended ? archive_array::open_ended_count : live.size());
    if (!records) return;
    for (uint32_t i = 0; i < live.size(); ++i) {
        char name[16];
        std::snprintf(name, sizeof name, entity_record_format, int(i));
        ar.write_section(0, name);
        write_entity_record(live[i].get(), ar);
    }
}

// ---- reading ------------------------------------------------------------------------------------

ref_ptr<archive_stream> entity_manager::read_list_version(archive_stream& ar, uint16_t& version) {
    version = 0;
    ref_ptr<archive_stream> section = ar.open_section(0, "entities_params");
    if (!section) {
        log_printf("!G entity list: no \"entities_params\" section");
        return {};
    }
    if (!section->read_u16(0, "version", version)) {
        log_printf("!G entity list: the version cannot be read");
        return {};
    }
    return section;
}

bool entity_manager::read_record_header(uint16_t version, archive_stream& record, entity_header_t& out) {
    return read_entity_header(record, version, g_engine.load_kind, out);
}

bool entity_manager::load_entity_list(uint16_t version, archive_array& entities, u_vector<weak_ref>* out,
                                      bool high_only) {
    entity_id_remap renumbered;
    listed_ids met;
    u_vector<weak_ref> spawned;
    const bool whole = load_records(
        *this, "entity list", version, entities, spawned, out,
        [&](const entity_header_t& h, uint32_t index, uint16_t& parent) {
            const uint16_t c = h.id;
            const bool repeated = met.repeated(c);
            uint16_t id;
            if (high_only)
                id = c >= entity_id_high_first && c < entity_id_high_end ? claim_high_id(c) : allocate_high();
            else if (c < entity_id_high_first)
                id = claim_low_id(c) ? c : allocate_low();
            else
                id = claim_high_id(c);
            if (id != c && id != entity_id_none) {
                // Every record's id should be free: a collision or an id of no pool is a damaged list.
                // The records that name an id held outside the list follow it to its new id; an id
                // repeated inside the list keeps naming its first record.
                if (repeated)
                    log_printf(
                        "!G entity list: id %u of record %u repeats an earlier record's; it becomes %u",
                        unsigned(c), index, unsigned(id));
                else if (!high_only)
                    log_printf("!G entity list: id %u of record %u is taken or of no pool; it becomes %u",
                               unsigned(c), index, unsigned(id));
                if (!repeated && c != entity_id_none) renumbered.insert_sorted({c, id});
            }
            const uint16_t mapped = renumbered.live_id(h.parent_id);
            parent = mapped != entity_id_none ? mapped : h.parent_id;
            return id;
        });
    if (renumbered.size()) remap_spawned(spawned, renumbered);
    return whole;
}

uint32_t entity_manager::spawn_list_copy(uint16_t version, archive_array& entities, const uint16_t* ids,
                                         uint32_t n, uint16_t parent, bool claim, u_vector<weak_ref>* out) {
    entity_id_remap copy;
    u_vector<weak_ref> spawned;
    uint32_t used = 0;
    load_records(*this, "entity blob", version, entities, spawned, out,
                 [&](const entity_header_t& h, uint32_t, uint16_t& parent_id) -> uint16_t {
                     if (used >= n) return record_refused;
                     const uint16_t listed = ids[used++];
                     const uint16_t id = claim ? claim_high_id(listed) : listed;
                     if (id != entity_id_none && h.id != entity_id_none) copy.insert_sorted({h.id, id});
                     const uint16_t mapped = copy.live_id(h.parent_id);
                     parent_id = mapped != entity_id_none && mapped != id ? mapped : parent;
                     return id;
                 });
    remap_spawned(spawned, copy);
    return used;
}

bool entity_manager::remap_header_ids(entity_id_remap& table, uint16_t stored_id, uint16_t stored_parent,
                                      uint16_t& id, uint16_t& parent_id) {
    parent_id = stored_parent;
    if (stored_id < entity_id_high_first) {
        // Kept as stored; one held by a live entity would give two entities one id.
        id = claim_low_id(stored_id) ? stored_id : entity_id_none;
        if (id == entity_id_none) return false;
    } else {
        const uint16_t mapped = stored_id != entity_id_none ? table.live_id(stored_id) : entity_id_none;
        if (mapped != entity_id_none) {
            id = mapped;
        } else {
            // A root keeps its stored id while it is free; an attached entity takes a network id.
            id = stored_parent == entity_id_none ? claim_high_id(stored_id) : allocate_low();
            if (id != entity_id_none && stored_id != entity_id_none) table.insert_sorted({stored_id, id});
        }
    }
    if (stored_parent >= entity_id_high_first && stored_parent != entity_id_none) {
        const uint16_t mapped = table.live_id(stored_parent);
        if (mapped != entity_id_none) parent_id = mapped;
    }
    return true;
}

bool entity_manager::load_entity_tree(uint16_t version, archive_array& entities, u_vector<weak_ref>* out) {
    entity_id_remap map;
    listed_ids met;
    u_vector<weak_ref> spawned;
    const bool whole = load_records(
        *this, "entity tree", version, entities, spawned, out,
        [&](const entity_header_t& h, uint32_t index, uint16_t& parent) {
            const uint16_t c = h.id;
            const bool root = h.parent_id == entity_id_none;
            // Only an earlier record of the same id can have put it in the map. Taking its mapped
            // id would register two entities under one id: the repeat is claimed afresh, by the
            // rule of its pool, and the id keeps naming the first record.
            if (met.repeated(c)) {
                uint16_t id;
                if (c < entity_id_high_first)
                    id = claim_low_id(c) ? c : allocate_low();
                else
                    id = root ? claim_high_id(c) : allocate_low();
                if (id != entity_id_none && id != c)
                    log_printf(
                        "!G entity tree: id %u of record %u repeats an earlier record's; it becomes %u",
                        unsigned(c), index, unsigned(id));
                const uint16_t mapped =
                    h.parent_id != entity_id_none ? map.live_id(h.parent_id) : entity_id_none;
                parent = mapped != entity_id_none ? mapped : h.parent_id;
                return id;
            }
            uint16_t id = entity_id_none;
            if (!remap_header_ids(map, c, h.parent_id, id, parent)) {
                log_printf(
                    "!G entity tree: id %u of record %u is held by another entity; the record is refused",
                    unsigned(c), index);
                return record_refused;
            }
            // A child's high id always becomes a low one; a root's changes only when it was taken.
            if (id != entity_id_none && id != c && root)
                log_printf("!G entity tree: id %u of record %u is taken; it becomes %u", unsigned(c), index,
                           unsigned(id));
            return id;
        });
    // Ids stored inside the configurations follow the renumbering.
    remap_spawned(spawned, map);
    return whole;
}

weak_ref entity_manager::spawn_record(archive_stream& record, uint16_t version, bool high_only, uint16_t id) {
    entity_header_t h;
    if (!read_record_header(version, record, h)) {
        log_printf("!G spawn_record: the record is cut short");
        return weak_ref();
    }
    const uint16_t wanted = id == entity_id_none ? h.id : id;
    uint16_t got;
    if (high_only || wanted >= entity_id_high_first)
        got = claim_high_id(wanted);
    else
        got = claim_low_id(wanted) ? wanted : allocate_low();
    if (got == entity_id_none) {
        log_printf("!G spawn_record: no free id for class %08X", h.class_id);
        return weak_ref();
    }
    if (got != wanted)
        log_printf("!G spawn_record: id %u is taken or of no pool; the entity takes %u", unsigned(wanted),
                   unsigned(got));
    weak_ref r = spawn_entity(h.class_id, h.static_data_key, got, h.parent_id, str_shared(""), h.locator,
                              h.offset, &record, version, true, false, nullptr);
    uobject* e = r.get<uobject>();
    if (!e) {
        free_id(got);
        return weak_ref();
    }
    if (id != entity_id_none) e->state_flags |= uobject_spawned_copy;
    return r;
}

bool entity_manager::load_entities_params(archive_stream& ar, u_vector<weak_ref>* out) {
    uint16_t version = 0;
    ref_ptr<archive_stream> section = read_list_version(ar, version);
    if (!section) return false;
    ref_ptr<archive_array> entities = section->open_array(0, "entities", entity_record_format);
    if (!entities) {
        log_printf("!G entity list: no \"entities\" array");
        return false;
    }
    return load_entity_list(version, *entities, out, false);
}
