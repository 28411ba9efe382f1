/*
 * Fills the material tables from an archive and answers index lookups over them. Materials come
 * first and set the indices; pairs and the three kinds of effect sets then resolve their names
 * through the sorted name map and are stored by those indices, so the reading order in load is
 * fixed. Entries that fit no slot are read and dropped, counted in the load notes and logged once
 * at the end. Engine materials are a separate table of records, which ask the library for the
 * index of their game material as they are added.
 */
#include "game/level/game_mtl_library.h"

#include <new>

#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include <cstdio>
#include <cstring>

#include "animation/data/material_lookup.h"
#include "core/log/log.h"
#include "sound/manager/sound_manager.h"

game_mtl_library g_game_mtl_library;

namespace {
// No state of its own: every answer is the game's library's.
class library_lookup final : public game_material_lookup {
  public:
    uint16_t find_material(const str_shared& name) const override { return g_game_mtl_library.find(name); }
    uint16_t find_melee(const str_shared& name) const override {
        return g_game_mtl_library.find_effect_set(name, mtl_set_list::melees);
    }
    uint16_t find_step(const str_shared& name) const override {
        return g_game_mtl_library.find_effect_set(name, mtl_set_list::steps);
    }
};
} // namespace

// The object is built on the first call and lives until exit. It holds no copy of the tables, so a
// reference kept by the caller follows later loads and clears.
const game_material_lookup& game_mtl_library_lookup() {
    static const library_lookup lookup;
    return lookup;
}

// What the loader had to leave out; told in one line per kind at the end, naming the file.
struct game_mtl_library::load_notes {
    uint32_t unplaced = 0;  // entries naming no material, or a slot past their table
    uint32_t truncated = 0; // particle lists past 4 names, mark lists past 8 frames
};

namespace {

void read_effect(archive_stream& ar, mtl_effect& e, uint32_t& truncated) {
    u_vector<str_shared> names;
    ar.read_str_array16(0, "particles", names);
    // The target may already be filled, as when two descs name the same material. Releasing up to
    // the old count matters when the new list is shorter: going from 4 names to 2 would otherwise
    // leave slots 2 and 3 holding theirs.
    for (uint32_t i = 0; i < e.particle_count; ++i)
        e.particles[i].release();
    uint32_t n = names.size();
    if (n > mtl_effect::max_particles) {
        // Surplus names have already been read into the temporary list, so capping n drops them
        // without disturbing the stream. Six names keep the first four and add one to truncated,
        // which counts lists, not names.
        n = mtl_effect::max_particles;
        ++truncated;
    }
    for (uint32_t i = 0; i < n; ++i)
        e.particles[i] = names[i];
    e.particle_count = uint16_t(n);
    sound_ref read;
    ar.read_tagged_string(0, "sounds", archive_string_kind::sound, read.name);
    // Bound to the sound library's item, which a play needs; a name the library lacks (or a load
    // with no sound system) keeps the name alone.
    sound_ref bound;
    if (g_sound && !read.name.is_null() && !read.name.empty()) g_sound->find_sound(&bound, &read.name);
    e.sound.assign_from(bound.item.is_alive() ? bound : read);
}

void read_marks(archive_stream& ar, mtl_marks& m, uint32_t& truncated) {
    u_vector<uint16_t> frames;
    ar.read_tex_frames(0, "marks", frames);
    ar.read_fp32(0, "marks_size", m.marks_size);
    ar.read_bool(0, "aligned", m.aligned);
    uint32_t n = frames.size();
    if (n > mtl_marks::max_frames) {
        n = mtl_marks::max_frames;
        ++truncated;
    }
    for (uint32_t i = 0; i < n; ++i)
        m.frames[i] = frames[i];
    m.frame_count = uint16_t(n);
}

// Reads an effect held in a section of its own. A section that is absent leaves e untouched and
// marks the stream failed, which turns the result of load to false at its final check, though
// reading goes on.
void read_section_effect(archive_stream& ar, const char* name, mtl_effect& e, uint32_t& truncated) {
    ref_ptr<archive_stream> s = ar.open_section(0, name);
    if (s)
        read_effect(*s, e, truncated);
    else
        ar.fail(name);
}

} // namespace

game_mtl_library::~game_mtl_library() {
    clear();
}

// Branch-free halving: impact code looks up unrelated names one after another, so a search that
// branched on each comparison would mispredict about half of them.
uint32_t game_mtl_library::lower_bound(const str_shared& name) const {
    // Gives the first position whose key is not below the wanted one, or size when every key is
    // below. Needs names_ sorted by sort_key. With keys 10, 20, 30, 40, 50 and a search for 35: n
    // = 5 moves base to 30, n = 3 and n = 2 both see 40 and stay, and the last comparison adds 1,
    // giving 3.
    const uint32_t size = names_.size();
    if (size == 0) return 0;
    const uint64_t key = name.sort_key();
    const name_entry* base = &names_[0];
    uint32_t n = size;
    while (n > 1) {
        const uint32_t half = n / 2;
        base = base[half].name.sort_key() < key ? base + half : base;
        // Subtracts half whether or not base moved, so the range left is the rounded-up half: 5,
        // 3, 2, 1. That keeps the number of rounds dependent on size alone.
        n -= half;
    }
    return uint32_t(base - &names_[0]) + (base->name.sort_key() < key);
}

bool game_mtl_library::map_name(const str_shared& name, uint16_t index) {
    // The same position serves both outcomes: an equal name there gets its index replaced, and
    // otherwise inserting there keeps the order lower_bound relies on. Each name therefore has at
    // most one entry.
    const uint32_t at = lower_bound(name);
    if (at < names_.size() && names_[at].name == name) {
        names_[at].index = index;
        return true;
    }
    return names_.insert(at, name_entry{name, index}) != nullptr;
}

uint16_t game_mtl_library::add(const game_mtl& m) {
    // The size limit keeps the highest index at 65534, so a real index never equals game_mtl_none.
    if (m.name.is_null() || materials_.size() >= game_mtl_none) return game_mtl_none;
    const uint16_t index = uint16_t(materials_.size());
    game_mtl* placed = new (std::nothrow) game_mtl(m);
    if (!placed) return game_mtl_none;
    // The copy takes its index from its place in the table, whatever index the caller's m carried.
    placed->index = index;
    if (!materials_.push_back(placed)) {
        delete placed;
        return game_mtl_none;
    }
    // A material that cannot be mapped is taken out again, so a failed add leaves the table at its
    // former size.
    if (!map_name(m.name, index)) {
        materials_.pop_back();
        delete placed;
        return game_mtl_none;
    }
    return index;
}

uint16_t game_mtl_library::find(const str_shared& name) const {
    if (name.is_null()) return game_mtl_none;
    const uint32_t at = lower_bound(name);
    return at < names_.size() && names_[at].name == name ? names_[at].index : game_mtl_none;
}

game_mtl* game_mtl_library::material_named(const str_shared& name) const {
    // A miss needs no test of its own: find then gives 65535, and the table never holds more than
    // 65535 materials, so the bounds check turns it into null.
    const uint16_t i = find(name);
    return i < materials_.size() ? materials_[i] : nullptr;
}

uint64_t game_mtl_library::pair_slot(uint16_t a, uint16_t b, uint32_t n) {
    // Rows of an upper triangle laid end to end, each one shorter than the last; ordering the
    // indices first makes (a, b) and (b, a) share a slot. For n = 3, (0,0) to (0,2) take 0 to 2,
    // (1,1) is 3 + 1 - 1 = 3, (1,2) is 4 and (2,2) is 6 + 2 - 3 = 5.
    const uint64_t i = a < b ? a : b, j = a < b ? b : a;
    return i * n + j - i * (i + 1) / 2;
}

const game_mtl_pair* game_mtl_library::pair(uint16_t a, uint16_t b) const {
    // Checked against the count the layout was computed with, not the current material count. A
    // material added after the pairs were read has no row, and its index in the formula would land
    // on another pair's slot.
    if (a >= uint32_t(pair_n_) || b >= uint32_t(pair_n_)) return nullptr;
    const uint64_t slot = pair_slot(a, b, uint32_t(pair_n_));
    // The table is as long as the file's pair list, which may be shorter than the full triangle,
    // so a slot of two valid indices can still lie past its end.
    return slot < pairs_.size() ? pairs_[uint32_t(slot)] : nullptr;
}

uint16_t game_mtl_library::find_effect_set(const str_shared& name, mtl_set_list list) const {
    auto first = [&](const auto& sets) -> uint16_t {
        for (uint32_t i = 0; i < sets.size(); ++i)
            if (sets[i].name == name) return uint16_t(i);
        return game_mtl_none;
    };
    switch (list) {
    case mtl_set_list::bullets:
        return first(bullets_);
    case mtl_set_list::melees:
        return first(melees_);
    case mtl_set_list::steps:
        return first(steps_);
    }
    return game_mtl_none;
}

void game_mtl_library::clear() {
    // Sets and pairs hold plain pointers to materials, so they go before the materials they point
    // to. Hit factors are keyed by material index and would apply to unrelated materials after a
    // refill.
    bullets_.free();
    melees_.free();
    steps_.free();
    for (uint32_t i = 0; i < pairs_.size(); ++i)
        delete pairs_[i];
    pairs_.free();
    pair_n_ = 0;
    for (uint32_t i = 0; i < materials_.size(); ++i)
        delete materials_[i];
    materials_.free();
    names_.free();
    pair_factors_.free();
}

bool game_mtl_library::read_materials(archive_stream& ar) {
    ref_ptr<archive_array> a = ar.open_array(0, "materials", "rec_%04d");
    if (!a) return false;
    // Materials are appended to those already present, so the limit is tested on the sum, in 64
    // bits, before anything is read.
    if (uint64_t(materials_.size()) + a->count() >= game_mtl_none) {
        ar.fail("materials: more than the table holds");
        return false;
    }
    if (!materials_.reserve(materials_.size() + a->count())) return false;
    // Read first, mapped after: with a doubled name the later material is the one found.
    const uint32_t first = materials_.size();
    while (archive_stream* e = a->next()) {
        game_mtl* m = new (std::nothrow) game_mtl;
        if (!m) return false;
        m->index = uint16_t(materials_.size());
        e->read_tagged_string(0, "name", archive_string_kind::name, m->name);
        e->read_fp32(0, "ph_friction", m->ph_friction);
        e->read_fp32(0, "ph_damping", m->ph_damping);
        e->read_fp32(0, "ph_spring", m->ph_spring);
        e->read_fp32(0, "cl_dmg_factor", m->cl_dmg_factor);
        e->read_fp32(0, "vs_transp_factor", m->vs_transp_factor);
        materials_.push_back(m);
    }
    for (uint32_t i = first; i < materials_.size(); ++i)
        if (!materials_[i]->name.is_null() && !map_name(materials_[i]->name, uint16_t(i))) return false;
    return true;
}

bool game_mtl_library::read_pairs(archive_stream& ar, load_notes& notes) {
    ref_ptr<archive_array> a = ar.open_array(0, "pairs", "rec_%04d");
    if (!a) return false;
    for (uint32_t i = 0; i < pairs_.size(); ++i)
        delete pairs_[i];
    pairs_.clear();
    if (!pairs_.resize(a->count())) return false;
    // Fixes the row length used by pair_slot for this table. It has to be the count after
    // read_materials, since both the slots written below and those looked up later in pair depend
    // on it.
    pair_n_ = int32_t(materials_.size());
    while (archive_stream* e = a->next()) {
        game_mtl_pair* p = new (std::nothrow) game_mtl_pair;
        if (!p) return false;
        str_shared n0, n1;
        e->read_stringz(0, "mtl0", n0);
        e->read_stringz(0, "mtl1", n1);
        game_mtl* m0 = material_named(n0);
        game_mtl* m1 = material_named(n1);
        read_effect(*e, p->effect, notes.truncated);
        read_marks(*e, p->marks, notes.truncated);
        // Records from before thrown missiles stuck name no such value: nothing sticks there.
        if (e->next_key_is(0, "sticks")) e->read_u8(0, "sticks", p->sticks);
        // If either name is unknown, the slot becomes the table size, which the next test rejects.
        // Past that test both materials are known to be non-null.
        const uint64_t slot = m0 && m1 ? pair_slot(m0->index, m1->index, uint32_t(pair_n_)) : pairs_.size();
        if (slot >= pairs_.size()) {
            ++notes.unplaced;
            delete p;
            continue;
        }
        p->higher = m0->index > m1->index ? m0 : m1;
        p->lower = m0->index > m1->index ? m1 : m0;
        // A second record for the same two materials replaces the first, which is freed here; in
        // an unused slot the pointer is null and the delete does nothing.
        delete pairs_[uint32_t(slot)];
        pairs_[uint32_t(slot)] = p;
    }
    return true;
}

// Reads one list of named sets, replacing what it held. Each set's descs are placed by material
// index rather than file order, and read_desc reads the fields particular to D. Requires the
// materials to be loaded.
template <class D, class R>
bool game_mtl_library::read_sets(archive_stream& ar, const char* array, u_vector<mtl_effect_set<D>>& sets,
                                 load_notes& notes, R read_desc) {
    ref_ptr<archive_array> a = ar.open_array(0, array, "rec_%04d");
    if (!a) return false;
    sets.free();
    if (!sets.resize(a->count())) return false;
    uint32_t s = 0;
    while (archive_stream* e = a->next()) {
        mtl_effect_set<D>& set = sets[s++];
        e->read_tagged_string(0, "name", archive_string_kind::name, set.name);
        ref_ptr<archive_array> descs = e->open_array(0, "descs", "rec_%04d");
        if (!descs) return false;
        if (!set.descs.resize(descs->count())) return false;
        while (archive_stream* d = descs->next()) {
            str_shared id;
            d->read_stringz(0, "id", id);
            game_mtl* m = material_named(id);
            // An entry that cannot be placed is still read through: elements follow one another
            // in place.
            D scratch;
            // The desc table is as long as the set's own list, so a known material can still lie
            // past it: with 3 descs, one for material index 5 goes to scratch and is counted as
            // unplaced.
            D* target = m && m->index < set.descs.size() ? &set.descs[m->index] : &scratch;
            if (target == &scratch) ++notes.unplaced;
            target->material = target == &scratch ? nullptr : m;
            read_desc(*d, *target, notes.truncated);
        }
    }
    return true;
}

bool game_mtl_library::load() {
    ref_ptr<archive_stream> a = typed_data_open("materials");
    if (!a) {
        log_printf("! materials.bin: no record; the game has no surface materials");
        return false;
    }
    return load(*a);
}

bool game_mtl_library::load(archive_stream& ar, const char* file) {
    ar.mute_failures();
    load_notes notes;
    bool ok = false;
    if (ref_ptr<archive_stream> c = ar.open_section(0, "common")) {
        c->read_tagged_string(0, "marks_texture", archive_string_kind::texture, marks_texture_);
        c->read_u16(0, "marks_frame_width", marks_frame_width_);
        c->read_u16(0, "marks_frame_height", marks_frame_height_);
        c.reset();
        // The chain stops at the first reader that fails, and what earlier ones stored is kept.
        // Materials must lead, because pairs and sets look names up in the map they fill.
        ok = read_materials(ar) && read_pairs(ar, notes) &&
             read_sets(ar, "bullets", bullets_, notes,
                       [](archive_stream& d, bullet_mtl_desc& b, uint32_t& t) {
                           d.read_u32(0, "ai_sound_type", b.ai_sound_type);
                           d.read_fp32(0, "shoot_factor", b.shoot_factor);
                           d.read_fp32(0, "shoot_dist", b.shoot_dist);
                           d.read_bool(0, "penetrable", b.penetrable);
                           read_effect(d, b.effect, t);
                           read_marks(d, b.marks, t);
                           // An impenetrable desc has no exit side to read; for a penetrable one
                           // both back sections are required, and the absence of either fails the
                           // stream.
                           if (!b.penetrable) return;
                           read_section_effect(d, "back_effect", b.back_effect, t);
                           if (ref_ptr<archive_stream> s = d.open_section(0, "back_mark"))
                               read_marks(*s, b.back_marks, t);
                           else
                               d.fail("back_mark");
                       }) &&
             read_sets(ar, "melees", melees_, notes,
                       [](archive_stream& d, melee_mtl_desc& m, uint32_t& t) {
                           read_effect(d, m.effect, t);
                           read_marks(d, m.marks, t);
                       }) &&
             read_sets(ar, "steps", steps_, notes, [](archive_stream& d, step_mtl_desc& s, uint32_t& t) {
                 // Indexed by step_kind, so the names must stay in the order of that enum, with
                 // one for each value before count.
                 static const char* const kinds[] = {"walk", "run", "sprint", "crouch", "jump", "landing"};
                 d.read_fp32(0, "snd_pitch_min", s.snd_pitch_min);
                 d.read_fp32(0, "snd_pitch_max", s.snd_pitch_max);
                 // Swaps a reversed range, so 1.2 and 0.8 are stored as 0.8 and 1.2, keeping the
                 // minimum at or below the maximum.
                 if (s.snd_pitch_max < s.snd_pitch_min) {
                     const float lo = s.snd_pitch_max;
                     s.snd_pitch_max = s.snd_pitch_min;
                     s.snd_pitch_min = lo;
                 }
                 for (uint32_t k = 0; k < uint32_t(step_kind::count); ++k)
                     read_section_effect(d, kinds[k], s.effects[k], t);
             });
    }
    // Readers can return true after a field or section has failed, so the stream's own state has
    // the last word. Dropped entries and shortened lists do not affect the result.
    ok = ok && !ar.failed();
    if (!ok)
        log_printf("! %s: damaged; %u materials and %u pair slots kept", file, materials_.size(),
                   pairs_.size());
    if (notes.unplaced)
        log_printf("~ %s: %u pairs or descs name no material or no slot of their table; skipped", file,
                   notes.unplaced);
    if (notes.truncated)
        log_printf("~ %s: %u effects past 4 particles or marks past 8 frames; the rest dropped", file,
                   notes.truncated);
    return ok;
}

// ---- engine materials ------------------------------------------------------------------------------

engine_material_table::engine_material_table(const game_mtl_library* library, engine_texture_values* textures)
    : library_(library), textures_(textures) {
    records_.reserve_exact(initial_capacity);
}

uint16_t engine_material_table::find_or_add(const str_shared& shader, const str_shared& texture_list,
                                            const str_shared& game_material, int16_t sector) {
    // A linear scan over all records, comparing the material name as stored. It runs on each
    // request, which suits loading rather than per-frame use.
    for (uint32_t i = 0; i < records_.size(); ++i) {
        const record& r = records_[i];
        if (r.shader == shader && r.texture_list == texture_list && r.game_material == game_material &&
            r.sector == sector)
            return uint16_t(i);
    }
    // Stops with 65534 as the highest index, leaving 0xFFFF free to mean no record.
    if (records_.size() >= 0xFFFF) return 0xFFFF;
    record r;
    r.shader = shader;
    r.texture_list = texture_list;
    r.game_material = game_material;
    r.sector = sector;
    const auto index_of = [this](const str_shared& name) {
        const uint16_t i = library_ ? library_->find(name) : game_mtl_none;
        return i == game_mtl_none ? int16_t(-1) : int16_t(i);
    };
    r.game_material_index = index_of(game_material);
    // Only the first name of the list names the texture; the copy is bounded as the names are.
    char first[260];
    // Works on a copy because the cut at the comma writes into the text: "wall,wall_bump" becomes
    // "wall". A list that is empty or starts with a comma leaves no name, and texture_value stays
    // -1.
    std::snprintf(first, sizeof(first), "%s", texture_list.empty() ? "" : texture_list.c_str());
    if (char* comma = std::strchr(first, ',')) *comma = 0;
    if (first[0] && textures_) r.texture_value = textures_->texture_value(first);
    // Also reached when there is no library. The index is looked up again for "default" and
    // remains -1 if that name is unknown too; game_material_of then answers 0xFFFF.
    if (r.game_material_index == -1) {
        const auto text = [](const str_shared& s) { return s.empty() ? "unknown" : s.c_str(); };
        log_printf("! cannot find engine material: shader: [%s], texlist[%s], material: [%s], sector[%d]",
                   text(shader), text(texture_list), text(game_material), int(sector));
        r.game_material = str_shared("default");
        r.game_material_index = index_of(r.game_material);
    }
    if (!records_.push_back(static_cast<record&&>(r))) return 0xFFFF;
    return uint16_t(records_.size() - 1);
}

uint16_t engine_material_table::find_or_add(const char* shader, const char* textures, const char* material,
                                            uint16_t sector) {
    // Null texts become empty names, so they match records made with empty ones. The sector
    // changes sign type: 0xFFFF arrives as -1, the value add_game_materials uses for no sector.
    return find_or_add(str_shared(shader ? shader : ""), str_shared(textures ? textures : ""),
                       str_shared(material ? material : ""), int16_t(sector));
}

void engine_material_table::add_game_materials() {
    if (!library_) return;
    // Record indices equal material indices only if the table was empty and the names are
    // distinct. Two materials sharing a name give one record, carrying the index the name map
    // holds.
    for (uint32_t i = 0; i < library_->material_count(); ++i)
        find_or_add(str_shared(""), str_shared(""), library_->material_at(uint16_t(i))->name, -1);
}

namespace {
uint32_t pair_key(uint16_t a, uint16_t b) {
    // Puts the lower index in the high half so that both orders give one key: (5, 2) and (2, 5)
    // are both 0x00020005.
    return a < b ? (uint32_t(a) << 16) | b : (uint32_t(b) << 16) | a;
}
} // namespace

float game_mtl_library::pair_factor(uint16_t a, uint16_t b) const {
    const uint32_t key = pair_key(a, b);
    // At most one entry has a given key, since set_pair_factor overwrites an existing one, so the
    // first match is the answer. Indices are not checked against the material table; an unknown
    // pair simply gets 1.0.
    for (uint32_t i = 0; i < pair_factors_.size(); ++i)
        if (pair_factors_[i].key == key) return pair_factors_[i].factor;
    return 1.0f;
}

bool game_mtl_library::set_pair_factor(uint16_t a, uint16_t b, float factor) {
    const uint32_t key = pair_key(a, b);
    for (uint32_t i = 0; i < pair_factors_.size(); ++i)
        if (pair_factors_[i].key == key) {
            pair_factors_[i].factor = factor;
            return true;
        }
    return pair_factors_.push_back(pair_factor_entry{key, factor}) != nullptr;
}
